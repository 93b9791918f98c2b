// The narrow, zero-terminated, growable string in which request payloads
// are built. Besides its characters it records the code page of its text
// (its tag; 0 = untagged, meaning DefaultCodePage(); 1 = the system
// ANSI code page) and how many digits after the point AppendNumber writes.
//
// Representation: one pointer. Null is a valid empty string that owns no
// memory and reads as the empty text. Otherwise the pointer addresses the
// first character inside a block the string owns alone, directly preceded
// by an 8-byte header: int32 charCapacity (bytes for the characters and
// their terminator), uint16 codePageTag, int16 decimalCount. A block made
// for a null string holds the header and charCapacity bytes; a block made by
// growth holds 2 spare bytes more. Blocks are only ever replaced by larger
// ones; clearing keeps the block, tag and decimal count.
//
// Growth: Reserve(n, slack) adds 2 to n with slack; a null string gets
// charCapacity n + 13 with slack (15 beyond the request) and n without; a
// block too small for n is replaced by one of (3 * n) / 2 + 11.
//
// Memory: blocks come from platform::CurrentDevice()->Allocate and go back
// through platform::Free. When a block (or Recode's temporary buffer)
// cannot be obtained, the operation throws std::bad_alloc before it writes
// anything: the string is left as it was (text, block, tag and decimal
// count). The same holds for a request too large for an int32
// charCapacity. The exported functions catch it at the C boundary and
// answer their out-of-memory status.
#ifndef ORVIXPORT_TEXT_TAGGED_STRING_H_
#define ORVIXPORT_TEXT_TAGGED_STRING_H_

#include <cstdint>

namespace orvix::text {

class TaggedString {
 public:
  // A null string.
  TaggedString() = default;
  // Null for a missing or empty text; otherwise a block holding a copy,
  // tagged defaultCodePage, decimalCount 1.
  explicit TaggedString(const char* text);
  // Null when the source is null or empty; otherwise a copy of the text
  // with the source's tag (defaultCodePage for an untagged source) and
  // decimalCount 1 (the decimal count is not copied).
  TaggedString(const TaggedString& other);
  TaggedString& operator=(const TaggedString& other);
  TaggedString(TaggedString&& other) noexcept;
  TaggedString& operator=(TaggedString&& other) noexcept;
  ~TaggedString() { Release(); }

  // Frees the block; the string becomes null.
  void Release();

  // The characters; the shared empty text (never written) for a null string.
  const char* Text() const;

  // Makes room for n bytes (see the growth rule above). A negative n does
  // nothing.
  void Reserve(int n, bool slack);

  // Replaces the text. A missing or empty text empties a string holding
  // text and leaves a null string null.
  void AssignText(const char* text);
  // Replaces the text with the conversion of `count` UTF-16 units
  // (negative: up to the terminating zero) into the string's code page
  // (a tag of 1 converts into the system ANSI code page, code page 0). A
  // missing text or count 0 clears. When the conversion's size query
  // answers 0 the text becomes "utf16 error!". The tag does not change.
  void AssignWide(const char16_t* text, int count);

  // Appends the text; a missing text does nothing, an empty one gives a
  // null string a block.
  TaggedString& AppendText(const char* text);
  // Appends the character's low 8 bits; for 0 nothing is appended but a
  // null string gets its block.
  void AppendChar(int ch);
  // Appends the decimal form of v.
  TaggedString& AppendInt(int32_t v);
  // Appends x with DecimalCount() digits after the point (1 for a null
  // string, 1 for a negative count, no point for 0). Every digit is
  // truncated in double arithmetic: 2.3 with 7 digits is "2.2999999".
  // Integer parts beyond the int32 range are written exactly (the digits of
  // the double's integral value), NaN (of either sign) as "nan", infinities as "inf" and
  // "-inf" (without a fraction).
  TaggedString& AppendNumber(double x);
  // Appends the other string's text. A null or empty target first adopts
  // the source's tag (defaultCodePage when that is 0) and, when null, gets
  // its block, even for a null source.
  TaggedString& AppendTagged(const TaggedString& source);

  // Sets the tag to cp's low 16 bits (a negative cp changes no tag); a null
  // string first gets a block.
  void SetCodePage(int cp);
  // Sets decimalCount to n's low 16 bits; makes sure a block with room for
  // at least 3 bytes exists first.
  void SetDecimals(int n);
  // Converts the text into `target` (negative: defaultCodePage) and tags it
  // with the code page used. Code page 1 is converted as 0, the system ANSI
  // code page, and text converted into code page 0 is tagged 1 (a tag of 0
  // would mean defaultCodePage). Nothing happens when the string's code
  // page (its tag, or defaultCodePage when untagged) already equals the
  // target as given: text tagged 1 recoded to 0 is converted. The whole
  // text is converted, also malformed UTF-8 that widens to more units than
  // its size query counts.
  void Recode(int target);

  // Header fields, for inspection. A null string answers 0, 0 and 1.
  int CharCapacity() const;
  int CodePageTag() const;
  int DecimalCount() const;
  bool HasBlock() const { return chars_ != nullptr; }

 private:
  struct Header {
    int32_t charCapacity;
    uint16_t codePageTag;
    int16_t decimalCount;
  };
  static_assert(sizeof(Header) == 8, "the header before the characters is 8 bytes");

  Header ReadHeader() const;
  void WriteHeader(const Header& header);
  void SetTag(int tag);
  int Length() const;
  // Reserve with a request that may exceed int (then std::bad_alloc).
  void ReserveBytes(int64_t n, bool slack);
  // Appends `length` bytes of `text` after Reserve(request, slack); `text`
  // may lie inside this string's own block.
  void AppendBytes(const char* text, int64_t length, int64_t request);
  // The code page the text is in: the tag, or defaultCodePage when
  // untagged or null.
  int EffectiveCodePage() const;

  char* chars_ = nullptr;
};

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_TAGGED_STRING_H_
