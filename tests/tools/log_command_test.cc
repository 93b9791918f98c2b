// orvixctl log: its words checked before any file is read, the log in
// words with each exchange under its announcement, and the requests
// listed and compared with a golden file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/orvixctl/log_command.h"

namespace orvix::tools {
namespace {

// Runs RunLogCommand against real files in a private temporary folder and compares what it returns
// and writes. SetUp stores a six-event host log there. Run and RunWithErrors then pass the command
// its words with streams opened on files in the same folder, and close those streams before
// reading the files back, because buffered output may not be on disk earlier. The expected exit
// codes are 0 for success, 1 for a golden file that differs and 2 for words or files that are
// refused. TearDown removes the folder with everything in it.
class LogCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/orvixctl-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    log_ = folder_ + "/host.log";
    // The stream is a temporary that dies at the end of this statement, so the log is flushed and
    // closed before a test opens it. Generation 2 ties the announcement, request and reply
    // together, while the error carries generation 3, which no event announces.
    std::ofstream(log_) << "{\"event\":\"ready\",\"pid\":7}\n"
                           "{\"event\":\"announce\",\"wParam\":15,\"lParam\":5,\"transport\":\"queue\","
                           "\"generation\":2,\"answer\":1}\n"
                           "{\"event\":\"request\",\"generation\":2,\"transport\":\"queue\",\"hex\":\"617c300a\","
                           "\"text\":\"a|0\\n\"}\n"
                           "{\"event\":\"reply\",\"generation\":2,\"action\":\"default\",\"hex\":\"410a\","
                           "\"text\":\"A\\n\",\"late\":true,\"waitedMs\":700}\n"
                           "{\"event\":\"error\",\"what\":\"no request arrived\",\"error\":1460,\"generation\":3}\n"
                           "{\"event\":\"exit\",\"reason\":\"stopped\"}\n";
  }
  void TearDown() override {
    // With an error_code argument remove_all reports a failure there instead of throwing, so
    // cleaning up cannot end the test run.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Runs the command with its output in a file: the exit code and output.
  std::pair<int, std::string> Run(const std::vector<std::string>& words) {
    const std::string outPath = folder_ + "/out.txt";
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    const int code = RunLogCommand(words, out);
    std::fclose(out);
    std::ifstream in(outPath);
    return {code, std::string(std::istreambuf_iterator<char>(in), {})};
  }

  // The same with what it wrote to its error stream.
  struct Outcome {
    int code;
    std::string out, err;
  };
  // Opening both files with "wb" cuts off what an earlier call in the same test wrote, so each
  // Outcome holds the text of one call.
  Outcome RunWithErrors(const std::vector<std::string>& words) {
    const std::string errPath = folder_ + "/err.txt";
    std::FILE* err = std::fopen(errPath.c_str(), "wb");
    const std::string outPath = folder_ + "/out.txt";
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    const int code = RunLogCommand(words, out, err);
    std::fclose(out);
    std::fclose(err);
    std::ifstream outIn(outPath), errIn(errPath);
    return {code, std::string(std::istreambuf_iterator<char>(outIn), {}),
            std::string(std::istreambuf_iterator<char>(errIn), {})};
  }

  std::string folder_, log_;
};

// The test folder doubles as a file that exists but cannot be read, which gives "Is a directory";
// a path that does not exist gives the other reason. With --expect, either the golden file or the
// log can be the one named.
TEST_F(LogCommandTest, AFileThatCannotBeReadIsAnErrorThatNamesItAndTheReason) {
  const std::string missing = folder_ + "/missing.log";
  const std::string golden = folder_ + "/golden";
  std::ofstream(golden) << "a|0\\n\n";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"log", folder_}, "orvixctl: log: cannot read " + folder_ + ": Is a directory\n"},
      {{"log", "--requests", folder_}, "orvixctl: log: cannot read " + folder_ + ": Is a directory\n"},
      {{"log", "--expect", golden, folder_}, "orvixctl: log: cannot read " + folder_ + ": Is a directory\n"},
      {{"log", "--expect", folder_, log_}, "orvixctl: log: cannot read " + folder_ + ": Is a directory\n"},
      {{"log", "-f", folder_}, "orvixctl: log: cannot read the host log " + folder_ + ": Is a directory\n"},
      {{"log", missing}, "orvixctl: log: cannot read " + missing + ": No such file or directory\n"},
      {{"log", "--requests", missing}, "orvixctl: log: cannot read " + missing + ": No such file or directory\n"},
      {{"log", "--expect", missing, log_}, "orvixctl: log: cannot read " + missing + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    const Outcome outcome = RunWithErrors(c.words);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.message);
  }
}

TEST_F(LogCommandTest, WordsThatDoNotFitAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"log", "--what", log_},
      {"log", log_, log_},
      {"log", "-f", "--requests", log_},
      {"log", "-f", "--expect", log_, log_},
      {"log", "--expect"},
      {"log", folder_ + "/missing.log"},
      {"log", "--requests", folder_ + "/missing.log"},
      {"log", "--expect", folder_ + "/missing.golden", log_},
  };
  for (const std::vector<std::string>& words : cases) {
    // Every row has at least two words, so index 1 exists.
    SCOPED_TRACE(words[1]);
    EXPECT_EQ(Run(words).first, 2);
  }
}

TEST_F(LogCommandTest, HelpShowsTheSynopsisAndReadsNoLog) {
  for (const char* word : {"--help", "-h"}) {
    SCOPED_TRACE(word);
    const Outcome outcome = RunWithErrors({"log", word, folder_ + "/missing.log"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the output begins with the synopsis.
    EXPECT_EQ(outcome.out.rfind("usage: orvixctl log [-f] [LOG]\n", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find("--expect GOLDEN"), std::string::npos);
  }
}

TEST_F(LogCommandTest, EachExchangeIsShownUnderItsAnnouncement) {
  const auto [code, out] = Run({"log", log_});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out,
            "started, process 7\n"
            "announcement 0x4522 (15, 5): queue pair 2, accepted\n"
            "    request on queue pair 2: \"a|0\\n\" (617c300a)\n"
            "    reply: \"A\\n\" - late, after 700 ms: the caller had given up\n"
            "    error: no request arrived (1460)\n"
            "exits (stopped)\n");
}

TEST_F(LogCommandTest, RequestsAreListedAndComparedWithAGoldenFile) {
  EXPECT_EQ(Run({"log", "--requests", log_}), (std::pair<int, std::string>{0, "a|0\\n\n"}));
  const std::string golden = folder_ + "/golden";
  std::ofstream(golden) << "a|0\\n\n";
  EXPECT_EQ(Run({"log", "--expect", golden, log_}), (std::pair<int, std::string>{0, ""}));
  std::ofstream(golden) << "F|0\\n\na|0\\n\n";
  EXPECT_EQ(Run({"log", "--expect", golden, log_}),
            (std::pair<int, std::string>{1, "--- " + golden + "\n+++ " + log_ + "\n@@ -1,2 +1 @@\n-F|0\\n\n a|0\\n\n"}));
  // LOG from the environment (as it was, afterwards).
  const char* before = std::getenv("ORVIX_HOST_LOG");
  // The text is copied because setenv may invalidate the pointer from getenv. An unset and an
  // empty variable both give an empty copy, so the restoring line tests the pointer for null
  // instead.
  const std::string saved = before != nullptr ? before : "";
  setenv("ORVIX_HOST_LOG", log_.c_str(), 1);
  EXPECT_EQ(Run({"log", "--requests"}).second, "a|0\\n\n");
  unsetenv("ORVIX_HOST_LOG");
  // With neither a LOG word nor the variable, there is no log to read and the command ends with 2.
  EXPECT_EQ(Run({"log", "--requests"}).first, 2);
  if (before != nullptr) setenv("ORVIX_HOST_LOG", saved.c_str(), 1);
}

}  // namespace
}  // namespace orvix::tools
