/*
 * Reads registry text into an in-memory hive and writes a hive back as text. ParseRegistryFile
 * runs a line-based Parser, which passes keys and values to the RegistryHive and remembers the
 * current key for the value lines below it. The hive holds keys and values in vectors for their
 * order and finds them through indexes of folded names; keys_, live_ and valueIndex_ share slot
 * numbers and must change together. Deleting a key only marks its slot, and Compact later closes
 * the gaps and renumbers. FormatRegistryFile chooses the quoted, dword or hex form by a value's
 * type and bytes.
 */
#include "platform/linux/registry_file.h"

#include <algorithm>
#include <cstdio>

#include "platform/strict_utf.h"

namespace orvix::platform::linuxdev {

namespace {

constexpr std::u16string_view kRoots[] = {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER", u"HKEY_CLASSES_ROOT",
                                          u"HKEY_USERS", u"HKEY_CURRENT_CONFIG"};

// Only a to z change, one unit for one unit, so folding keeps the length, and accented letters
// that differ in case stay different names.
char16_t Fold(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// Only the text is folded, so the prefix must be given in lower case.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits at the front of `text`.
bool TakeHex(std::string_view& text, size_t maxDigits, uint32_t* value) {
  size_t digits = 0;
  uint32_t result = 0;
  while (digits < text.size() && HexDigit(text[digits]) >= 0) {
    // A digit too many fails the whole number instead of being left for the next read: with a
    // limit of 2, "012" is refused, not taken as 01 followed by 2.
    if (digits == maxDigits) return false;
    result = (result << 4) | static_cast<uint32_t>(HexDigit(text[digits]));
    ++digits;
  }
  if (digits == 0) return false;
  text.remove_prefix(digits);
  *value = result;
  return true;
}

// A valid key path: a root, then non-empty parts.
bool ValidKeyPath(std::u16string_view path) {
  const size_t slash = path.find(u'\\');
  // Without a backslash slash is npos, and substr then takes the whole path as the root.
  const std::u16string_view root = path.substr(0, slash);
  bool known = false;
  for (std::u16string_view candidate : kRoots) known = known || SameRegistryName(root, candidate);
  if (!known) return false;
  if (slash == std::u16string_view::npos) return true;
  std::u16string_view rest = path.substr(slash + 1);
  for (;;) {
    const size_t next = rest.find(u'\\');
    if (rest.substr(0, next).empty()) return false;
    if (next == std::u16string_view::npos) return true;
    rest.remove_prefix(next + 1);
  }
}

bool HasLineBreak(std::u16string_view text) {
  return text.find(u'\n') != std::u16string_view::npos || text.find(u'\r') != std::u16string_view::npos;
}

// A quoted text: \\ and \" are the only escapes.
bool TakeQuoted(std::string_view& text, std::u16string* out, std::string* why) {
  if (text.empty() || text.front() != '"') {
    *why = "a quoted text was expected";
    return false;
  }
  std::string raw;
  size_t i = 1;
  for (;; ++i) {
    if (i >= text.size()) {
      *why = "the closing quote is missing";
      return false;
    }
    const char c = text[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) {
        *why = "only \\\\ and \\\" are escapes";
        return false;
      }
      // The increment steps over the escaped character, so an escaped quote is not taken for the
      // closing one.
      raw.push_back(text[++i]);
      continue;
    }
    raw.push_back(c);
  }
  text.remove_prefix(i + 1);
  if (!Utf8ToUtf16(raw, out)) {
    *why = "the text is not UTF-8";
    return false;
  }
  return true;
}

// Holds a view of the text and a plain pointer to the hive, so both must outlive the parser.
// Changes go into the hive as lines are read, and nothing is rolled back when a later line fails.
class Parser {
 public:
  Parser(std::string_view text, RegistryHive* hive) : text_(text), hive_(hive) {}

  bool Run(std::string* error) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    bool header = false;
    std::string_view line;
    while (NextLine(&line)) {
      const std::string_view item = Trim(line);
      if (item.empty()) continue;
      // This test comes before the one for comments, so a comment line above the header is
      // refused.
      if (!header) {
        if (item != "REGEDIT4" && item != "Windows Registry Editor Version 5.00") {
          return Fail(error, "the file does not start with REGEDIT4");
        }
        header = true;
        continue;
      }
      if (item.front() == ';') continue;
      std::string why;
      const bool ok = item.front() == '[' ? KeyLine(item, &why) : ValueLine(item, &why);
      if (!ok) return Fail(error, why);
    }
    if (!header) return Fail(error, "the file does not start with REGEDIT4");
    return true;
  }

 private:
  bool NextLine(std::string_view* line) {
    // A final newline moves position_ to the end of the text, so it adds no empty last line.
    if (position_ >= text_.size()) return false;
    size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    *line = text_.substr(position_, end - position_);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    position_ = end + 1;
    ++lineNumber_;
    return true;
  }

  bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = "line " + std::to_string(std::max<size_t>(lineNumber_, 1)) + ": " + why;
    return false;
  }

  bool KeyLine(std::string_view item, std::string* why) {
    // This also refuses a lone [, so the item has at least two characters and size() - 2 below
    // can't wrap around.
    if (item.back() != ']') {
      *why = "a key line ends with ]";
      return false;
    }
    std::string_view inner = item.substr(1, item.size() - 2);
    const bool remove = !inner.empty() && inner.front() == '-';
    if (remove) inner.remove_prefix(1);
    std::u16string path;
    if (!Utf8ToUtf16(inner, &path)) {
      *why = "the key path is not UTF-8";
      return false;
    }
    // A carriage return inside the line would be read back as part of the
    // path, but no registry file can write it: refused, so that every file
    // that parses formats back to the same hive.
    if (HasLineBreak(path)) {
      *why = "a key path holds no line break";
      return false;
    }
    if (!ValidKeyPath(path)) {
      *why = "not a key path (a root key, then non-empty names after backslashes)";
      return false;
    }
    if (remove) {
      hive_->DeleteKey(path);
      // After a deletion there is no current key, so a value line that follows is an error until
      // another key is opened.
      haveKey_ = false;
    } else {
      hive_->AddKey(path);
      key_ = path;
      haveKey_ = true;
    }
    return true;
  }

  bool ValueLine(std::string_view item, std::string* why) {
    if (!haveKey_) {
      *why = "a value comes before any key";
      return false;
    }
    RegistryValue value;
    // The name stays empty for @, which is the default value. A name written as "" reaches the
    // same value.
    if (item.front() == '@') {
      item.remove_prefix(1);
    } else if (!TakeQuoted(item, &value.name, why)) {
      return false;
    } else if (HasLineBreak(value.name)) {
      *why = "a value name holds no line break";
      return false;
    }
    SkipBlanks(item);
    if (item.empty() || item.front() != '=') {
      *why = "= is missing after the value name";
      return false;
    }
    item.remove_prefix(1);
    SkipBlanks(item);
    if (item == "-") {
      hive_->DeleteValue(key_, value.name);
      return true;
    }
    if (!item.empty() && item.front() == '"') {
      std::u16string text;
      if (!TakeQuoted(item, &text, why)) return false;
      value.type = REG_SZ;
      // The terminating zero is part of the stored data, so the text A becomes the bytes 41 00 00
      // 00, low byte first.
      text.push_back(u'\0');
      value.data.resize(text.size() * sizeof(char16_t));
      for (size_t i = 0; i < text.size(); ++i) {
        value.data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        value.data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
      }
    } else if (StartsWithFolded(item, "dword:")) {
      item.remove_prefix(6);
      uint32_t number = 0;
      if (!TakeHex(item, 8, &number)) {
        *why = "dword: takes 1 to 8 hex digits";
        return false;
      }
      value.type = REG_DWORD;
      value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                    static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    } else if (StartsWithFolded(item, "hex")) {
      item.remove_prefix(3);
      value.type = 3;  // REG_BINARY
      if (!item.empty() && item.front() == '(') {
        item.remove_prefix(1);
        // The digits go straight into value.type and are read as hex, so hex(10) means type 16.
        if (!TakeHex(item, 8, &value.type) || item.empty() || item.front() != ')') {
          *why = "hex(type) takes 1 to 8 hex digits";
          return false;
        }
        item.remove_prefix(1);
      }
      if (item.empty() || item.front() != ':') {
        *why = ": is missing after hex";
        return false;
      }
      item.remove_prefix(1);
      // HexBytes works on its own copy of the view and may move the parser on to later lines. It
      // returns true only once the list is fully read, so item is emptied to pass the check for
      // trailing text.
      if (!HexBytes(item, &value.data, why)) return false;
      item = {};
    } else {
      *why = "the data is neither \"text\", dword:, hex: nor -";
      return false;
    }
    SkipBlanks(item);
    if (!item.empty()) {
      *why = "unexpected text after the data";
      return false;
    }
    hive_->SetValue(key_, std::move(value));
    return true;
  }

  // Comma-separated bytes, going on over lines that end in a backslash.
  bool HexBytes(std::string_view rest, std::vector<uint8_t>* bytes, std::string* why) {
    for (;;) {
      SkipBlanks(rest);
      // An empty list is valid and gives a value without data, which is also how the formatter
      // writes one.
      if (rest.empty()) return true;
      if (rest.front() == '\\' && Trim(rest.substr(1)).empty()) {
        std::string_view next;
        if (!NextLine(&next)) {
          *why = "the file ends inside a hex list";
          return false;
        }
        rest = next;
        continue;
      }
      uint32_t byte = 0;
      if (!TakeHex(rest, 2, &byte)) {
        *why = "hex bytes are 1 or 2 hex digits separated by commas";
        return false;
      }
      bytes->push_back(static_cast<uint8_t>(byte));
      SkipBlanks(rest);
      if (rest.empty()) return true;
      if (rest.front() != ',') {
        *why = "hex bytes are separated by commas";
        return false;
      }
      rest.remove_prefix(1);
      SkipBlanks(rest);
      // After a comma there must be another byte or a backslash that continues the list.
      if (rest.empty()) {
        *why = "a hex list ends with a comma";
        return false;
      }
    }
  }

  std::string_view text_;
  RegistryHive* hive_;
  size_t position_ = 0;
  size_t lineNumber_ = 0;
  bool haveKey_ = false;
  std::u16string key_;
};

// Escapes just what TakeQuoted unescapes. The result of the conversion isn't checked here, so
// callers first make sure that the text converts.
void AppendQuoted(std::string* out, std::u16string_view text) {
  std::string utf8;
  Utf16ToUtf8(text, &utf8);
  out->push_back('"');
  for (char c : utf8) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// The UTF-16 text of REG_SZ data that the quoted form can carry: one
// terminating zero, no other zero, no line break, valid UTF-16.
bool StringForm(const RegistryValue& value, std::u16string* text) {
  // At least one whole unit is required, which is what makes the back() call below valid.
  if (value.type != REG_SZ || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
  text->clear();
  for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
    text->push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  }
  // Data without a terminator, such as 41 00, has no quoted form; the formatter then falls back to
  // hex and keeps the exact bytes.
  if (text->back() != u'\0') return false;
  text->pop_back();
  if (text->find(u'\0') != std::u16string::npos || HasLineBreak(*text)) return false;
  std::string utf8;
  return Utf16ToUtf8(*text, &utf8);
}

}  // namespace

bool SameRegistryName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------- hive

namespace {

// Two names fold to the same string exactly when SameRegistryName holds for them, so the index
// lookups follow the same rule.
std::u16string FoldedName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = Fold(unit);
  return folded;
}

}  // namespace

size_t RegistryHive::Slot(std::u16string_view path) const {
  const auto found = index_.find(FoldedName(path));
  return found == index_.end() ? keys_.size() : found->second;
}

// Returns the existing slot or appends one to all three parallel vectors. An existing key keeps
// its first spelling and position. A key added again after its deletion gets a new slot at the
// end, since its index entry is gone.
size_t RegistryHive::AddSlot(std::u16string_view path) {
  std::u16string folded = FoldedName(path);
  const auto found = index_.find(folded);
  if (found != index_.end()) return found->second;
  keys_.push_back(RegistryKey{std::u16string(path), {}});
  live_.push_back(true);
  valueIndex_.emplace_back();
  index_.emplace(std::move(folded), keys_.size() - 1);
  return keys_.size() - 1;
}

// Moves live slots down in order: with slots 0 and 2 live out of three, slot 2 becomes slot 1.
// Slot numbers change, so the path index is rebuilt, and pointers or references to keys taken
// earlier no longer hold.
void RegistryHive::Compact() const {
  if (removed_ == 0) return;
  size_t kept = 0;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (!live_[i]) continue;
    // Without a gap so far the slot is already in place, and moving it onto itself could lose its
    // contents.
    if (kept != i) {
      keys_[kept] = std::move(keys_[i]);
      valueIndex_[kept] = std::move(valueIndex_[i]);
    }
    ++kept;
  }
  keys_.resize(kept);
  valueIndex_.resize(kept);
  live_.assign(kept, true);
  index_.clear();
  for (size_t i = 0; i < kept; ++i) index_.emplace(FoldedName(keys_[i].path), i);
  removed_ = 0;
}

const std::vector<RegistryKey>& RegistryHive::keys() const {
  Compact();
  return keys_;
}

// The pointer holds only until keys are added or compacted, as both can move the elements of
// keys_.
const RegistryKey* RegistryHive::FindKey(std::u16string_view path) const {
  const size_t slot = Slot(path);
  return slot < keys_.size() ? &keys_[slot] : nullptr;
}

bool RegistryHive::KeyExists(std::u16string_view path) const {
  if (!ValidKeyPath(path)) return false;
  if (path.find(u'\\') == std::u16string_view::npos) return true;  // a root key
  std::u16string folded = FoldedName(path);
  if (index_.count(folded) != 0) return true;
  // The added backslash limits the search to real subkeys: A\Foo must not count as existing
  // because of A\Foobar. The first entry not below this prefix is a subkey if there is one at all.
  folded.push_back(u'\\');
  const auto below = index_.lower_bound(folded);
  return below != index_.end() && below->first.compare(0, folded.size(), folded) == 0;
}

const RegistryValue* RegistryHive::FindValue(std::u16string_view keyPath, std::u16string_view name) const {
  const size_t slot = Slot(keyPath);
  if (slot >= keys_.size()) return nullptr;
  const auto found = valueIndex_[slot].find(FoldedName(name));
  return found == valueIndex_[slot].end() ? nullptr : &keys_[slot].values[found->second];
}

// The path is stored unchecked. Values pushed through the returned reference would be missing from
// valueIndex_; SetValue keeps both in step.
RegistryKey& RegistryHive::AddKey(std::u16string_view path) { return keys_[AddSlot(path)]; }

void RegistryHive::DeleteKey(std::u16string_view path) {
  std::u16string folded = FoldedName(path);
  const auto exact = index_.find(folded);
  // Erasing a map entry leaves the other iterators valid, and the returned one is the next entry,
  // which lets the loop below delete while it walks the range.
  auto drop = [this](std::map<std::u16string, size_t>::iterator entry) {
    const size_t slot = entry->second;
    live_[slot] = false;
    keys_[slot].values.clear();
    valueIndex_[slot].clear();
    ++removed_;
    return index_.erase(entry);
  };
  if (exact != index_.end()) drop(exact);
  folded.push_back(u'\\');
  for (auto below = index_.lower_bound(folded);
       below != index_.end() && below->first.compare(0, folded.size(), folded) == 0;) {
    below = drop(below);
  }
  // Removed slots are reclaimed once they outnumber the live ones, so a
  // long run of additions and removals stays linear.
  if (removed_ > keys_.size() / 2) Compact();
}

// Creates the key if it is absent. A value of the same folded name is replaced in place, so it
// keeps its position but takes the new spelling of the name.
void RegistryHive::SetValue(std::u16string_view keyPath, RegistryValue value) {
  const size_t slot = AddSlot(keyPath);
  // Folded before the value is moved from, because the name moves with it.
  std::u16string folded = FoldedName(value.name);
  auto& index = valueIndex_[slot];
  const auto found = index.find(folded);
  std::vector<RegistryValue>& values = keys_[slot].values;
  if (found != index.end()) {
    values[found->second] = std::move(value);
    return;
  }
  values.push_back(std::move(value));
  index.emplace(std::move(folded), values.size() - 1);
}

void RegistryHive::SetString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text) {
  RegistryValue value;
  value.name = std::u16string(name);
  value.type = REG_SZ;
  // One extra unit, zero-filled, is the terminator: a text of 2 units takes 6 bytes.
  value.data.resize((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    value.data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    value.data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  SetValue(keyPath, std::move(value));
}

void RegistryHive::SetDword(std::u16string_view keyPath, std::u16string_view name, DWORD number) {
  RegistryValue value;
  value.name = std::u16string(name);
  value.type = REG_DWORD;
  value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number >> 16),
                static_cast<uint8_t>(number >> 24)};
  SetValue(keyPath, std::move(value));
}

void RegistryHive::DeleteValue(std::u16string_view keyPath, std::u16string_view name) {
  const size_t slot = Slot(keyPath);
  if (slot >= keys_.size()) return;
  auto& index = valueIndex_[slot];
  const auto found = index.find(FoldedName(name));
  if (found == index.end()) return;
  std::vector<RegistryValue>& values = keys_[slot].values;
  const size_t position = found->second;
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
  index.erase(found);
  // Values behind the erased one moved down by one, and their positions must follow: after erasing
  // position 1 of four, 2 and 3 become 1 and 2. This makes a deletion linear in the number of
  // values of the key.
  for (auto& entry : index) {
    if (entry.second > position) --entry.second;
  }
}

// ---------------------------------------------------------------- file text

bool ParseRegistryFile(std::string_view text, RegistryHive* hive, std::string* error) {
  Parser parser(text, hive);
  const bool parsed = parser.Run(error);
  // Removed keys are dropped now, by the parsing thread: a parsed hive
  // shared between threads is then only read, keys() included.
  hive->keys();
  return parsed;
}

std::string FormatRegistryFile(const RegistryHive& hive) {
  std::string out = "REGEDIT4\n";
  for (const RegistryKey& key : hive.keys()) {
    // What the syntax cannot carry (a line break in a name, a path that is
    // not one) is left out rather than written so that it misparses.
    std::string path;
    if (!ValidKeyPath(key.path) || HasLineBreak(key.path) || !Utf16ToUtf8(key.path, &path)) continue;
    out += "\n[" + path + "]\n";
    for (const RegistryValue& value : key.values) {
      std::string name;
      if (HasLineBreak(value.name) || !Utf16ToUtf8(value.name, &name)) continue;
      if (value.name.empty()) {
        out += "@";
      } else {
        AppendQuoted(&out, value.name);
      }
      out += "=";
      std::u16string text;
      if (StringForm(value, &text)) {
        AppendQuoted(&out, text);
      } else if (value.type == REG_DWORD && value.data.size() == 4) {
        char number[16];
        // The bytes are promoted to int, so the top one is cast first; shifted by 24 as an int, it
        // could run into the sign bit.
        const uint32_t n = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                           (static_cast<uint32_t>(value.data[3]) << 24);
        std::snprintf(number, sizeof number, "dword:%08x", n);
        out += number;
      } else {
        char prefix[24];
        if (value.type == 3) {
          std::snprintf(prefix, sizeof prefix, "hex:");
        } else {
          std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
        }
        out += prefix;
        // The size minus the index of the last newline gives the length of the line so far,
        // newline included, so the name and prefix count towards the wrap.
        size_t column = out.size() - out.rfind('\n');
        for (size_t i = 0; i < value.data.size(); ++i) {
          char byte[4];
          std::snprintf(byte, sizeof byte, "%02x", value.data[i]);
          out += byte;
          column += 2;
          if (i + 1 < value.data.size()) {
            out += ",";
            ++column;
            // A break comes only after a comma with another byte to follow, the place where
            // HexBytes accepts a backslash. A continued line starts at 2 and grows by 3 a byte, so
            // it wraps after 25 bytes, at 77.
            if (column > 76) {
              out += "\\\n  ";
              column = 2;
            }
          }
        }
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace orvix::platform::linuxdev
