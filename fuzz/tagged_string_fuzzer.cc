// Fuzzing of TaggedString: a sequence of operations decoded from the input
// runs on a real string and on a plain model of it (has a block, capacity,
// text, tag, decimal count), and after every operation the two must agree
// and the header must hold its invariant (text length + 1 <= charCapacity).
//
// The model states the growth rule, the requests each operation makes, the
// tag adoption of appends and the digit-by-digit number form. Conversions
// (AssignWide, Recode) are computed with the conversion dispatchers the
// string uses, so what is checked there is the string's own part: sizes,
// margins, tags and the text replaced.
//
// Memory: the device refuses blocks above a limit, and an operation may be
// run with its nth allocation refused. A refused block must surface as
// std::bad_alloc with the string exactly as it was before the operation.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_support.h"
#include "port/port_state.h"
#include "text/code_page_conversion.h"
#include "text/code_page_registry.h"
#include "text/default_code_page.h"
#include "text/tagged_string.h"

namespace orvix::fuzz {
namespace {

using text::TaggedString;

// The defaults describe a string that has no block, and must match what Observe reads from a new
// TaggedString, since the first step compares the two. The defaulted comparison takes in every
// member, so a field added here must also be filled in by Observe.
struct Model {
  bool block = false;
  int64_t capacity = 0;
  std::string text;
  uint16_t tag = 0;
  int16_t decimals = 1;
  bool operator==(const Model&) const = default;
};

struct NoMemory {};  // the model's std::bad_alloc

int DefaultCodePage() { return text::DefaultCodePage(); }

std::string Show(const Model& m) {
  return "{block " + std::to_string(m.block) + ", capacity " + std::to_string(m.capacity) + ", tag " +
         std::to_string(m.tag) + ", decimals " + std::to_string(m.decimals) + ", text [" +
         Hex(m.text.data(), m.text.size()) + "]}";
}

// Tag and decimal count are cut to 16 bits, the width the model keeps them in, so that both sides
// compare alike. The text is taken as a C string and ends at its first zero.
Model Observe(const TaggedString& s) {
  Model m;
  m.block = s.HasBlock();
  m.capacity = s.CharCapacity();
  m.text = s.Text();
  m.tag = static_cast<uint16_t>(s.CodePageTag());
  m.decimals = static_cast<int16_t>(s.DecimalCount());
  return m;
}

// ---- the model's operations ----

ORVIX_FUZZ_NO_COVERAGE void Reserve(Model& m, int64_t n, bool slack) {
  // Negative requests are turned away before the slack is added; otherwise -1 with slack would
  // become 1 and make a block.
  if (n < 0) return;
  if (slack) n += 2;
  if (!m.block) {
    // A block always has room for the terminator, also when 0 was asked for.
    const int64_t capacity = std::max<int64_t>(slack ? n + 13 : n, 1);
    // With slack, a request of 5 becomes 7 and makes a first block of capacity 20. A first block
    // counts 8 bytes beyond its capacity against the limit, a grown one 10. The test comes before
    // any member changes, so a throw leaves the model whole.
    if (capacity > INT32_MAX || static_cast<uint64_t>(capacity) + 8 > FuzzDevice::kAllocationLimit) throw NoMemory{};
    m.block = true;
    m.capacity = capacity;
    m.text.clear();
    // A new block takes the default code page in force at this moment. Callers that want another
    // tag must set it after reserving, or it would be overwritten here.
    m.tag = static_cast<uint16_t>(DefaultCodePage());
    m.decimals = 1;
  } else if (n > m.capacity) {
    // Needing 21 in a block of 20 gives 63 / 2 = 31, plus 11, so 42. The sum is done in 64 bits
    // because three times a request near INT_MAX does not fit an int. Growth keeps text, tag and
    // decimals.
    const int64_t capacity = (3 * n) / 2 + 11;
    if (capacity > INT32_MAX || static_cast<uint64_t>(capacity) + 10 > FuzzDevice::kAllocationLimit) {
      throw NoMemory{};
    }
    m.capacity = capacity;
  }
}

int64_t Length(const Model& m) { return static_cast<int64_t>(m.text.size()); }

// Tag 0 in a block means the same as having no block: the default code page applies, read anew at
// each call.
int EffectiveCodePage(const Model& m) { return (!m.block || m.tag == 0) ? DefaultCodePage() : m.tag; }

// Null and empty text clear an existing block but keep its capacity and tag, and never make a
// block. Other text asks for its length plus the terminator without slack, so "abc" on a string
// without a block gives capacity 4.
void AssignText(Model& m, const char* t) {
  if (t == nullptr || *t == 0) {
    if (m.block) m.text.clear();
    return;
  }
  const std::string value(t);
  Reserve(m, static_cast<int64_t>(value.size()) + 1, false);
  m.text = value;
}

// Unlike assignment, appending empty text does reserve: a string without a block gets one of
// capacity 15 (0 + 2 + 13). The terminator has no share in the request; the slack leaves room for
// it.
void AppendText(Model& m, const char* t) {
  if (t == nullptr) return;
  const std::string value(t);
  Reserve(m, Length(m) + static_cast<int64_t>(value.size()), true);
  m.text += value;
}

// Only the low byte counts, so 0x141 appends 'A'. A zero low byte adds no text but still reserves,
// which gives a string without a block a capacity of 16.
void AppendChar(Model& m, int ch) {
  const auto low = static_cast<unsigned char>(ch & 0xFF);
  if (low == 0) {
    Reserve(m, Length(m) + 1, true);
    return;
  }
  Reserve(m, Length(m) + 2, true);
  m.text.push_back(static_cast<char>(low));
}

void AppendInt(Model& m, int32_t v) {
  const std::string digits = std::to_string(v);
  Reserve(m, Length(m) + static_cast<int64_t>(digits.size()) + 1, true);
  m.text += digits;
}

// The source as AppendTagged sees it: block, tag and text.
struct Source {
  bool block;
  uint16_t tag;
  std::string text;
};

// The work is done on a copy because there can be two reservations, and a throw from the second
// must not leave the effects of the first. An empty target takes the source's tag, or the default
// code page if the source has none; a target with text keeps its own.
void AppendTagged(Model& m, const Source& source) {
  Model next = m;
  if (!next.block || next.text.empty()) {
    int adopted = source.block ? source.tag : 0;
    if (adopted == 0) adopted = DefaultCodePage();
    // This separate first request shows in the final capacity. Twenty characters appended to a
    // string without a block first make 16, then need 22 and grow to 44; AppendText would go
    // straight to 35.
    if (!next.block) Reserve(next, 1, true);
    next.tag = static_cast<uint16_t>(adopted);
  }
  Reserve(next, Length(next) + static_cast<int64_t>(source.text.size()), true);
  next.text += source.text;
  m = next;
}

// Digits are cut off, never rounded: 2.25 with one decimal is "2.2", and 3.999 with two is "3.99".
// The sign comes from a comparison with zero, so -0.0 is written without a minus, and a NaN loses
// its sign.
ORVIX_FUZZ_NO_COVERAGE std::string NumberText(double x, int decimals) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::string out;
  if (x < 0) {
    out = "-";
    x = -x;
  }
  const double integral = std::trunc(x);
  // From 2^31 on, the integral part no longer fits an int32_t and the cast would be undefined, so
  // those values are printed by snprintf. The largest double has 309 digits, which fits the 400.
  if (integral < 2147483648.0) {
    out += std::to_string(static_cast<int32_t>(integral));
  } else {
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", integral);
    out += digits;
  }
  if (decimals > 0) {
    out.push_back('.');
    double fraction = x - integral;
    for (int k = 0; k < decimals; ++k) {
      fraction *= 10;
      const int digit = static_cast<int>(fraction);
      out.push_back(static_cast<char>('0' + digit));
      // Taking the digit away leaves the remainder below 1, so the next one is again 0 to 9. For
      // 0.25: 2.5 gives 2, leaving 0.5, then 5.0 gives 5.
      fraction -= digit;
    }
  }
  return out;
}

void AppendNumber(Model& m, double x) {
  int decimals = m.block ? m.decimals : 1;
  // A large count wraps negative in 16 bits: 40000 is kept as -25536 and the number is then
  // written with one decimal, as for any negative count.
  if (decimals < 0) decimals = 1;
  AppendTagged(m, Source{true, static_cast<uint16_t>(DefaultCodePage()), NumberText(x, decimals)});
}

// A negative code page leaves the tag alone but still makes a block if there is none. Others are
// cut to 16 bits, so 65536 + 1252 is stored as 1252.
void SetCodePage(Model& m, int cp) {
  Model next = m;
  if (!next.block) Reserve(next, 1, true);
  if (cp >= 0) next.tag = static_cast<uint16_t>(cp);
  m = next;
}

void SetDecimals(Model& m, int n) {
  Model next = m;
  // Setting the count can enlarge an existing block too: the request comes to 3 with slack, so a
  // block of capacity 1 grows to 9 / 2 + 11 = 15.
  Reserve(next, 1, true);
  next.decimals = static_cast<int16_t>(static_cast<uint16_t>(n));
  m = next;
}

void AssignWide(Model& m, const std::u16string& units, bool measured) {
  // `units` never holds a zero before its end when measured.
  const int count = static_cast<int>(units.size());
  if (count == 0) {
    AssignText(m, nullptr);
    return;
  }
  int cp = EffectiveCodePage(m);
  // Tag 1 is handed to the dispatchers as code page 0; Recode does the same on both of its sides.
  if (cp == 1) cp = 0;
  (void)measured;
  const int size = text::NarrowText(cp, units.data(), count, nullptr, 0);
  // A size of 0 for text that is not empty means the conversion failed, and the string then holds
  // this fixed message. It goes through AssignText, so the request is its 12 characters plus 1,
  // without the margin used below.
  if (size == 0) {
    AssignText(m, "utf16 error!");
    return;
  }
  Model next = m;
  Reserve(next, int64_t{size} + 11, true);
  std::string out(static_cast<size_t>(size) + 1, '\0');
  text::NarrowText(cp, units.data(), count, out.data(), size + 1);
  // Only the text up to the first zero is kept, so a zero unit inside counted input ends the
  // string there, although the reservation was made for the full size.
  next.text = std::string(out.c_str());
  m = next;
}

void Recode(Model& m, int target) {
  if (target < 0) target = DefaultCodePage();
  int source = EffectiveCodePage(m);
  // The comparison comes before 1 is mapped to 0, so going from 1 to 0 counts as a change and runs
  // the whole conversion. An equal code page returns at once and makes no block, even for a string
  // that has none.
  if (source == target) return;
  if (source == 1) source = 0;
  if (target == 1) target = 0;
  const int length = static_cast<int>(m.text.size());
  int wide = text::WidenText(source, m.text.data(), length, nullptr, 0);
  std::u16string buffer(static_cast<size_t>(wide) + 4, u'\0');
  const int widened = text::WidenText(source, m.text.data(), length, buffer.data(), wide + 1);
  // Malformed UTF-8 can widen to more units than its size query counts;
  // the string then widens again into room for all of them rather than
  // drop the end of its text.
  if (widened > wide) {
    buffer.assign(static_cast<size_t>(widened) + 4, u'\0');
    wide = text::WidenText(source, m.text.data(), length, buffer.data(), widened + 1);
  }
  const int narrow = text::NarrowText(target, buffer.data(), wide, nullptr, 0);
  Model next = m;
  Reserve(next, int64_t{narrow} + 20, true);
  std::string out(static_cast<size_t>(narrow) + 11, '\0');
  // The room offered is one less than the buffer, so the last zero stays in place. A failed
  // conversion leaves empty text, but the string still receives its block and new tag.
  if (text::NarrowText(target, buffer.data(), wide, out.data(), narrow + 10) == 0) out[0] = 0;
  next.text = std::string(out.c_str());
  // Code page 0 is stored as tag 1, because a tag of 0 would read as "use the default" and follow
  // later changes of it.
  next.tag = static_cast<uint16_t>(target == 0 ? 1 : target);
  m = next;
}

// Copying an empty string gives one without a block, dropping its capacity and tag. Otherwise the
// block is sized afresh from the text (5 characters give 20), a tag of 0 becomes the current
// default, and the decimal count goes back to 1.
Model CopyOf(const Model& source) {
  Model copy;
  if (!source.block || source.text.empty()) return copy;
  Reserve(copy, static_cast<int64_t>(source.text.size()), true);
  copy.text = source.text;
  copy.tag = static_cast<uint16_t>(source.tag == 0 ? DefaultCodePage() : source.tag);
  return copy;
}

// ---- input decoding ----

constexpr int kCodePages[] = {0, 1, 65001, 1252, 437, 1251, 932, 20127, 12345, -1, -7, 65536 + 1252};
// Several values sit on either side of 2^31, where NumberText changes its way of printing:
// 2147483647.75 still passes through an int32_t, 2147483648.0 does not.
constexpr double kNumbers[] = {0.0, -0.0, 1.5, -0.5, 2.25, 2.3, 0.57, -3.75, 12.5, 3.999, 2147483647.75,
                               2147483648.0, -2147483648.5, -2147483649.0, 1e300, -1e300, 1e-300, 4.9e-324,
                               INFINITY, -INFINITY, NAN, -NAN, 9007199254740993.0, 0.1, 1.0 / 3.0};

std::string TextFrom(FuzzedDataProvider& in) {
  std::string t = in.ConsumeRandomLengthString(48);
  return std::string(t.c_str());  // a C string ends at its first zero
}

std::u16string UnitsFrom(FuzzedDataProvider& in, bool noZero) {
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 24);
  std::u16string units;
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    char16_t u;
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: u = static_cast<char16_t>(in.ConsumeIntegralInRange(0x20, 0x7E)); break;
      case 1: u = static_cast<char16_t>(in.ConsumeIntegralInRange(0x80, 0x7FF)); break;
      // This range runs over both ends of the surrogates, 0xD800 to 0xDFFF, so lone, paired and
      // reversed surrogates turn up next to ordinary units.
      case 2: u = static_cast<char16_t>(in.ConsumeIntegralInRange(0xD7F0, 0xE010)); break;
      default: u = in.ConsumeIntegral<char16_t>(); break;
    }
    // Measured text ends at its first zero, while the model counts every unit it is given; a zero
    // in the middle would make the two disagree.
    if (noZero && u == 0) u = u'?';
    units.push_back(u);
  }
  return units;
}

int CodePageFrom(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.PickValueInArray(kCodePages);
  return in.ConsumeIntegral<int>();
}

int64_t ReserveRequestFrom(FuzzedDataProvider& in) {
  const int64_t limit = static_cast<int64_t>(FuzzDevice::kAllocationLimit);
  // These values meet the limits exactly. With slack, limit - 23 makes a first block of limit - 8,
  // which with its 8 extra bytes just fits, and limit - 22 is one too many. Without slack, limit -
  // 8 fits, and (limit - 21) * 2 / 3 is the largest request a grown block can meet.
  const int64_t special[] = {-1, -1000, INT_MIN, INT_MAX, INT_MAX - 13, INT_MAX - 15, INT_MAX - 16,
                             limit - 23, limit - 22, limit - 21, limit - 8, (limit - 21) * 2 / 3, 0, 1, 2, 3};
  if (in.ConsumeBool()) return in.PickValueInArray(special);
  return in.ConsumeIntegralInRange<int64_t>(0, 400);
}

enum class Op {
  // The position in this list is the number decoded from the input and printed in the history.
  // Reordering or inserting operations changes what saved inputs do; new ones go before kCount,
  // which only bounds the draw.
  kAssignText, kAssignWide, kAppendText, kAppendChar, kAppendInt, kAppendNumber, kAppendTagged, kSetCodePage,
  kSetDecimals, kRecode, kCopy, kCopyAssign, kMove, kRelease, kReserve, kFromText, kCount
};

// One operation, run on the string and on the model. The model's NoMemory
// is what the string must answer with std::bad_alloc.
struct Step {
  Op op;
  std::string text;
  bool nullText = false;
  std::u16string units;
  bool measured = false;
  int value = 0;
  double number = 0;
  bool flag = false;
  int64_t request = 0;
  Source source{false, 0, {}};
  std::string sourceText;
  int sourceTag = -1;
  bool sourceNull = false;
};

Step StepFrom(FuzzedDataProvider& in) {
  Step s;
  s.op = static_cast<Op>(in.ConsumeIntegralInRange(0, static_cast<int>(Op::kCount) - 1));
  switch (s.op) {
    case Op::kAssignText:
    case Op::kAppendText:
    case Op::kFromText:
      s.nullText = in.ConsumeIntegralInRange(0, 7) == 0;
      s.text = TextFrom(in);
      break;
    case Op::kAssignWide:
      s.measured = in.ConsumeBool();
      s.nullText = in.ConsumeIntegralInRange(0, 7) == 0;
      s.units = UnitsFrom(in, s.measured);
      break;
    case Op::kAppendChar: s.value = in.ConsumeBool() ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange(0, 255); break;
    case Op::kAppendInt: s.value = in.ConsumeIntegral<int32_t>(); break;
    case Op::kAppendNumber:
      if (in.ConsumeBool()) {
        s.number = in.PickValueInArray(kNumbers);
      } else {
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        // Copying raw bits reaches doubles that no list would hold, such as subnormals and NaNs
        // with odd payloads.
        std::memcpy(&s.number, &bits, sizeof s.number);
      }
      break;
    case Op::kSetCodePage:
    case Op::kRecode: s.value = CodePageFrom(in); break;
    case Op::kSetDecimals:
      // Now and then any count: thousands of digits per number are slow.
      s.value = in.ConsumeIntegralInRange(0, 7) != 0 ? in.ConsumeIntegralInRange(-3, 12) : in.ConsumeIntegral<int>();
      break;
    case Op::kAppendTagged:
    case Op::kCopyAssign:
      s.sourceNull = in.ConsumeIntegralInRange(0, 4) == 0;
      s.sourceText = TextFrom(in);
      s.sourceTag = in.ConsumeBool() ? CodePageFrom(in) : -1;
      break;
    case Op::kReserve:
      s.request = ReserveRequestFrom(in);
      s.flag = in.ConsumeBool();
      break;
    default: break;
  }
  return s;
}

// Empty source text still goes through AppendText, which makes a block, so appends and copies meet
// both a source without a block and one with a block but no text. A negative sourceTag leaves the
// tag that the block was made with.
TaggedString MakeSource(const Step& s) {
  TaggedString source;
  if (s.sourceNull) return source;
  source.AppendText(s.sourceText.c_str());
  if (s.sourceTag >= 0) source.SetCodePage(s.sourceTag);
  return source;
}

// Runs the step on the model; false when the model runs out of memory (the
// model is then unchanged).
bool RunOnModel(Model& m, const Step& s, const TaggedString& source) {
  Model next = m;
  try {
    switch (s.op) {
      case Op::kAssignText: AssignText(next, s.nullText ? nullptr : s.text.c_str()); break;
      case Op::kAssignWide:
        if (s.nullText) {
          AssignText(next, nullptr);
        } else {
          AssignWide(next, s.units, s.measured);
        }
        break;
      case Op::kAppendText: AppendText(next, s.nullText ? nullptr : s.text.c_str()); break;
      case Op::kAppendChar: AppendChar(next, s.value); break;
      case Op::kAppendInt: AppendInt(next, s.value); break;
      case Op::kAppendNumber: AppendNumber(next, s.number); break;
      case Op::kAppendTagged:
        // The source is read from the real string instead of being modelled from the step, so the
        // tag and text are those the operation itself will see.
        AppendTagged(next, Source{source.HasBlock(), static_cast<uint16_t>(source.CodePageTag()), source.Text()});
        break;
      case Op::kSetCodePage: SetCodePage(next, s.value); break;
      case Op::kSetDecimals: SetDecimals(next, s.value); break;
      case Op::kRecode: Recode(next, s.value); break;
      case Op::kCopy: next = CopyOf(next); break;
      case Op::kCopyAssign: next = CopyOf(Observe(source)); break;
      case Op::kMove: break;  // moved out and back: the same string
      case Op::kRelease: next = Model{}; break;
      case Op::kReserve: Reserve(next, s.request, s.flag); break;
      case Op::kFromText: {
        Model fresh;
        // Null and empty text construct a string without a block. Otherwise the request is the
        // bare length with slack: 3 characters give capacity 18, where AssignText would give 4.
        if (!s.nullText && !s.text.empty()) {
          Reserve(fresh, static_cast<int64_t>(s.text.size()), true);
          fresh.text = s.text;
        }
        next = fresh;
        break;
      }
      case Op::kCount: break;
    }
  } catch (const NoMemory&) {
    return false;
  }
  m = next;
  return true;
}

// Runs the step on the string; false when it threw std::bad_alloc.
bool RunOnString(TaggedString& t, const Step& s, const TaggedString& source) {
  try {
    switch (s.op) {
      case Op::kAssignText: t.AssignText(s.nullText ? nullptr : s.text.c_str()); break;
      case Op::kAssignWide: {
        if (s.nullText) {
          // With a null pointer the count must not matter, so both the measured form and a count
          // of 3 are tried; the model expects the text to be cleared either way.
          t.AssignWide(nullptr, s.measured ? -1 : 3);
          break;
        }
        // Exactly sized, so a read past the units is caught; measured text
        // carries its terminating zero.
        GuardedBuffer<char16_t> units(s.units.size() + (s.measured ? 1 : 0), 0);
        for (size_t i = 0; i < s.units.size(); ++i) units[i] = s.units[i];
        t.AssignWide(units.data(), s.measured ? -1 : static_cast<int>(s.units.size()));
        break;
      }
      case Op::kAppendText: t.AppendText(s.nullText ? nullptr : s.text.c_str()); break;
      case Op::kAppendChar: t.AppendChar(s.value); break;
      case Op::kAppendInt: t.AppendInt(s.value); break;
      case Op::kAppendNumber: t.AppendNumber(s.number); break;
      case Op::kAppendTagged: t.AppendTagged(source); break;
      case Op::kSetCodePage: t.SetCodePage(s.value); break;
      case Op::kSetDecimals: t.SetDecimals(s.value); break;
      case Op::kRecode: t.Recode(s.value); break;
      case Op::kCopy: {
        // The copy is made before t is touched, so a refused block throws here and leaves t as it
        // was. The move back replaces t's block, which is why the model expects the copy's
        // capacity and tag.
        TaggedString copy(t);
        t = std::move(copy);
        break;
      }
      case Op::kCopyAssign: t = source; break;
      case Op::kMove: {
        TaggedString moved(std::move(t));
        ORVIX_FUZZ_CHECK(!t.HasBlock(), "a moved-from string holds a block");
        t = std::move(moved);
        break;
      }
      case Op::kRelease: t.Release(); break;
      case Op::kReserve: t.Reserve(static_cast<int>(s.request), s.flag); break;
      case Op::kFromText: t = TaggedString(s.nullText ? nullptr : s.text.c_str()); break;
      case Op::kCount: break;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CheckInvariant(const TaggedString& t, const std::string& context) {
  // Without a block there is no capacity to hold the text against, but Text() must still give a
  // readable empty C string and not null.
  if (!t.HasBlock()) {
    ORVIX_FUZZ_CHECK(t.Text() != nullptr && t.Text()[0] == 0, context + ": a null string reads as non-empty text");
    return;
  }
  const size_t length = std::strlen(t.Text());
  ORVIX_FUZZ_CHECK(static_cast<int64_t>(length) + 1 <= t.CharCapacity(),
                   context + ": text length " + std::to_string(length) + " + 1 exceeds charCapacity " +
                       std::to_string(t.CharCapacity()));
}

}  // namespace
}  // namespace orvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix;
  using namespace orvix::fuzz;
  static FuzzDevice device;
  ScopedCurrentDevice scoped(&device);
  text::CodePageRegistry registry;
  text::CodePageRegistry* previous = text::SetProcessRegistryForTesting(&registry);
  port::ResetStateForTesting();
  device.Reset();

  FuzzedDataProvider in(data, size);
  constexpr int kDefaults[] = {0, 65001, 1252, 1};
  text::SetDefaultCodePage(in.PickValueInArray(kDefaults));

  TaggedString string;
  Model model;
  std::string history;
  for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
    // About one step in sixteen has its first, second or third allocation refused. If the
    // operation makes fewer than that, nothing is refused and it must succeed as usual.
    const int refuse = in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange(1, 3) : 0;
    const Step s = StepFrom(in);
    const TaggedString source = MakeSource(s);
    history += " " + std::to_string(static_cast<int>(s.op));
    if (std::getenv("ORVIX_FUZZ_TRACE") != nullptr) {
      std::fprintf(stderr, "op %d value %d request %lld text [%s] state %s\n", static_cast<int>(s.op), s.value,
                   static_cast<long long>(s.request), Hex(s.text.data(), s.text.size()).c_str(), Show(model).c_str());
    }
    const std::string context = "after ops" + history;

    const Model before = Observe(string);
    ORVIX_FUZZ_CHECK(before == model, context + ":\nstring " + Show(before) + "\nmodel  " + Show(model));
    Model expected = model;
    const bool modelHadMemory = RunOnModel(expected, s, source);

    device.Reset();
    // The refusal is set only after the source has been built and the string observed, and is
    // lifted before the checks, so it can strike nothing but the operation under test.
    device.RefuseAllocation(refuse);
    const bool ok = RunOnString(string, s, source);
    const bool refused = device.Refused() > 0;
    device.RefuseAllocation(0);
    CheckInvariant(string, context);
    const Model after = Observe(string);

    if (!ok) {
      // An exception needs a cause: either the device refused a block during this step, or the
      // model also ran out of memory. The next check is stricter for steps without a planned
      // refusal, where only the model's own failure counts.
      ORVIX_FUZZ_CHECK(refused || !modelHadMemory, context + ": std::bad_alloc without a refused block");
      ORVIX_FUZZ_CHECK(refuse != 0 || !modelHadMemory,
                       context + ": a block beyond the device's limit was asked for where the model needs none");
      ORVIX_FUZZ_CHECK(after == before, context + ": a failed operation changed the string:\nbefore " + Show(before) +
                                            "\nafter  " + Show(after));
      // The model keeps its old state here even if its own run succeeded, because the string has
      // just been shown to be unchanged. Taking over expected would set the two apart at the next
      // step.
      continue;
    }
    ORVIX_FUZZ_CHECK(!refused, context + ": a block was refused but the operation went on");
    ORVIX_FUZZ_CHECK(modelHadMemory, context + ": the operation succeeded where its block exceeds the device's limit");
    ORVIX_FUZZ_CHECK(after == expected, context + ":\nstring " + Show(after) + "\nmodel  " + Show(expected));
    model = expected;
  }
  // The block is given back while the fuzzing device is still current and before the process state
  // is reset.
  string.Release();
  text::SetProcessRegistryForTesting(previous);
  port::ResetStateForTesting();
  return 0;
}
