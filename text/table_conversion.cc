// Table conversion between UTF-16 and single-byte text, and the Arabic
// joining classes that choose the contextual forms of kind 5 tables.
//
// Tables of other kinds: narrowing searches the entries 0 to kind * 128
// like the two known kinds, but never past the table's last entry (row 8,
// entry 127), and a negative kind searches none; widening treats every kind
// but 5 as a plain table (row 0 only). So no table is read outside its nine
// rows, whatever its kind says.
#include "text/table_conversion.h"

#include <climits>
#include <cstdint>

namespace orvix::text {

const char16_t dualJoiningLetters[kDualJoiningCount] = {
    0x062C, 0x062D, 0x062E, 0x0647, 0x0639, 0x063A, 0x0641, 0x0642, 0x062B, 0x0635, 0x0636,
    0x0637, 0x0643, 0x0645, 0x0646, 0x062A, 0x0644, 0x0628, 0x064A, 0x0633, 0x0634, 0x0638,
};

const char16_t rightJoiningLetters[kRightJoiningCount] = {
    0x0627, 0x0623, 0x0625, 0x0622, 0x062F, 0x0630, 0x0631, 0x0632, 0x0648, 0x0624, 0x0629, 0x0649,
};

const char kTableFileSignature[] = "Orvix-codepage table file";

namespace {

constexpr int kRowSize = 128;
constexpr int kRows = 9;
constexpr int kLastEntry = kRows * kRowSize - 1;

constexpr int kIsolatedRow = 1;
constexpr int kInitialRow = 2;
constexpr int kMedialRow = 3;
constexpr int kFinalRow = 4;

constexpr char16_t kFirstArabicLetter = 0x0621;
constexpr char16_t kLastArabicLetter = 0x064A;

// Length of zero-terminated text, kept below INT_MAX so that count + 1 is
// an int. A null text is empty.
template <typename Unit>
int MeasureText(const Unit* text) {
  if (text == nullptr) return 0;
  int length = 0;
  while (length < INT_MAX - 1 && text[length] != 0) ++length;
  return length;
}

int CountPlusOne(int count) { return count == INT_MAX ? INT_MAX : count + 1; }

// The last entry narrowing searches: kind * 128, within the table.
int LastSearchedEntry(int32_t kind) {
  const int64_t last = static_cast<int64_t>(kind) * kRowSize;
  if (last < 0) return -1;
  return last > kLastEntry ? kLastEntry : static_cast<int>(last);
}

char NarrowUnit(const CodePageTable& table, int lastEntry, char16_t unit) {
  if (unit < 0x80) return static_cast<char>(unit);
  // The last matching entry decides: searching from the end, the first
  // match found is that one.
  for (int j = lastEntry; j >= 0; --j) {
    if (table.rows[j / kRowSize][j % kRowSize] == unit)
      return static_cast<char>(static_cast<unsigned char>(0x80 + j % kRowSize));
  }
  return '?';
}

// Byte 0x80 stands for itself: entry 0 of row 0 is never read.
char16_t NominalValue(const CodePageTable& table, unsigned char byte) {
  return byte <= 0x80 ? static_cast<char16_t>(byte) : static_cast<char16_t>(table.rows[0][byte - 0x80]);
}

bool IsArabicLetter(char16_t value) { return value >= kFirstArabicLetter && value <= kLastArabicLetter; }

// Picks the form of the letter at `at` from the nominal values of its two
// direct neighbours.
char16_t ShapedUnit(const CodePageTable& table, const unsigned char* bytes, int count, int at) {
  const unsigned char byte = bytes[at];
  const char16_t nominal = NominalValue(table, byte);
  if (!IsArabicLetter(nominal)) return nominal;
  bool nextJoins = false;
  if (at + 1 < count) {
    const char16_t next = NominalValue(table, bytes[at + 1]);
    nextJoins = IsDualJoining(next) != 0 || IsRightJoining(next) != 0;
  }
  const bool previousJoins = at > 0 && IsDualJoining(NominalValue(table, bytes[at - 1])) != 0;
  int row = kIsolatedRow;
  if (nextJoins && previousJoins) {
    row = kMedialRow;
  } else if (nextJoins) {
    row = kInitialRow;
  } else if (previousJoins) {
    row = kFinalRow;
  }
  return static_cast<char16_t>(table.rows[row][byte - 0x80]);
}

}  // namespace

// A null table converts nothing: 0 sends the text on to the next converter.
int NarrowByTable(const CodePageTable* table, int /*codePage*/, const char16_t* input, int count, char* output,
                  int capacity) {
  if (table == nullptr) return 0;
  if (count < 0) count = MeasureText(input);
  if (output == nullptr || capacity == 0) return CountPlusOne(count);
  if (count > capacity) return 0;
  const int lastEntry = LastSearchedEntry(table->kind);
  for (int i = 0; i < count; ++i) output[i] = NarrowUnit(*table, lastEntry, input[i]);
  if (count < capacity) output[count] = 0;
  return count;
}

int WidenByTable(const CodePageTable* table, int /*codePage*/, const char* input, int count, char16_t* output,
                 int capacity) {
  if (table == nullptr) return 0;
  if (count < 0) count = MeasureText(input);
  if (output == nullptr || capacity == 0) return CountPlusOne(count);
  if (count > capacity) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(input);
  if (table->kind == kTableKindArabic) {
    for (int i = 0; i < count; ++i) output[i] = ShapedUnit(*table, bytes, count, i);
  } else {
    for (int i = 0; i < count; ++i) output[i] = NominalValue(*table, bytes[i]);
  }
  if (count < capacity) output[count] = 0;
  return CountPlusOne(count);
}

int IsDualJoining(int codePoint) {
  for (char16_t letter : dualJoiningLetters)
    if (letter == codePoint) return 1;
  return 0;
}

int IsRightJoining(int codePoint) {
  for (char16_t letter : rightJoiningLetters)
    if (letter == codePoint) return 1;
  return 0;
}

}  // namespace orvix::text
