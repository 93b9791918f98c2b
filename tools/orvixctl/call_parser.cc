/*
 * Cuts a word list into calls and checks their values before anything runs. ParseCalls looks up a
 * call's name, sorts the following words into options and positionals by OptionsOf and the table's
 * argument count, and lets a CallParser bind them; MakeText and the number parsers then convert
 * the bound strings. The first problem or help request empties the call list, so a caller gets the
 * complete sequence or nothing. SplitWords is a separate earlier step for batch lines, and takes
 * off one layer of quoting before MakeText reads escapes.
 */
#include "tools/orvixctl/call_parser.h"

#include <algorithm>
#include <memory>

#include <CLI/CLI.hpp>

#include "platform/strict_utf.h"
#include "tools/common/cli_conventions.h"
#include "tools/common/number_text.h"
#include "tools/common/utf_convert.h"

namespace orvix::tools {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One piece of an escaped text: a run of typed bytes, or one escaped value.
struct Piece {
  // kByte and kUnit stay apart from typed text because MakeText encodes them differently in each
  // form; value matters for these two kinds alone.
  enum Kind { kTyped, kByte, kUnit } kind;
  std::string typed;
  uint32_t value = 0;
};

bool SplitEscapes(std::string_view word, std::vector<Piece>& pieces, std::string& error) {
  std::string typed;
  auto flush = [&] {
    if (!typed.empty()) pieces.push_back({Piece::kTyped, std::move(typed), 0});
    typed.clear();
  };
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '\\') {
      typed.push_back(word[i]);
      continue;
    }
    if (i + 1 >= word.size()) {
      error = "a backslash at the end";
      return false;
    }
    const char e = word[++i];
    switch (e) {
      case '\\': typed.push_back('\\'); break;
      case 'n': typed.push_back('\n'); break;
      case 'r': typed.push_back('\r'); break;
      case 't': typed.push_back('\t'); break;
      case 'x':
      case 'u': {
        const size_t digits = e == 'x' ? 2 : 4;
        uint32_t value = 0;
        for (size_t k = 0; k < digits; ++k) {
          // The bounds test comes before the read, so a word that ends early counts as a bad
          // digit: \x4 alone is refused. For \x4f the value goes to 4, then 4 * 16 + 15 = 79.
          const int d = i + 1 + k < word.size() ? HexDigit(word[i + 1 + k]) : -1;
          if (d < 0) {
            error = std::string("\\") + e + " needs " + std::to_string(digits) + " hexadecimal digits";
            return false;
          }
          value = value * 16 + static_cast<uint32_t>(d);
        }
        i += digits;
        // The pending run must go out first, or the escaped value would land ahead of text typed
        // before it.
        flush();
        pieces.push_back({e == 'x' ? Piece::kByte : Piece::kUnit, "", value});
        break;
      }
      default:
        error = std::string("unknown escape \\") + e;
        return false;
    }
  }
  flush();
  return true;
}

// Builds both forms in text at once; needWide tells which one will be sent and so which rules
// apply. Bytes that are not UTF-8 are accepted for the narrow form, where units is then incomplete
// and not to be used. The text has to arrive empty, since pieces are appended to it.
bool MakeText(std::string_view word, bool escapes, bool needWide, TextArg& text, std::string& error) {
  // Checked before splitting, because \N is not an escape inside a longer word: a\N is refused as
  // unknown. With escapes off, \N is just two typed characters.
  if (escapes && word == "\\N") {
    text.null = true;
    return true;
  }
  std::vector<Piece> pieces;
  if (escapes) {
    if (!SplitEscapes(word, pieces, error)) return false;
  } else if (!word.empty()) {
    pieces.push_back({Piece::kTyped, std::string(word), 0});
  }
  bool wideOk = true;
  for (const Piece& piece : pieces) {
    switch (piece.kind) {
      case Piece::kTyped: {
        text.bytes += piece.typed;
        const auto units = Utf8ToUtf16(piece.typed);
        if (units) {
          text.units += *units;
        } else {
          wideOk = false;
        }
        break;
      }
      case Piece::kByte:
        // One escape is one byte in the narrow form and one unit in the wide form: \xc3\xa9 gives
        // the UTF-8 bytes of é in bytes, but the two units 00C3 and 00A9 in units.
        text.bytes.push_back(static_cast<char>(piece.value));
        text.units.push_back(static_cast<char16_t>(piece.value));
        break;
      case Piece::kUnit:
        if (piece.value >= 0xD800 && piece.value <= 0xDFFF) {
          if (!needWide) {
            error = "a surrogate \\u escape has no UTF-8 form for a narrow text";
            return false;
          }
        } else {
          platform::AppendUtf8(piece.value, &text.bytes);
        }
        text.units.push_back(static_cast<char16_t>(piece.value));
        break;
    }
  }
  if (needWide && !wideOk) {
    error = "is not UTF-8 (a UTF-16 form needs UTF-8 text; -A sends bytes as they are)";
    return false;
  }
  // The exports take zero-terminated texts: the library would send only
  // the part before a zero, so the text shown would not be the one sent.
  if ((needWide ? text.units.find(u'\0') : text.bytes.find('\0')) != std::string::npos) {
    error = "holds a zero (\\x00 or \\u0000), which would end the text there: the library takes zero-terminated texts";
    return false;
  }
  return true;
}

bool IsHelp(std::string_view word) { return word == "-h" || word == "--help"; }

// The options a call takes besides its positional arguments.
struct OptionInfo {
  std::string_view name;
  bool takesValue;
};

// ParseCalls needs this list to tell options from positionals before CLI11 sees the words. It has
// to match the options that CallParser adds and CallHelp prints; one missing here would be taken
// for an argument or the next call.
std::vector<OptionInfo> OptionsOf(const CallInfo& info) {
  std::vector<OptionInfo> options;
  if (!info.narrowExport.empty()) {
    options.push_back({"-A", false});
    options.push_back({"--narrow", false});
  }
  if (info.id == CallId::kGetString) options.push_back({"--capacity", true});
  if (info.id == CallId::kGetString || info.id == CallId::kPositionStreet) options.push_back({"--output", true});
  if (info.id == CallId::kNewPointNmea) options.push_back({"--second", true});
  return options;
}

// How many words an option word takes (1 or 2), or 0 when it is none of the
// call's options.
size_t OptionWords(const std::vector<OptionInfo>& options, std::string_view word) {
  for (const OptionInfo& option : options) {
    if (word == option.name) return option.takesValue ? 2 : 1;
    // The --name=value spelling is a single word: --capacity=50 returns 1, while --capacity
    // returns 2. The size test keeps the index of '=' inside the word.
    if (option.takesValue && word.size() > option.name.size() && word.substr(0, option.name.size()) == option.name &&
        word[option.name.size()] == '=') {
      return 1;
    }
  }
  return 0;
}

std::string ArgumentList(const CallInfo& info) {
  std::string out;
  for (const ArgInfo& arg : info.args) out += " " + std::string(arg.name);
  return out;
}

// The CLI11 description of one call, bound to the places its values go.
struct CallParser {
  explicit CallParser(const CallInfo& info) : app(std::string(info.summary), std::string(info.name)) {
    // Sized before the loop, since add_option keeps a reference to each element and later growth
    // of the vector would leave those dangling.
    positionals.resize(info.args.size());
    app.formatter(SynopsisFormatter());
    app.set_help_flag("-h,--help", "this help");
    for (size_t i = 0; i < info.args.size(); ++i) {
      const ArgInfo& arg = info.args[i];
      const char* kind = arg.kind == ArgKind::kText      ? "text"
                         : arg.kind == ArgKind::kNumber ? "a C double"
                                                         : "a 32-bit integer";
      app.add_option(std::string(arg.name), positionals[i], kind)->required()->type_name("");
    }
    if (!info.narrowExport.empty()) {
      app.add_flag("-A,--narrow", narrow, "call " + std::string(info.narrowExport) + " instead of " +
                                              std::string(info.wideExport));
    }
    if (info.id == CallId::kGetString) {
      app.add_option("--capacity", capacity, "the most reply bytes to receive (default 1000)")->type_name("BYTES");
    }
    if (info.id == CallId::kGetString || info.id == CallId::kPositionStreet) {
      app.add_option("--output", output, "\\N: pass a null pointer as the " +
                                             std::string(info.id == CallId::kGetString ? "text buffer" : "output") +
                                             " (the library then returns 87)")
          ->type_name("\\N");
    }
    if (info.id == CallId::kNewPointNmea) {
      app.add_option("--second", second, "the second text of the plain form, which the library ignores "
                                         "(default: a null pointer)")
          ->type_name("TEXT");
    }
  }

  CLI::App app;
  std::vector<std::string> positionals;
  bool narrow = false;
  std::string capacity;
  std::optional<std::string> output;
  std::optional<std::string> second;
};

}  // namespace

std::string CallHelp(const CallInfo& info) {
  CallParser parser(info);
  std::string usage = "usage: orvixctl " + std::string(info.name) + ArgumentList(info);
  if (!info.narrowExport.empty()) usage += " [-A]";
  if (info.id == CallId::kGetString) usage += " [--capacity BYTES] [--output '\\N']";
  if (info.id == CallId::kPositionStreet) usage += " [--output '\\N']";
  if (info.id == CallId::kNewPointNmea) usage += " [--second TEXT]";
  usage += "\n  " + std::string(info.wideExport);
  if (!info.narrowExport.empty()) usage += ", with -A " + std::string(info.narrowExport);
  usage += "\n\n";
  return usage + parser.app.help();
}

// The lookup of init must succeed, as RunCall dereferences info without a check. The export takes
// no arguments, so args stays empty.
Call ImplicitInit() {
  Call call;
  call.info = FindCall("init", nullptr);
  call.implicit = true;
  return call;
}

// Each round of the outer loop consumes one name and its words. Nothing separates calls: one ends
// when its arguments are filled and the next word is not one of its options. An empty word list
// gives an empty outcome with no error.
ParseOutcome ParseCalls(std::span<const std::string> words, const ParseOptions& options) {
  ParseOutcome outcome;
  size_t at = 0;
  while (at < words.size()) {
    Call call;
    const std::string& name = words[at];
    call.info = FindCall(name, &call.narrow);
    if (call.info == nullptr) {
      outcome.error = "\"" + name + "\" is not a call (orvixctl --help lists them)";
      outcome.calls.clear();
      return outcome;
    }
    const CallInfo& info = *call.info;
    ++at;

    // The words of this call: its options, then exactly its positional
    // arguments; a word that looks like an option but is none of this call's
    // (a negative number, "-") is a positional one.
    const std::vector<OptionInfo> optionInfos = OptionsOf(info);
    std::vector<std::string> optionWords;
    std::vector<std::string> positionalWords;
    // "--" among a call's words ends its options: the words after it fill
    // its arguments, so that a text such as "-A" can be passed.
    bool optionsEnded = false;
    while (at < words.size()) {
      const std::string& word = words[at];
      // Taken as the marker once, and only while arguments are missing. A second -- is an argument
      // text, and one after the last argument ends the call and is looked up as the next name.
      if (!optionsEnded && word == "--" && positionalWords.size() < info.args.size()) {
        optionsEnded = true;
        ++at;
        continue;
      }
      if (optionsEnded) {
        if (positionalWords.size() >= info.args.size()) break;
        positionalWords.push_back(word);
        ++at;
        continue;
      }
      if (IsHelp(word)) {
        outcome.help = CallHelp(info);
        outcome.calls.clear();
        return outcome;
      }
      // Options are tested before the argument count, so they may also follow the last argument:
      // in "goto 1 2 x -A" the -A still belongs to goto.
      const size_t taken = OptionWords(optionInfos, word);
      if (taken > 0) {
        if (at + taken > words.size()) {
          outcome.error = std::string(info.name) + ": " + word + " needs a value";
          outcome.calls.clear();
          return outcome;
        }
        optionWords.insert(optionWords.end(), words.begin() + static_cast<ptrdiff_t>(at),
                           words.begin() + static_cast<ptrdiff_t>(at + taken));
        at += taken;
      } else if (positionalWords.size() < info.args.size()) {
        positionalWords.push_back(word);
        ++at;
      } else {
        break;
      }
    }
    if (positionalWords.size() < info.args.size()) {
      outcome.error = std::string(info.name) + ": needs" + ArgumentList(info) + " (" +
                      std::to_string(info.args.size()) + " arguments, got " +
                      std::to_string(positionalWords.size()) + ")";
      outcome.calls.clear();
      return outcome;
    }

    CallParser parser(info);
    // The options go first, then --, so that a negative number such as -2.17 among the positionals
    // is not read as an option. The whole list is then reversed because CLI11's vector overload of
    // parse takes its words last to first.
    std::vector<std::string> cliArgs = optionWords;
    cliArgs.push_back("--");
    cliArgs.insert(cliArgs.end(), positionalWords.begin(), positionalWords.end());
    std::reverse(cliArgs.begin(), cliArgs.end());
    try {
      parser.app.parse(cliArgs);
    } catch (const CLI::ParseError& e) {
      outcome.error = std::string(info.name) + ": " + e.what();
      outcome.calls.clear();
      return outcome;
    }
    call.narrow = call.narrow || parser.narrow;

    // Reports the word as given and drops the calls parsed so far, so a bad later call keeps the
    // earlier ones from running.
    auto fail = [&](size_t index, const std::string& what) {
      outcome.error = std::string(info.name) + ": " + std::string(info.args[index].name) + " \"" +
                      parser.positionals[index] + "\" " + what;
      outcome.calls.clear();
      return outcome;
    };
    for (size_t i = 0; i < info.args.size(); ++i) {
      ArgValue value;
      value.kind = info.args[i].kind;
      value.word = parser.positionals[i];
      std::string problem;
      switch (value.kind) {
        case ArgKind::kText:
          // The text query's payload is bytes in every form.
          if (!MakeText(value.word, options.escapes, !call.narrow && info.id != CallId::kGetString, value.text,
                        problem)) {
            return fail(i, problem);
          }
          break;
        case ArgKind::kNumber: {
          const auto number = ParseCDouble(value.word);
          if (!number) return fail(i, "is not a number");
          value.number = *number;
          break;
        }
        case ArgKind::kInteger: {
          const auto integer = ParseInt32(value.word);
          if (!integer) return fail(i, "is not a 32-bit integer");
          value.integer = *integer;
          break;
        }
      }
      call.args.push_back(std::move(value));
    }
    if (!parser.capacity.empty()) {
      const auto capacity = ParseInt32(parser.capacity);
      // There is no lower bound, so -5 passes and reaches the library unchanged; the upper one, 1
      // << 20 = 1048576, limits the buffer that RunCall allocates.
      if (!capacity || *capacity > (1 << 20)) {
        outcome.error = std::string(info.name) + ": --capacity needs a whole number up to 1048576";
        outcome.calls.clear();
        return outcome;
      }
      call.capacity = *capacity;
    }
    if (parser.output) {
      if (*parser.output != "\\N") {
        outcome.error = std::string(info.name) + ": --output takes only \\N, a null pointer";
        outcome.calls.clear();
        return outcome;
      }
      // PositionStreetA has no parameters, so there is no pointer to make null.
      if (info.id == CallId::kPositionStreet && call.narrow) {
        outcome.error = std::string(info.name) + ": the narrow form has no output";
        outcome.calls.clear();
        return outcome;
      }
      call.nullOutput = true;
    }
    if (parser.second) {
      if (call.narrow) {
        outcome.error = std::string(info.name) + ": the narrow form takes no --second text";
        outcome.calls.clear();
        return outcome;
      }
      TextArg second;
      std::string problem;
      if (!MakeText(*parser.second, options.escapes, true, second, problem)) {
        outcome.error = std::string(info.name) + ": --second " + problem;
        outcome.calls.clear();
        return outcome;
      }
      call.second = std::move(second);
    }
    outcome.calls.push_back(std::move(call));
  }
  return outcome;
}

// Removes shell quoting only; escapes such as \x41 are left for MakeText and must be quoted to get
// there: '\x41' stays whole, while a bare \x41 becomes x41. A blank or comment line gives an empty
// list, not nullopt.
std::optional<std::vector<std::string>> SplitWords(std::string_view line, std::string* error) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  size_t i = 0;
  auto setError = [&](const char* what) {
    if (error != nullptr) *error = what;
    return std::nullopt;
  };
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '#' && !inWord) {
      // Reached only at the start of a word: a#b stays one word.
      break;
    } else if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return setError("a ' quote is not closed");
      word.append(line.substr(i + 1, close - i - 1));
      // Set even for '', which so becomes an empty argument. The word is not closed here, so 'a
      // b'c gives the single word "a bc".
      inWord = true;
      i = close + 1;
    } else if (c == '"') {
      inWord = true;
      ++i;
      for (;;) {
        if (i >= line.size()) return setError("a \" quote is not closed");
        const char q = line[i++];
        if (q == '"') break;
        // Any other backslash stays in the word, so "\n" keeps both characters for MakeText.
        if (q == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word.push_back(line[i++]);
        } else {
          word.push_back(q);
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return setError("a backslash at the end of the line");
      word.push_back(line[i + 1]);
      inWord = true;
      i += 2;
    } else {
      word.push_back(c);
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace orvix::tools
