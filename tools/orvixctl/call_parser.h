// Turns orvixctl's words into calls: a sequence of CALL [OPTIONS] ARGS...,
// each call taking exactly the positional arguments of its export, so that
// several calls follow one another on one command line or one batch line
// ("init goto 41.38 2.17 Plaça street close").
//
// "--" among a call's words ends that call's options: the words after it
// fill its remaining arguments, whatever they look like ("goto 1 2 -- -A").
//
// Promises: numbers are read as the C library's strtod reads them (the whole
// word), integers must fit 32 bits, texts for the UTF-16 forms must be UTF-8;
// a bad word is refused with a message naming the call and the argument, and
// nothing of the sequence runs.
//
// With escapes on, text arguments understand \\ \n \r \t, \xHH and \uXXXX:
// for the narrow forms \xHH is that byte and \uXXXX the code point's UTF-8;
// for the UTF-16 forms \xHH and \uXXXX are that unit (so unpaired surrogates
// can be sent). The argument \N alone stands for a null pointer.
//
// So that every status can be reached, getstring takes any 32-bit
// --capacity, negative ones included, and getstring and street take
// --output '\N' for a null text buffer or output (nothing else is a value
// of --output: the buffers are orvixctl's own).
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_CALL_PARSER_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_CALL_PARSER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/orvixctl/call_table.h"

namespace orvix::tools {

struct TextArg {
  bool null = false;
  std::string bytes;    // the narrow form's bytes
  std::u16string units; // the UTF-16 form's units
};

struct ArgValue {
  ArgKind kind = ArgKind::kText;
  std::string word;  // as given
  TextArg text;
  double number = 0;
  int32_t integer = 0;
};

struct Call {
  const CallInfo* info = nullptr;
  bool narrow = false;
  bool implicit = false;  // added by orvixctl, not asked for
  std::vector<ArgValue> args;
  int32_t capacity = 1000;             // getstring; negative ones are passed on as they are
  bool nullOutput = false;             // getstring's text buffer, street's output: a null pointer
  std::optional<TextArg> second;       // nmea, the plain form's second text (absent: null)
};

struct ParseOutcome {
  std::vector<Call> calls;
  std::string error;  // not empty: nothing is to run
  std::string help;   // not empty: a call's --help was asked for
};

struct ParseOptions {
  bool escapes = false;
};

ParseOutcome ParseCalls(std::span<const std::string> words, const ParseOptions& options);

// The call that orvixctl inserts when a connection is needed.
Call ImplicitInit();

// A usage text for one call.
std::string CallHelp(const CallInfo& info);

// Splits one batch line into words as a POSIX shell would for plain words:
// blanks separate, '...' is literal, "..." keeps blanks and understands \"
// and \\, a backslash outside quotes takes the next character, and "#" at
// the start of a word begins a comment. nullopt with *error for an open
// quote.
std::optional<std::vector<std::string>> SplitWords(std::string_view line, std::string* error);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_CALL_PARSER_H_
