// A plain statement of the table converters' rules, kept apart from the
// library's converters so the fuzzer can compare the two byte for byte.
//
// Narrowing: a unit below 0x80 is its own byte; any other unit is "?"
// unless it equals one of the entries 0 to kind * 128 (never past the
// table's last entry; none for a negative kind), the last equal entry
// deciding. Widening: a byte up to 0x80 is its own unit, others take row 0;
// kind 5 shapes Arabic letters by the nominal values of their direct
// neighbours. Every other kind widens as a plain table.
#ifndef ORVIXPORT_FUZZ_PLAIN_TABLES_H_
#define ORVIXPORT_FUZZ_PLAIN_TABLES_H_

#include <climits>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "text/code_page_registry.h"

namespace orvix::fuzz {

inline constexpr char16_t kPlainDualJoining[] = {0x062C, 0x062D, 0x062E, 0x0647, 0x0639, 0x063A, 0x0641, 0x0642,
                                                 0x062B, 0x0635, 0x0636, 0x0637, 0x0643, 0x0645, 0x0646, 0x062A,
                                                 0x0644, 0x0628, 0x064A, 0x0633, 0x0634, 0x0638};
inline constexpr char16_t kPlainRightJoining[] = {0x0627, 0x0623, 0x0625, 0x0622, 0x062F, 0x0630,
                                                  0x0631, 0x0632, 0x0648, 0x0624, 0x0629, 0x0649};

inline bool PlainListed(const char16_t* list, int size, char16_t value) {
  for (int i = 0; i < size; ++i) {
    if (list[i] == value) return true;
  }
  return false;
}
inline bool PlainDual(char16_t v) { return PlainListed(kPlainDualJoining, 22, v); }
inline bool PlainRight(char16_t v) { return PlainListed(kPlainRightJoining, 12, v); }

template <typename Unit>
int PlainMeasure(const Unit* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

ORVIX_FUZZ_NO_COVERAGE inline int PlainNarrowByTable(const text::CodePageTable& table, const char16_t* input,
                                                     int count, char* output, int capacity) {
  if (count < 0) count = PlainMeasure(input);
  if (output == nullptr || capacity == 0) return count + 1;
  if (count > capacity) return 0;
  int64_t last = int64_t{table.kind} * 128;
  if (last > 9 * 128 - 1) last = 9 * 128 - 1;
  for (int i = 0; i < count; ++i) {
    const char16_t u = input[i];
    if (u < 0x80) {
      output[i] = static_cast<char>(u);
      continue;
    }
    unsigned char byte = '?';
    for (int64_t j = 0; j <= last; ++j) {
      if (table.rows[j / 128][j % 128] == u) byte = static_cast<unsigned char>(0x80 + j % 128);
    }
    output[i] = static_cast<char>(byte);
  }
  if (count < capacity) output[count] = 0;
  return count;
}

inline char16_t PlainNominal(const text::CodePageTable& table, unsigned char b) {
  if (b <= 0x80) return b;
  return table.rows[0][b - 0x80];
}

ORVIX_FUZZ_NO_COVERAGE inline int PlainWidenByTable(const text::CodePageTable& table, const char* input, int count,
                                                    char16_t* output, int capacity) {
  if (count < 0) count = PlainMeasure(input);
  if (output == nullptr || capacity == 0) return count + 1;
  if (count > capacity) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(input);
  for (int i = 0; i < count; ++i) {
    const char16_t v = PlainNominal(table, bytes[i]);
    if (table.kind != 5 || v < 0x0621 || v > 0x064A) {
      output[i] = v;
      continue;
    }
    const bool next = i + 1 < count && (PlainDual(PlainNominal(table, bytes[i + 1])) ||
                                        PlainRight(PlainNominal(table, bytes[i + 1])));
    const bool previous = i > 0 && PlainDual(PlainNominal(table, bytes[i - 1]));
    const int row = next && previous ? 3 : next ? 2 : previous ? 4 : 1;
    output[i] = table.rows[row][bytes[i] - 0x80];
  }
  if (count < capacity) output[count] = 0;
  return count + 1;
}

}  // namespace orvix::fuzz

#endif  // ORVIXPORT_FUZZ_PLAIN_TABLES_H_
