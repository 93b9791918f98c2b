// Fuzzing of the Linux device's registry file parser.
//
// The first input byte chooses the form of the rest: raw text, or a file
// built from the registry file grammar (header, comments, key lines, key
// deletions, text / dword / hex / hex(type) values over continued lines,
// value deletions) with names and data from the input.
// Checks:
//   - a failed parse says "line N: ..." for a line N of the text;
//   - a file of grammar lines always parses, and its hive holds exactly the
//     values a plain statement of the rules gives (later lines replace
//     earlier ones, names compare without regard to ASCII case, a deleted
//     key takes its subkeys with it);
//   - whatever parses formats to a text that parses back to the same hive,
//     and formatting that hive again gives the same text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/linux/registry_file.h"

namespace orvix::fuzz {
namespace {

using platform::linuxdev::RegistryHive;
using platform::linuxdev::RegistryKey;
using platform::linuxdev::RegistryValue;

std::u16string Folded(std::u16string text) {
  for (char16_t& u : text) {
    if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - u'a' + u'A');
  }
  return text;
}

// The plain statement: folded key path -> folded value name -> value.
using PlainHive = std::map<std::u16string, std::map<std::u16string, RegistryValue>>;

struct Piece {
  std::string utf8;      // as written in the file (unescaped)
  std::u16string units;  // what it stands for
};

// Texts in valid UTF-8 whose UTF-16 form is known.
Piece TextFrom(FuzzedDataProvider& in, size_t maxPieces) {
  static const struct {
    const char* utf8;
    const char16_t* units;
  } kPieces[] = {{"a", u"a"}, {"Z", u"Z"}, {"\\", u"\\"}, {"\"", u"\""}, {" ", u" "}, {",", u","}, {"=", u"="},
                 {";", u";"}, {"[", u"["}, {"]", u"]"}, {"\xC3\xA9", u"\u00E9"}, {"\xE2\x82\xAC", u"\u20AC"},
                 {"\xF0\x9F\x98\x80", u"\U0001F600"}, {"\t", u"\t"}, {"@", u"@"}, {"-", u"-"}};
  Piece piece;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, maxPieces);
  for (size_t i = 0; i < count; ++i) {
    const auto& p = kPieces[in.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
    piece.utf8 += p.utf8;
    piece.units += p.units;
  }
  return piece;
}

std::string Quoted(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string Blanks(FuzzedDataProvider& in) {
  static const char* const kBlanks[] = {"", "", " ", "\t", "  "};
  return in.PickValueInArray(kBlanks);
}

std::string HexByte(uint8_t b, bool oneDigit) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  if (!(oneDigit && b < 16)) out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 15]);
  return out;
}

const char16_t* const kKeys[] = {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General",
                                 u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix", u"HKEY_LOCAL_MACHINE\\SOFTWARE",
                                 u"HKEY_CURRENT_USER\\Software\\Test", u"HKEY_LOCAL_MACHINE",
                                 u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General\\Deeper"};

std::string Utf8Of(const std::u16string& ascii) {
  std::string out;
  for (char16_t u : ascii) out.push_back(static_cast<char>(u));
  return out;
}

// A registry file of grammar lines, and what it must give.
std::string GrammarFile(FuzzedDataProvider& in, PlainHive& plain) {
  std::string file = in.ConsumeBool() ? "" : "\xEF\xBB\xBF";
  if (in.ConsumeBool()) file += "\n";
  file += in.ConsumeBool() ? "REGEDIT4" : "Windows Registry Editor Version 5.00";
  const char* newline = in.ConsumeBool() ? "\n" : "\r\n";
  file += newline;
  std::u16string key;  // empty: no key open
  const int lines = in.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < lines && in.remaining_bytes() > 0; ++i) {
    const int kind = key.empty() ? in.ConsumeIntegralInRange(0, 3) : in.ConsumeIntegralInRange(0, 11);
    std::string line = Blanks(in);
    if (kind == 0) {
      line += in.ConsumeBool() ? "" : "; comment " + Utf8Of(u"x");
    } else if (kind <= 2) {
      const std::u16string path = in.PickValueInArray(kKeys);
      line += "[" + Utf8Of(path) + "]";
      key = path;
      plain[Folded(path)];
    } else if (kind == 3) {
      const std::u16string path = in.PickValueInArray(kKeys);
      line += "[-" + Utf8Of(path) + "]";
      const std::u16string folded = Folded(path);
      for (auto it = plain.begin(); it != plain.end();) {
        const bool below = it->first == folded || it->first.rfind(folded + u"\\", 0) == 0;
        it = below ? plain.erase(it) : std::next(it);
      }
      key.clear();
    } else {
      // A value line in the open key.
      RegistryValue value;
      std::string name;
      if (in.ConsumeIntegralInRange(0, 5) == 0) {
        name = "@";
      } else {
        const Piece n = TextFrom(in, 4);
        value.name = n.units;
        name = Quoted(n.utf8);
      }
      line += name + Blanks(in) + "=" + Blanks(in);
      auto& values = plain[Folded(key)];
      bool deleted = false;
      switch (kind % 4) {
        case 0: {
          line += "-";
          values.erase(Folded(value.name));
          deleted = true;
          break;
        }
        case 1: {
          const Piece text = TextFrom(in, 8);
          line += Quoted(text.utf8);
          value.type = platform::REG_SZ;
          std::u16string units = text.units;
          units.push_back(u'\0');
          for (char16_t u : units) {
            value.data.push_back(static_cast<uint8_t>(u & 0xFF));
            value.data.push_back(static_cast<uint8_t>(u >> 8));
          }
          break;
        }
        case 2: {
          const uint32_t number = in.ConsumeIntegral<uint32_t>();
          char digits[16];
          std::snprintf(digits, sizeof digits, in.ConsumeBool() ? "%x" : "%08X", number);
          line += std::string(in.ConsumeBool() ? "dword:" : "DWORD:") + digits;
          value.type = platform::REG_DWORD;
          value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                        static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
          break;
        }
        default: {
          value.type = 3;
          if (in.ConsumeBool()) {
            value.type = in.ConsumeIntegral<uint32_t>();
            char digits[16];
            std::snprintf(digits, sizeof digits, "%x", value.type);
            line += std::string("hex(") + digits + "):";
          } else {
            line += "hex:";
          }
          const size_t bytes = in.ConsumeIntegralInRange<size_t>(0, 12);
          for (size_t b = 0; b < bytes; ++b) {
            const auto byte = in.ConsumeIntegral<uint8_t>();
            value.data.push_back(byte);
            line += HexByte(byte, in.ConsumeBool());
            if (b + 1 < bytes) {
              line += Blanks(in) + ",";
              if (in.ConsumeIntegralInRange(0, 3) == 0) line += std::string(" \\") + newline + "  ";
              line += Blanks(in);
            }
          }
          break;
        }
      }
      if (!deleted) values[Folded(value.name)] = value;
    }
    file += line + Blanks(in) + newline;
  }
  return file;
}

std::string ShowValue(const RegistryValue& v) {
  return "type " + std::to_string(v.type) + " data [" + Hex(v.data.data(), v.data.size()) + "]";
}

bool SameHive(const RegistryHive& a, const RegistryHive& b) {
  if (a.keys().size() != b.keys().size()) return false;
  for (size_t k = 0; k < a.keys().size(); ++k) {
    const RegistryKey& x = a.keys()[k];
    const RegistryKey& y = b.keys()[k];
    if (x.path != y.path || x.values.size() != y.values.size()) return false;
    for (size_t v = 0; v < x.values.size(); ++v) {
      if (x.values[v].name != y.values[v].name || x.values[v].type != y.values[v].type ||
          x.values[v].data != y.values[v].data) {
        return false;
      }
    }
  }
  return true;
}

size_t LinesOf(const std::string& text) {
  size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

}  // namespace
}  // namespace orvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix;
  using namespace orvix::fuzz;
  if (size == 0) return 0;
  const bool grammar = (data[0] & 1) != 0;
  std::string text;
  PlainHive plain;
  if (grammar) {
    FuzzedDataProvider in(data + 1, size - 1);
    text = GrammarFile(in, plain);
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  const std::string context = "registry file [" + Hex(text.data(), text.size()) + "]";
  if (std::getenv("ORVIX_FUZZ_TRACE") != nullptr) std::fprintf(stderr, "%s\n----\n", text.c_str());

  RegistryHive hive;
  std::string error;
  const bool ok = platform::linuxdev::ParseRegistryFile(text, &hive, &error);
  if (!ok) {
    ORVIX_FUZZ_CHECK(!grammar, context + ": a file of grammar lines failed: " + error);
    ORVIX_FUZZ_CHECK(error.rfind("line ", 0) == 0, context + ": error without its line: " + error);
    const long line = std::atol(error.c_str() + 5);
    // An empty file (a byte order mark at most) has no line to name; it is
    // reported as line 0.
    const bool empty = text.empty() || text == "\xEF\xBB\xBF";
    ORVIX_FUZZ_CHECK((line >= 1 || empty) && static_cast<size_t>(line) <= LinesOf(text),
                     context + ": error names line " + std::to_string(line));
    return 0;
  }
  if (grammar) {
    for (const auto& [folded, values] : plain) {
      for (const auto& [name, value] : values) {
        const RegistryValue* found = hive.FindValue(folded, value.name);
        ORVIX_FUZZ_CHECK(found != nullptr && found->type == value.type && found->data == value.data,
                         context + ": value of key " + Hex(folded.data(), folded.size() * 2) + " named " +
                             Hex(value.name.data(), value.name.size() * 2) + ": " +
                             (found == nullptr ? std::string("missing") : ShowValue(*found)) + ", expected " +
                             ShowValue(value));
      }
    }
    size_t values = 0;
    for (const RegistryKey& key : hive.keys()) values += key.values.size();
    size_t plainValues = 0;
    for (const auto& [folded, v] : plain) plainValues += v.size();
    ORVIX_FUZZ_CHECK(values == plainValues, context + ": the hive holds " + std::to_string(values) +
                                                " values, expected " + std::to_string(plainValues));
  }
  const std::string formatted = platform::linuxdev::FormatRegistryFile(hive);
  RegistryHive again;
  ORVIX_FUZZ_CHECK(platform::linuxdev::ParseRegistryFile(formatted, &again, &error),
                   context + ": its formatted text does not parse: " + error + "\nformatted [" +
                       Hex(formatted.data(), formatted.size()) + "]");
  ORVIX_FUZZ_CHECK(SameHive(hive, again), context + ": its formatted text parses to another hive\nformatted [" +
                                              Hex(formatted.data(), formatted.size()) + "]");
  ORVIX_FUZZ_CHECK(platform::linuxdev::FormatRegistryFile(again) == formatted,
                   context + ": formatting is not stable");
  return 0;
}
