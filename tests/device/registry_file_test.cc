// The registry file: what each line form means, which texts are refused
// (and on which line), and that a written hive reads back the same.
#include "platform/linux/registry_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvix::platform::linuxdev {
namespace {

// Most tests file their values under this key. ValueForms spells the same path again inside its
// text, so the two must change together or its FindValue calls return null.
constexpr char16_t kGeneral[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General";

// Builds the bytes expected of a REG_SZ value: each UTF-16 unit low byte first, then a two-byte
// zero terminator. u"x" gives 78 00 00 00, and empty text gives 00 00 rather than no bytes. A
// character beyond the 16-bit range arrives as two surrogate units and so takes four bytes.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

TEST(RegistryFileTest, ValueForms) {
  struct Case {
    const char* line;
    // Empty for the default value, which the text writes as @ without quotes.
    std::u16string name;
    DWORD type;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {R"("Path_EXE"="\\Program Files\\Orvix\\orvix.exe")", u"Path_EXE", REG_SZ,
       Utf16Bytes(u"\\Program Files\\Orvix\\orvix.exe")},
      {R"("Quote"="say \"hi\"")", u"Quote", REG_SZ, Utf16Bytes(u"say \"hi\"")},
      {R"("na\"me"="")", u"na\"me", REG_SZ, Utf16Bytes(u"")},
      {"\"Street\"=\"Pla\xC3\xA7" "a \xE2\x82\xAC \xF0\x9F\x98\x80\"", u"Street", REG_SZ,
       Utf16Bytes(u"Pla\u00E7a \u20AC \U0001F600")},
      {R"(@="default")", u"", REG_SZ, Utf16Bytes(u"default")},
      {R"("Count"=dword:0000002a)", u"Count", REG_DWORD, {0x2a, 0, 0, 0}},
      {R"("Short"=DWORD:FF)", u"Short", REG_DWORD, {0xff, 0, 0, 0}},
      {R"("Blob" = hex: 1 , 02,ff)", u"Blob", 3, {0x01, 0x02, 0xff}},
      {R"("Empty"=hex:)", u"Empty", 3, {}},
      {R"("Multi"=hex(7):41,00,00,00,00,00)", u"Multi", 7, {0x41, 0, 0, 0, 0, 0}},
      {"\"Wrapped\"=hex(2):01,02,\\\n   03,04", u"Wrapped", 2, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // The header and a key line must come first, since a value before any key is refused.
    const std::string text = std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n") + c.line + "\n";
    RegistryHive hive;
    std::string error;
    // An assertion here ends the whole test at the first bad form, so later cases do not run; the
    // message names the line that failed.
    ASSERT_TRUE(ParseRegistryFile(text, &hive, &error)) << c.line << ": " << error;
    const RegistryValue* value = hive.FindValue(kGeneral, c.name);
    ASSERT_NE(value, nullptr) << c.line;
    EXPECT_EQ(value->type, c.type) << c.line;
    EXPECT_EQ(value->data, c.data) << c.line;
  }
}

TEST(RegistryFileTest, RefusedTextsNameTheirLine) {
  struct Case {
    const char* text;
    const char* lineMark;  // "line N:"
  };
  const Case cases[] = {
      {"", "line 1:"},
      {"REGEDIT5\n", "line 1:"},
      {"REGEDIT4\n\"Early\"=\"value before any key\"\n", "line 2:"},
      {"REGEDIT4\n[HKEY_NOWHERE\\Key]\n", "line 2:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\Empty part]\n", "line 2:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Trailing\\]\n", "line 2:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Unclosed\n", "line 2:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"unclosed\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"bad \\n escape\"\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"x\" trailing\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:123456789\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=hex:1,2,\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=hex:123\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=hex(xyz):00\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=hex:01,\\\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=unknown\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"\xC3\x28\"=\"bad UTF-8 name\"\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"\xED\xA0\x80 surrogate\"\n", "line 3:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\rX]\n", "line 2:"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\rb\"=\"x\"\n", "line 3:"},
  };
  for (const Case& c : cases) {
    RegistryHive hive;
    std::string error;
    EXPECT_FALSE(ParseRegistryFile(c.text, &hive, &error)) << c.text;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(error.rfind(c.lineMark, 0), 0u) << c.text << " gave: " << error;
  }
}

TEST(RegistryFileTest, LayoutCommentsDeletionAndRepetition) {
  // A byte order mark and a blank line may precede the header. The lower-case key line reopens the
  // first key instead of adding one, so "second" replaces "first" and "Gone"=- removes a value set
  // under the earlier spelling. The last line deletes Old together with Child, leaving one key
  // with one value.
  const std::string text =
      "\xEF\xBB\xBF\r\n"
      "REGEDIT4\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\r\n"
      "  \"Path_EXE\"=\"first\"\r\n"
      "\"Gone\"=\"soon\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
      "\"x\"=dword:1\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old\\Child]\r\n"
      "[hkey_local_machine\\software\\orvix\\general]\r\n"
      "\"path_exe\"=\"second\"\r\n"
      "\"Gone\"=-\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n";
  RegistryHive hive;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(text, &hive, &error)) << error;
  // Only keys with a line of their own are listed; parents such as Orvix exist without being
  // counted here.
  ASSERT_EQ(hive.keys().size(), 1u);
  const RegistryKey& key = hive.keys()[0];
  ASSERT_EQ(key.values.size(), 1u);
  EXPECT_EQ(key.values[0].data, Utf16Bytes(u"second"));
  EXPECT_TRUE(hive.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix"));  // a parent of a listed key
  EXPECT_TRUE(hive.KeyExists(u"HKEY_LOCAL_MACHINE"));
  EXPECT_FALSE(hive.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Old"));
  EXPECT_FALSE(hive.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Orv"));  // not a whole part
}

// A large hive keeps every rule of a small one: order of first addition,
// the last value of a name winning, subtree deletion reaching exactly the
// keys below, re-added keys going to the end, parents existing.
TEST(RegistryFileTest, ManyKeysKeepOrderReplacementAndSubtreeDeletion) {
  // A multiple of 100, so each of the 100 groups gets exactly 400 keys; the expected count below
  // relies on that.
  constexpr int kKeys = 40000;
  std::string text = "REGEDIT4\n";
  for (int i = 0; i < kKeys; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Group" + std::to_string(i % 100) + "\\Key" + std::to_string(i) +
            "]\n\"Value\"=dword:" + std::to_string(i % 10) + "\n";
  }
  // Every key again, in another case, with a replaced and a new value.
  for (int i = 0; i < kKeys; i += 1000) {
    text += "[hkey_local_machine\\software\\group" + std::to_string(i % 100) + "\\key" + std::to_string(i) +
            "]\n\"VALUE\"=dword:ff\n\"Extra\"=\"x\"\n";
  }
  text += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Group7]\n";
  text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Group7\\Key7]\n";  // comes back, now last
  RegistryHive hive;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(text, &hive, &error)) << error;
  const auto& keys = hive.keys();
  // 40000 keys less the 400 in Group7, plus the one added back, makes 39601.
  ASSERT_EQ(keys.size(), static_cast<size_t>(kKeys - kKeys / 100 + 1));
  EXPECT_EQ(keys.front().path, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group0\\Key0");
  // Key0 to Key6 keep their places and Key7 is gone from its own, so index 7 now holds Key8.
  EXPECT_EQ(keys[7].path, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group8\\Key8");
  EXPECT_EQ(keys.back().path, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group7\\Key7");
  // A key added again starts empty: the dword 7 it held before the deletion must not return.
  EXPECT_TRUE(keys.back().values.empty());
  // Key2000 was first written with 2000 % 10 = 0, so finding ff proves the replacement. The path
  // and name are cased unlike the text to show that lookup ignores case.
  const RegistryValue* replaced = hive.FindValue(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\GROUP0\\KEY2000", u"value");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->name, u"VALUE");  // a replacement brings its spelling
  EXPECT_EQ(replaced->data, (std::vector<uint8_t>{0xff, 0, 0, 0}));
  const RegistryKey* twoValues = hive.FindKey(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group0\\Key2000");
  ASSERT_NE(twoValues, nullptr);
  ASSERT_EQ(twoValues->values.size(), 2u);
  EXPECT_EQ(twoValues->values[1].name, u"Extra");
  const RegistryValue* plain = hive.FindValue(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group99\\Key39999", u"Value");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->data, (std::vector<uint8_t>{9, 0, 0, 0}));
  EXPECT_EQ(hive.FindKey(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group7\\Key107"), nullptr);
  EXPECT_NE(hive.FindKey(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group70\\Key70"), nullptr);  // not below Group7
  EXPECT_TRUE(hive.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group7"));  // the parent of Key7 again
  EXPECT_TRUE(hive.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group70"));
  EXPECT_FALSE(hive.KeyExists(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group7\\Key107"));
  // Removing the first value moves Extra from index 1 to 0, and lookup by name must still find it
  // there.
  hive.DeleteValue(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group0\\Key2000", u"VALUE");
  ASSERT_NE(hive.FindValue(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group0\\Key2000", u"extra"), nullptr);
  EXPECT_EQ(hive.FindValue(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group0\\Key2000", u"extra")->data,
            Utf16Bytes(u"x"));
  EXPECT_EQ(hive.FindValue(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Group0\\Key2000", u"Value"), nullptr);
}

TEST(RegistryFileTest, FormattedHiveReadsBackTheSame) {
  RegistryHive hive;
  hive.SetString(kGeneral, u"Path_EXE", u"\\Program Files\\Orvix\\orvix.exe");
  // Quotes and backslashes appear in both the name and the data, so escaping has to work on each
  // side of the equals sign.
  hive.SetString(kGeneral, u"Quotes \"and\" \\slashes\\", u"\"\\\"");
  hive.SetString(kGeneral, u"", u"the default");
  hive.SetString(kGeneral, u"Unicode \u00E9", u"\u20AC \U0001F600");
  hive.SetString(kGeneral, u"Line break", u"two\nlines");           // no quoted form: hex(1)
  // The explicit length keeps the text after the zero; built from the pointer alone, the string
  // would end at "a".
  hive.SetString(kGeneral, u"Embedded zero", std::u16string(u"a\0b", 3));
  // Four different bytes with the top bit set, so a swapped byte order or a signed conversion
  // would show.
  hive.SetDword(u"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Nls\\CodePage", u"Number", 0xDEADBEEF);
  RegistryValue blob{u"Blob", 3, std::vector<uint8_t>(200, 0x5A)};  // wraps over lines
  // The path contains closing brackets, so the reader cannot end the key at the first one it
  // meets.
  hive.SetValue(u"HKEY_CURRENT_USER\\Key]With]Brackets", blob);
  hive.SetValue(kGeneral, RegistryValue{u"Odd type", 0x1234, {1, 2, 3}});
  // Two bytes cannot use the dword: form, which always reads back as four, so the type and length
  // must survive another way.
  hive.SetValue(kGeneral, RegistryValue{u"Short dword", REG_DWORD, {1, 2}});
  // A key without values must still get its own line, or the key counts would differ.
  hive.AddKey(u"HKEY_LOCAL_MACHINE\\Empty");

  const std::string text = FormatRegistryFile(hive);
  RegistryHive back;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(text, &back, &error)) << error << "\n" << text;
  ASSERT_EQ(back.keys().size(), hive.keys().size()) << text;
  // Comparing by index checks that the order of keys and values survives, not only their content.
  for (size_t k = 0; k < hive.keys().size(); ++k) {
    const RegistryKey& expected = hive.keys()[k];
    const RegistryKey& got = back.keys()[k];
    EXPECT_EQ(got.path, expected.path);
    ASSERT_EQ(got.values.size(), expected.values.size()) << text;
    for (size_t v = 0; v < expected.values.size(); ++v) {
      EXPECT_EQ(got.values[v].name, expected.values[v].name) << text;
      EXPECT_EQ(got.values[v].type, expected.values[v].type) << text;
      EXPECT_EQ(got.values[v].data, expected.values[v].data) << text;
    }
  }
  // Lines stay short enough to read.
  size_t longest = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    longest = std::max(longest, (end == std::string::npos ? text.size() : end) - start);
    // Leaving here also keeps the loop finite: npos + 1 wraps to 0 and would restart the scan from
    // the beginning.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The 200-byte blob needs at least 400 hex digits, so this bound holds only if its data is
  // wrapped.
  EXPECT_LE(longest, 90u);
}

TEST(RegistryFileTest, WhatTheSyntaxCannotCarryIsLeftOut) {
  RegistryHive hive;
  hive.SetString(kGeneral, u"Kept", u"yes");
  // Data with a line break can fall back to hex, but a name has only the quoted form, so the whole
  // value is dropped while its key stays.
  hive.SetString(kGeneral, u"Name\nwith a line break", u"dropped");
  // The parser refuses an unknown root, so writing this key would make the entire text unreadable,
  // not just lose one entry.
  hive.AddKey(u"NOT_A_ROOT\\Key");
  RegistryHive back;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(FormatRegistryFile(hive), &back, &error)) << error;
  ASSERT_EQ(back.keys().size(), 1u);
  ASSERT_EQ(back.keys()[0].values.size(), 1u);
  EXPECT_EQ(back.keys()[0].values[0].name, u"Kept");
}

}  // namespace
}  // namespace orvix::platform::linuxdev
