// Conversion between UTF-16 and single-byte text through a registered
// `CodePageTable`, with contextual shaping of Arabic letters for tables of
// kind 5.
//
// Arguments: the table, the code page (not consulted: the caller chose the
// table), the input, its count (negative: the input is zero-terminated and
// measured), the output or null and the capacity (bytes when narrowing,
// UTF-16 units when widening). A null output or a capacity of 0 is a size
// query answering count + 1. A count above the capacity answers 0 and
// stores nothing. Otherwise every unit or byte is converted, a terminating
// zero follows when count < capacity, and the answer is the count
// (NarrowByTable) or count + 1 (WidenByTable). A null table answers 0.
// Nothing is allocated and only the table's nine rows are read.
#ifndef ORVIXPORT_TEXT_TABLE_CONVERSION_H_
#define ORVIXPORT_TEXT_TABLE_CONVERSION_H_

#include "text/code_page_registry.h"

namespace orvix::text {

int NarrowByTable(const CodePageTable* table, int codePage, const char16_t* input, int count, char* output,
                  int capacity);
int WidenByTable(const CodePageTable* table, int codePage, const char* input, int count, char16_t* output,
                 int capacity);

// 1 when the code point is in dualJoiningLetters (rightJoiningLetters), else 0.
int IsDualJoining(int codePoint);
int IsRightJoining(int codePoint);

// Arabic letters that join to both neighbours.
inline constexpr int kDualJoiningCount = 22;
extern const char16_t dualJoiningLetters[kDualJoiningCount];
// Arabic letters that join to the preceding letter only.
inline constexpr int kRightJoiningCount = 12;
extern const char16_t rightJoiningLetters[kRightJoiningCount];
// The name of the table file format; no operation reads such a file.
extern const char kTableFileSignature[];

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_TABLE_CONVERSION_H_
