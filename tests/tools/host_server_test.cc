// The host emulator's serving loop on the simulated device: the test plays
// the library's side of each exchange (queue pair, announcement, request,
// reply read) step by step, and the server answers as the application or
// its script decides. Nothing sleeps: delays move the virtual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel/host_contract.h"
#include "platform/sim/sim_device.h"
#include "tools/orvix-host/host_server.h"

namespace orvix::tools {
namespace {

using platform::DWORD;
using platform::HANDLE;
using platform::LRESULT;
using platform::SimDevice;

// Drives HostServer through whole exchanges and checks the replies, the navigator state, the JSON
// log and the handles left open. A test calls StartHost first, then Exchange or FileExchange,
// which announce with a window message, let the server take one turn and collect the reply. Calls
// made for the server run inside a HostScope, while the caller's own calls do not. Registry values
// for the file directory have to be set before StartHost, since the directory is already in the
// log's "ready" event. The navigator outlives a restart of the host, but the log starts afresh.
constexpr char16_t kInstallDir[] = u"\\Program Files\\Orvix";
constexpr char16_t kRequestFile[] = u"\\Program Files\\Orvix\\PACKETTX.DAT";
constexpr char16_t kReplyFile[] = u"\\Program Files\\Orvix\\PACKETRX.DAT";

// What the library's side saw of one exchange.
struct CallerView {
  // The answer of the window message: 1 when the host accepts the announcement, 0 when it refuses.
  LRESULT announcement = 0;
  bool replied = false;
  DWORD readError = 0;  // the error of a failed reply read
  std::string reply;
};

class HostServerTest : public ::testing::Test {
 protected:
  // The server goes first, while the stream its log writes to is still open. The buffer is freed
  // last, because open_memstream leaves that to the caller once the stream is closed.
  ~HostServerTest() override {
    if (server_) {
      SimDevice::HostScope scope(device_);
      server_.reset();
    }
    if (logStream_ != nullptr) std::fclose(logStream_);
    std::free(logBuffer_);
  }

  // Replaces a host that is already running, so a test can go through several scripts. The
  // assertions return from this helper only, not from the test that called it.
  void StartHost(std::string_view scriptText = "", HostServerOptions options = {}) {
    StopHost();
    std::string error;
    auto parsed = Script::Parse(scriptText, &error);
    ASSERT_TRUE(parsed.has_value()) << error;
    script_ = std::move(*parsed);
    // The script's settings go into the navigator before the server is created, so they hold from
    // the first announcement.
    script_.ApplySettings(navigator_.settings());
    logStream_ = open_memstream(&logBuffer_, &logSize_);
    ASSERT_NE(logStream_, nullptr);
    log_ = HostLog(logStream_);
    // Counts scripted deaths, so a "die" rule leaves the test process running and the test can go
    // on to check the log.
    options.die = [this] { ++deaths_; };
    SimDevice::HostScope scope(device_);
    server_ = std::make_unique<HostServer>(device_, navigator_, script_, log_, options);
    ASSERT_TRUE(server_->Open(&error)) << error;
  }

  // Ends the host started last, its log with it.
  void StopHost() {
    if (server_) {
      SimDevice::HostScope scope(device_);
      server_.reset();
    }
    if (logStream_ != nullptr) std::fclose(logStream_);
    std::free(logBuffer_);
    // Cleared so that the destructor or the next StartHost does not close the stream or free the
    // buffer a second time.
    logStream_ = nullptr;
    logBuffer_ = nullptr;
    logSize_ = 0;
  }

  void ServeOnce() {
    SimDevice::HostScope scope(device_);
    server_->ServeOnce(0);
  }

  // The library's ends of the pair of `generation`.
  void OpenCallerPair(int32_t generation) {
    // Drops the previous pair first, so a test can step through generations without closing each
    // one.
    CloseCallerPair();
    tx_ = device_.CreateMsgQueue(channel::MakeQueueName(generation, channel::QueueEnd::kRequest).units,
                                 &channel::kRequestQueueOptions);
    rx_ = device_.CreateMsgQueue(channel::MakeQueueName(generation, channel::QueueEnd::kReply).units,
                                 &channel::kReplyQueueOptions);
    ASSERT_NE(tx_, nullptr);
    ASSERT_NE(rx_, nullptr);
  }
  void CloseCallerPair() {
    if (tx_ != nullptr) device_.CloseMsgQueue(tx_);
    if (rx_ != nullptr) device_.CloseMsgQueue(rx_);
    // Null handles make a second call harmless, which the tests rely on when they close the pair
    // and then open another.
    tx_ = rx_ = nullptr;
  }

  // One exchange over queues: generation 0 reuses the current pair
  // (announcement parameter 3).
  CallerView Exchange(int32_t generation, const std::string& request, DWORD capacity = 1000) {
    if (generation != 0) OpenCallerPair(generation);
    CallerView view;
    const platform::LPARAM parameter =
        generation != 0 ? channel::AnnounceParameterFor(generation) : channel::kAnnounceQueueBase;
    view.announcement = device_.SendMessageW(server_->window(), channel::kPortNotifyMessage,
                                             channel::kPortNotifyFirstParameter, parameter);
    // Refused: no request is written and no reply read, so readError stays 0.
    if (view.announcement == 0) return view;
    // Written only after the announcement was accepted, since the host opens its ends of the
    // queues while handling it.
    EXPECT_NE(device_.WriteMsgQueue(tx_, request.data(), static_cast<DWORD>(request.size()), 0, 0), 0);
    ServeOnce();
    std::string buffer(capacity, '\0');
    DWORD received = 0;
    DWORD flags = 0;
    // The server has already had its turn, so this 500 ms wait on the virtual clock runs out only
    // when no reply was left in the queue.
    if (device_.ReadMsgQueue(rx_, buffer.data(), capacity, &received, 500, &flags) != 0) {
      view.replied = true;
      view.reply = buffer.substr(0, received);
    } else {
      // Fetched straight after the failed read, before another device call can replace the error.
      view.readError = device_.GetLastError();
    }
    return view;
  }

  // One exchange over the shared files.
  CallerView FileExchange(const std::string& request) {
    device_.SetFile(kRequestFile, request);
    // Removes the reply of an earlier exchange, which could otherwise pass for the answer to this
    // one.
    device_.RemoveFile(kReplyFile);
    // Auto-reset and initially not signalled, so a signal seen below belongs to this exchange. It
    // has to exist before the host is announced to.
    HANDLE event = device_.CreateEventW(nullptr, 0, 0, channel::kReplyEventName);
    CallerView view;
    view.announcement =
        device_.SendMessageW(server_->window(), channel::kPortNotifyMessage, channel::kPortNotifyFirstParameter,
                             channel::kAnnounceFileTransport);
    ServeOnce();
    // A zero wait is enough: ServeOnce has returned, so the event is either set by now or the host
    // gave no reply.
    if (device_.WaitForSingleObject(event, 0) == platform::WAIT_OBJECT_0) {
      view.replied = true;
      view.reply = device_.FileContents(kReplyFile).value_or("<no reply file>");
    }
    device_.CloseHandle(event);
    return view;
  }

  std::vector<nlohmann::json> LogLines() {
    // With open_memstream the buffer pointer and size are only up to date after a flush or close.
    std::fflush(logStream_);
    std::vector<nlohmann::json> lines;
    std::istringstream in(std::string(logBuffer_, logSize_));
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  std::vector<nlohmann::json> LogEvents(const std::string& event) {
    std::vector<nlohmann::json> out;
    for (nlohmann::json& line : LogLines()) {
      // The lines are a fresh parse of the log, so moving them out costs nothing later; LogLines
      // parses again on the next call.
      if (line["event"] == event) out.push_back(std::move(line));
    }
    return out;
  }

  // Declared first and so destroyed last, after the members that work with it.
  SimDevice device_;
  Navigator navigator_;
  Script script_;
  std::FILE* logStream_ = nullptr;
  char* logBuffer_ = nullptr;
  size_t logSize_ = 0;
  HostLog log_;
  std::unique_ptr<HostServer> server_;
  int deaths_ = 0;
  HANDLE tx_ = nullptr;
  HANDLE rx_ = nullptr;
};

TEST_F(HostServerTest, AnswersEachRequestOnThePairItsAnnouncementNamed) {
  // The host takes its file directory from this path.
  device_.SetRegistryString(u"SOFTWARE\\Orvix\\General", u"Path_EXE", u"\\Program Files\\Orvix\\orvix-host.exe");
  StartHost();
  ASSERT_EQ(device_.FindWindowW(channel::kHostWindowClass, nullptr), server_->window());
  struct Step {
    int32_t generation;  // 0: the pair is reused
    std::string request;
    std::string reply;
  };
  const Step steps[] = {
      {2, "F|0\n", "G|OrvixHost 1.0\n"},
      {3, "e|0\n", "A|Carrer de Mallorca\n"},
      {0, "a|0\n", "A\n"},  // the same pair again, announced with 3
      {7, "S|41.3800000,2.1700000,,,Pla\xC3\xA7" "a\n", "A\n"},
      {8, "Zzz", "B|1\n"},   // not a request line
      {9, "Q|1\n", "B|2\n"},  // unknown letter
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request);
    const CallerView view = Exchange(step.generation, step.request);
    EXPECT_EQ(view.announcement, 1);
    ASSERT_TRUE(view.replied) << view.readError;
    EXPECT_EQ(view.reply, step.reply);
  }
  // The line that could not be parsed and the unknown letter count as requests too.
  EXPECT_EQ(navigator_.state().requests, 6);
  EXPECT_EQ(navigator_.state().destination->name, "Pla\xC3\xA7" "a");

  const std::vector<nlohmann::json> requests = LogEvents("request");
  ASSERT_EQ(requests.size(), 6u);
  // The third entry repeats 3: a reused pair is logged under the generation that was last named.
  const int generations[] = {2, 3, 3, 7, 8, 9};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i]["transport"], "queue");
    EXPECT_EQ(requests[i]["generation"], generations[i]);
  }
  EXPECT_EQ(requests[0]["hex"], "467c300a");
  EXPECT_EQ(requests[0]["text"], "F|0\n");
  EXPECT_EQ(requests[0]["length"], 4);
  EXPECT_EQ(requests[0]["command"], "F");
  EXPECT_EQ(requests[0]["payload"], "0");
  // The fifth request is "Zzz", which is not a request line, so its log entry says what was wrong
  // with it.
  EXPECT_TRUE(requests[4].contains("problem"));
  const std::vector<nlohmann::json> announcements = LogEvents("announce");
  ASSERT_EQ(announcements.size(), 6u);
  EXPECT_EQ(announcements[2]["lParam"], 3);
  EXPECT_EQ(announcements[2]["reused"], true);
  // Generation 2 travels as 5, that is 3 more than its number, which leaves 3 itself free to mean
  // reuse.
  EXPECT_EQ(announcements[0]["lParam"], 5);
  EXPECT_EQ(announcements[0]["wParam"], 15);
  const std::vector<nlohmann::json> replies = LogEvents("reply");
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[1]["text"], "A|Carrer de Mallorca\n");
  EXPECT_EQ(replies[1]["action"], "default");
  for (const nlohmann::json& line : LogLines()) {
    EXPECT_TRUE(line["time"].is_string());
    EXPECT_EQ(line["time"].get<std::string>().back(), 'Z');
    EXPECT_TRUE(line["elapsedMs"].is_number());
  }
}

TEST_F(HostServerTest, OpensItsEndsDuringTheAnnouncement) {
  StartHost();
  OpenCallerPair(4);
  // Before the request is even written the caller's reply read must find a
  // writer attached: a time-out, not a broken queue.
  ASSERT_EQ(device_.SendMessageW(server_->window(), channel::kPortNotifyMessage, channel::kPortNotifyFirstParameter,
                                 channel::AnnounceParameterFor(4)),
            1);
  char buffer[16];
  DWORD received = 0, flags = 0;
  EXPECT_EQ(device_.ReadMsgQueue(rx_, buffer, sizeof buffer, &received, 0, &flags), 0);
  EXPECT_EQ(device_.GetLastError(), platform::ERROR_TIMEOUT);
  // ServeOnce has not run yet, so both of the host's ends were opened by the message handler.
  EXPECT_EQ(device_.OpenHostHandles().queues, 2);
}

TEST_F(HostServerTest, ScriptedRepliesAndFaultsReachTheCallerAsTheyWould) {
  // Rule order matters for the checks below: the log names a rule by its line in this text,
  // counted from 1. A rule with "times 1" is used up after one request, and the default answer
  // takes over.
  StartHost(
      "on F times 1 reply \"G|scripted\"\n"
      "on e reply \"B|5\"\n"
      "on a silent\n"
      "on c close\n"
      "on O oversize\n"
      "on I oversize 21\n"
      "on D payload \"*.gpx\" delay 300 reply \"A\"\n"
      "on N die\n");
  struct Case {
    const char* name;
    std::string request;
    // Size of the caller's read buffer. The 21-byte reply fails with 20 and arrives whole with 21.
    DWORD capacity;
    bool replied;
    std::string reply;  // when replied
    DWORD readError;    // when not
  };
  const Case cases[] = {
      {"scripted text reply, once", "F|0\n", 20, true, "G|scripted", 0},
      {"then the default again", "F|0\n", 20, true, "G|OrvixHost 1.0\n", 0},
      {"error reply", "e|0\n", 1000, true, "B|5", 0},
      {"silent: the caller times out", "a|0\n", 1000, false, "", platform::ERROR_TIMEOUT},
      {"the next request is still served", "e|0\n", 1000, true, "B|5", 0},
      {"closed reply queue", "c|COM1,4800,NMEA\n", 1000, false, "", platform::ERROR_PIPE_NOT_CONNECTED},
      {"reply longer than the capacity", "O|1,2,3\n", 1000, false, "", platform::ERROR_INSUFFICIENT_BUFFER},
      {"oversize of a chosen length", "I|1\n", 20, false, "", platform::ERROR_INSUFFICIENT_BUFFER},
      {"oversize fits a larger capacity", "I|1\n", 21, true, "Axxxxxxxxxxxxxxxxxxxx", 0},
      {"payload pattern with a delay", "D|a.gpx\n", 1000, true, "A", 0},
      {"payload pattern not matched: default", "D|a.txt\n", 1000, true, "A\n", 0},
      {"die: no reply, the host's ends go", "N|x\n", 1000, false, "", platform::ERROR_PIPE_NOT_CONNECTED},
  };
  // A new generation per case gives each one fresh queues, so a reply left unread or a queue
  // closed by the script cannot reach the next case.
  int32_t generation = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = device_.Now();
    const CallerView view = Exchange(generation++, c.request, c.capacity);
    EXPECT_EQ(view.announcement, 1);
    EXPECT_EQ(view.replied, c.replied);
    if (c.replied) {
      EXPECT_EQ(view.reply, c.reply);
    } else {
      EXPECT_EQ(view.readError, c.readError);
    }
    // The delay shows up on the virtual clock, so the case takes no real time.
    if (c.request == "D|a.gpx\n") {
      EXPECT_GE(device_.Now() - before, 300u);
    }
  }
  EXPECT_EQ(deaths_, 1);
  // Scripted replies leave the state alone; "D|a.txt" went to the navigator.
  EXPECT_EQ(navigator_.state().openFile, "a.txt");
  // The "c" request was handled by its "close" rule and did not reach the navigator, so no GPS
  // settings were stored.
  EXPECT_FALSE(navigator_.state().gps.has_value());
  // Scripted, silent and fatal requests are counted as well, not just those the navigator
  // answered.
  EXPECT_EQ(navigator_.state().requests, static_cast<int>(std::size(cases)));
  ASSERT_EQ(LogEvents("die").size(), 1u);
  // The "die" rule is the eighth line of the script above.
  EXPECT_EQ(LogEvents("die")[0]["scriptLine"], 8);
  EXPECT_EQ(LogEvents("no-reply").size(), 2u);
}

TEST_F(HostServerTest, RefusedAnnouncementsReadNothing) {
  StartHost("on announce times 1 refuse\n");
  const CallerView refused = Exchange(2, "F|0\n");
  EXPECT_EQ(refused.announcement, 0);
  // A refused announcement leaves nothing pending, so this turn finds no request to count.
  ServeOnce();
  EXPECT_EQ(navigator_.state().requests, 0);
  // The refusal is still counted as an announcement, although no request followed.
  EXPECT_EQ(navigator_.state().announcements, 1);
  EXPECT_FALSE(device_.QueueExists(u"OrvoApiMsgQ3_tx"));
  const CallerView accepted = Exchange(3, "F|0\n");
  EXPECT_EQ(accepted.announcement, 1);
  EXPECT_EQ(accepted.reply, "G|OrvixHost 1.0\n");
  const std::vector<nlohmann::json> announcements = LogEvents("announce");
  ASSERT_EQ(announcements.size(), 2u);
  EXPECT_EQ(announcements[0]["answer"], 0);
  EXPECT_EQ(announcements[1]["answer"], 1);
}

TEST_F(HostServerTest, RefusesAnnouncementsThatNameNoTransport) {
  StartHost();
  struct Case {
    platform::WPARAM wParam;
    platform::LPARAM lParam;
  };
  // The first case has a valid lParam but the wrong wParam. The next three have the right wParam,
  // 15, with values that are neither 3 nor a generation.
  const Case cases[] = {{14, 5}, {15, 1}, {15, 2}, {15, -4}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wParam) + "/" + std::to_string(c.lParam));
    EXPECT_EQ(device_.SendMessageW(server_->window(), channel::kPortNotifyMessage, c.wParam, c.lParam), 0);
  }
  // A reused pair before any pair: accepted, but there is nothing to read.
  EXPECT_EQ(device_.SendMessageW(server_->window(), channel::kPortNotifyMessage, 15, 3), 1);
  ServeOnce();
  EXPECT_EQ(navigator_.state().requests, 0);
  EXPECT_EQ(LogEvents("error").size(), 1u);
}

TEST_F(HostServerTest, AnnouncementDelayHoldsTheCaller) {
  StartHost("on announce delay 250\n");
  const uint64_t before = device_.Now();
  EXPECT_EQ(device_.SendMessageW(server_->window(), channel::kPortNotifyMessage, 15, 3 + 2), 1);
  // SendMessageW returns only once the host has answered, so the caller pays for the whole delay
  // before it can write its request.
  EXPECT_EQ(device_.Now() - before, 250u);
}

TEST_F(HostServerTest, RepliesAfterTheCallersTimeOutAreMarkedLate) {
  // The caller reads for 500 ms: a reply that leaves later finds it gone.
  StartHost(
      "on I payload \"1\" delay 499 default\n"
      "on I payload \"2\" delay 500 default\n"
      "on I payload \"3\" delay 2000 reply \"A\\n\"\n");
  struct Case {
    const char* request;
    bool late;
    int waitedMs;
  };
  // The limit is inclusive: 499 ms is still in time, 500 ms is late. "I|0" matches no rule and is
  // answered without delay.
  const Case cases[] = {{"I|0\n", false, 0}, {"I|1\n", false, 0}, {"I|2\n", true, 500}, {"I|3\n", true, 2000}};
  int32_t generation = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Exchange(generation++, c.request);
    const nlohmann::json reply = LogEvents("reply").back();
    // Timely replies may leave out "late" and "waitedMs", so a missing field reads as false or 0.
    EXPECT_EQ(reply.value("late", false), c.late) << reply.dump();
    EXPECT_EQ(reply.value("waitedMs", 0), c.waitedMs) << reply.dump();
  }
}

TEST_F(HostServerTest, StopInTheMiddleOfADelayLeavesAtOnce) {
  struct Case {
    const char* script;
    const char* request;  // empty: the announcement is delayed
  };
  // Both delays last ten minutes on the virtual clock, far beyond the bound checked below.
  const Case cases[] = {{"on I delay 600000 default\n", "I|1\n"}, {"on announce delay 600000 accept\n", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    StartHost(c.script);
    const uint64_t before = device_.Now();
    // Must be scheduled before the exchange, because the clock reaches 1000 ms while the host is
    // inside its delay.
    device_.After(1000, [this] { server_->Stop(); });
    const CallerView view = Exchange(2, *c.request != '\0' ? c.request : "I|1\n");
    EXPECT_FALSE(view.replied);
    // A slice of the delay at most after the stop, not the delay's rest.
    EXPECT_LE(device_.Now() - before, 1000u + 500u + 100u);
    EXPECT_TRUE(server_->finished());
    EXPECT_TRUE(LogEvents("reply").empty());
    CloseCallerPair();
  }
}

TEST_F(HostServerTest, ErrorsOfAnExchangeCarryItsGeneration) {
  StartHost();
  OpenCallerPair(5);
  ASSERT_EQ(device_.SendMessageW(server_->window(), channel::kPortNotifyMessage, channel::kPortNotifyFirstParameter,
                                 channel::AnnounceParameterFor(5)),
            1);
  // The pair was announced and opened but nothing was written to it, so the turn ends in an error
  // and not in a request.
  ServeOnce();  // no request comes
  std::vector<nlohmann::json> errors = LogEvents("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["what"], "no request arrived");
  EXPECT_EQ(errors[0]["generation"], 5);
  // A reuse before any pair was named, on a fresh host.
  CloseCallerPair();
  // The new host has a fresh log, so the count is 1 again, and it has no memory of pair 5.
  StartHost();
  EXPECT_EQ(device_.SendMessageW(server_->window(), channel::kPortNotifyMessage, 15, 3), 1);
  // No ServeOnce was needed: the error is logged while the announcement is being handled. Its
  // generation is 0 because no pair had been named.
  errors = LogEvents("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["generation"], 0);
}

TEST_F(HostServerTest, SilentPairIsKeptUntilTheNextAnnouncement) {
  StartHost("on a times 1 silent\n");
  EXPECT_FALSE(Exchange(2, "a|0\n").replied);
  // With the caller's ends closed, the host's own handle is what keeps the queue in existence.
  CloseCallerPair();
  EXPECT_TRUE(device_.QueueExists(u"OrvoApiMsgQ2_rx"));
  EXPECT_EQ(Exchange(3, "a|0\n").reply, "A\n");
  // The announcement of generation 3 made the host let go of the silent pair.
  EXPECT_FALSE(device_.QueueExists(u"OrvoApiMsgQ2_rx"));
  CloseCallerPair();
  // An answered pair is closed at once, unlike a silent one, so nothing of generation 3 is left
  // either.
  EXPECT_EQ(device_.OpenHostHandles().queues, 0);
}

TEST_F(HostServerTest, ServesTheSharedFilesBesideTheRegisteredExecutable) {
  device_.SetRegistryString(u"SOFTWARE\\Orvix\\General", u"Path_EXE", u"\\Program Files\\Orvix\\orvix-host.exe");
  // The same script actions behave differently over files: an oversized reply arrives in full, as
  // there is no read buffer to exceed, and "silent" leaves the event unset.
  StartHost("on e payload \"1\" reply \"B|4\"\non c close\non a oversize 1500\non f silent\n");
  struct Case {
    std::string request;
    bool replied;
    std::string reply;
  };
  const Case cases[] = {
      {"F|0\n", true, "G|OrvixHost 1.0\n"},
      {"e|1\n", true, "B|4"},
      {"c|,,\n", true, ""},  // "close" over files: an empty reply file
      {"a|0\n", true, "A" + std::string(1499, 'x')},
      {"f|r\n", false, ""},
      {"X", true, "B|1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const CallerView view = FileExchange(c.request);
    EXPECT_EQ(view.announcement, 1);
    EXPECT_EQ(view.replied, c.replied);
    if (c.replied) {
      EXPECT_EQ(view.reply, c.reply);
    }
  }
  const std::vector<nlohmann::json> requests = LogEvents("request");
  // The silent request and the malformed "X" are logged like the others.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0]["transport"], "files");
  EXPECT_FALSE(requests[0].contains("generation"));
  // The registered path without its file name, fixed when the host starts.
  EXPECT_EQ(LogEvents("ready")[0]["fileDirectory"], "\\Program Files\\Orvix");
}

TEST_F(HostServerTest, FileTransportWithoutADirectoryIsLoggedNotAnswered) {
  StartHost();  // no Path_EXE, no --file-dir
  const CallerView view = FileExchange("F|0\n");
  // The announcement is accepted all the same; the missing directory only matters when the request
  // should be read.
  EXPECT_EQ(view.announcement, 1);
  EXPECT_FALSE(view.replied);
  ASSERT_EQ(LogEvents("error").size(), 1u);
  EXPECT_EQ(navigator_.state().requests, 0);
}

TEST_F(HostServerTest, WindowCallsAndTheStateFile) {
  HostServerOptions options;
  // The process id keeps test runs in parallel from sharing one state file.
  options.stateFile = ::testing::TempDir() + "/host_server_state_" + std::to_string(getpid()) + ".json";
  options.fileDirectory = kInstallDir;
  StartHost("", options);
  // Reads the file again on each call, so each check sees what the server wrote last.
  auto readState = [&] {
    std::ifstream in(options.stateFile);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  };
  // The file is there as soon as the host is open, before any request.
  EXPECT_EQ(readState()["requests"], 0);
  device_.ShowWindow(server_->window(), platform::SW_MINIMIZE);
  // Window calls update the file on their own, without a turn of the serving loop.
  EXPECT_EQ(readState()["window"]["minimized"], true);
  device_.ShowWindow(server_->window(), platform::SW_SHOW);
  device_.ShowWindow(server_->window(), platform::SW_RESTORE);
  device_.SetForegroundWindow(server_->window());
  const nlohmann::json window = readState()["window"];
  EXPECT_EQ(window["minimized"], false);
  EXPECT_EQ(window["foreground"], true);
  EXPECT_EQ(Exchange(2, "M|Home,,41.000000,2.000000,0.000000,\n").reply, "A\n");
  const nlohmann::json state = readState();
  EXPECT_EQ(state["waypoints"][0]["name"], "Home");
  EXPECT_EQ(state["requests"], 1);
  EXPECT_EQ(state["announcements"], 1);
  // Minimize, show, restore and foreground: one event per call.
  EXPECT_EQ(LogEvents("window").size(), 4u);
  std::remove(options.stateFile.c_str());
}

TEST_F(HostServerTest, CloseRequestIsAnsweredThenTheHostLeaves) {
  StartHost();
  const CallerView view = Exchange(2, "R|0\n");
  EXPECT_EQ(view.reply, "A\n");
  // The caller got its "A" first; only then does the host count as finished.
  EXPECT_TRUE(server_->finished());
  {
    SimDevice::HostScope scope(device_);
    // Once finished, the server reports false and Run returns 0 at once, so a loop built on either
    // ends.
    EXPECT_FALSE(server_->ServeOnce(0));
    EXPECT_EQ(server_->Run(), 0);
  }
  CloseCallerPair();
  EXPECT_EQ(device_.FindWindowW(channel::kHostWindowClass, nullptr), nullptr);
  // The server object still exists here, so its window and handles were given up by the close
  // request and not by its destructor.
  EXPECT_EQ(device_.OpenHostHandles(), platform::SimHandleCounts{});
  const std::vector<nlohmann::json> exits = LogEvents("exit");
  // Calling ServeOnce and Run on the finished server adds no second exit line.
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["reason"], "close request");
}

TEST_F(HostServerTest, StopLeavesNoWindowQueueOrEventBehind) {
  device_.SetRegistryString(u"SOFTWARE\\Orvix\\General", u"Path_EXE", u"\\Program Files\\Orvix\\orvix-host.exe");
  StartHost("on a silent\n");
  EXPECT_EQ(FileExchange("F|0\n").reply, "G|OrvixHost 1.0\n");  // the host now holds the reply event
  EXPECT_FALSE(Exchange(2, "a|0\n").replied);                 // and a lingering pair
  // An announcement accepted but not yet served holds its pair too.
  OpenCallerPair(3);
  // 3 + 3 names generation 3. Leaving out ServeOnce keeps this pair in the accepted but unserved
  // state.
  EXPECT_EQ(device_.SendMessageW(server_->window(), channel::kPortNotifyMessage, 15, 3 + 3), 1);
  CloseCallerPair();
  // Makes sure there is something to release; the caller's ends are closed, so these are the
  // host's.
  EXPECT_GT(device_.OpenHostHandles().queues, 0);
  server_->Stop();
  {
    SimDevice::HostScope scope(device_);
    // Run has to return before the checks below, which expect the window, the queues and the reply
    // event to be gone.
    EXPECT_EQ(server_->Run(), 0);
  }
  EXPECT_EQ(device_.FindWindowW(channel::kHostWindowClass, nullptr), nullptr);
  EXPECT_EQ(device_.OpenHostHandles(), platform::SimHandleCounts{});
  EXPECT_FALSE(device_.QueueExists(u"OrvoApiMsgQ3_tx"));
  // Tells a stop from outside apart from the "close request" that an R request leaves in the log.
  EXPECT_EQ(LogEvents("exit")[0]["reason"], "stopped");
}

}  // namespace
}  // namespace orvix::tools
