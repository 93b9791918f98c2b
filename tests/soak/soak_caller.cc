// The caller of the soak runs: a program of its own that uses liborvixport
// through its public header on the device named by $ORVIX_DEVICE, the way
// an application would, and reports what it saw as one JSON line.
//
//   soak_caller sequential N KEYS
//       OrvixPort_Init, then N text queries "k<i mod KEYS>", each of which
//       must answer "v<i mod KEYS>" and a line feed. Counts its file
//       descriptors, mappings and resident memory after the first tenth and
//       at the end.
//   soak_caller caller ID N KEYS GO
//       as sequential, with the keys "c<ID>-<j>" and values "w<ID>-<j>", for
//       several callers at once against one host: once connected it creates
//       GO.<ID>.ready and starts its queries when GO exists, so that all the
//       callers start together.
//   soak_caller survive STOPFILE KEYS
//       text queries until STOPFILE exists while the host is killed and
//       restarted under it: every answer must be the right value or a
//       failure status; after a failure it waits (bounded) for a host window
//       again and goes on. Creates STOPFILE.started once connected. Reports
//       the statuses and the longest call.
//   soak_caller foreign UID
//       becomes UID (we run as root) and tries the device: the window, a
//       handshake, a text query, showing the window. Reports the statuses;
//       none may reach the host.
//   soak_caller load
//       loads the library and calls nothing: the device must stay untouched.
//
// Exit code 0 when every check held, 1 otherwise, 2 for bad arguments.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "orvixport/orvixport.h"

namespace {

using Clock = std::chrono::steady_clock;

int CountEntries(const char* directory) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  return count - 1;  // the descriptor opendir itself holds
}

int CountMappings() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(maps)) != EOF;) lines += c == '\n' ? 1 : 0;
  std::fclose(maps);
  return lines;
}

long ResidentKiB() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long size = 0;
  long resident = 0;
  const int got = std::fscanf(statm, "%ld %ld", &size, &resident);
  std::fclose(statm);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Query {
  int status;
  std::string text;
  double ms;
};

Query Ask(const std::string& key) {
  char text[256];
  std::memset(text, 0, sizeof text);
  const auto start = Clock::now();
  const int status = OrvixPort_GetString(key.c_str(), 200, text);
  return {status, status == 0 ? std::string(text) : std::string(), MsSince(start)};
}

bool Exists(const char* path);

// sequential and caller: N queries that must all be answered right.
int RunQueries(const std::string& keyPrefix, const std::string& valuePrefix, long n, long keys,
               const std::string& go = "", const std::string& id = "") {
  const auto start = Clock::now();
  const int init = OrvixPort_Init();
  if (init != 0) {
    std::printf("{\"error\":\"OrvixPort_Init gave %d\"}\n", init);
    return 1;
  }
  if (!go.empty()) {
    if (FILE* ready = std::fopen((go + "." + id + ".ready").c_str(), "w")) std::fclose(ready);
    const auto waiting = Clock::now();
    while (!Exists(go.c_str())) {
      if (MsSince(waiting) > 30000) {
        std::printf("{\"error\":\"no start signal\"}\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  long answered = 0;
  long wrong = 0;
  long failed = 0;
  int fdsEarly = -1;
  int mapsEarly = -1;
  long rssEarly = -1;
  double longest = 0;
  std::map<int, long> statuses;
  std::string firstProblem;
  for (long i = 0; i < n; ++i) {
    const long k = i % keys;
    const Query q = Ask(keyPrefix + std::to_string(k));
    longest = q.ms > longest ? q.ms : longest;
    if (q.status != 0) {
      ++failed;
      ++statuses[q.status];
      if (firstProblem.empty()) firstProblem = "query " + std::to_string(i) + " status " + std::to_string(q.status);
    } else if (q.text != valuePrefix + std::to_string(k) + "\n") {
      ++wrong;
      if (firstProblem.empty()) firstProblem = "query " + std::to_string(i) + " got another answer";
    } else {
      ++answered;
    }
    if (i + 1 == (n + 9) / 10) {
      fdsEarly = CountEntries("/proc/self/fd");
      mapsEarly = CountMappings();
      rssEarly = ResidentKiB();
    }
  }
  const int fdsEnd = CountEntries("/proc/self/fd");
  const int mapsEnd = CountMappings();
  const long rssEnd = ResidentKiB();
  std::printf(
      "{\"requests\":%ld,\"answered\":%ld,\"wrong\":%ld,\"failed\":%ld,\"fdsEarly\":%d,\"fdsEnd\":%d,"
      "\"mapsEarly\":%d,\"mapsEnd\":%d,\"rssEarlyKiB\":%ld,\"rssEndKiB\":%ld,\"longestMs\":%.1f,\"seconds\":%.2f,"
      "\"problem\":\"%s\"}\n",
      n, answered, wrong, failed, fdsEarly, fdsEnd, mapsEarly, mapsEnd, rssEarly, rssEnd, longest,
      MsSince(start) / 1000, firstProblem.c_str());
  return answered == n ? 0 : 1;
}

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// survive: queries while the host is killed under us.
int RunSurvive(const char* stopFile, long keys) {
  const auto start = Clock::now();
  const int init = OrvixPort_Init();
  if (init != 0) {
    std::printf("{\"error\":\"OrvixPort_Init gave %d\"}\n", init);
    return 1;
  }
  // Tells the test that the host may be killed from now on.
  if (FILE* started = std::fopen((std::string(stopFile) + ".started").c_str(), "w")) std::fclose(started);
  long requests = 0;
  long answered = 0;
  long wrong = 0;
  long recoveries = 0;
  long unrecovered = 0;
  double longest = 0;
  double longestRecovery = 0;
  std::map<int, long> statuses;
  while (!Exists(stopFile)) {
    const long k = requests % keys;
    const Query q = Ask("k" + std::to_string(k));
    ++requests;
    longest = q.ms > longest ? q.ms : longest;
    if (q.status == 0) {
      if (q.text == "v" + std::to_string(k) + "\n") {
        ++answered;
      } else {
        ++wrong;
      }
      continue;
    }
    ++statuses[q.status];
    // The host is gone or going: wait for a host window, as an application
    // would before it goes on. IsOpen records the window it finds.
    const auto wait = Clock::now();
    bool back = false;
    while (MsSince(wait) < 20000 && !Exists(stopFile)) {
      if (OrvixPort_IsOpen() == 0) {
        back = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double took = MsSince(wait);
    longestRecovery = took > longestRecovery ? took : longestRecovery;
    if (back) {
      ++recoveries;
    } else if (!Exists(stopFile)) {
      ++unrecovered;
    }
  }
  std::string statusList;
  for (const auto& [status, count] : statuses) {
    statusList += (statusList.empty() ? "" : ",") + std::string("\"") + std::to_string(status) +
                  "\":" + std::to_string(count);
  }
  std::printf(
      "{\"requests\":%ld,\"answered\":%ld,\"wrong\":%ld,\"recoveries\":%ld,\"unrecovered\":%ld,"
      "\"longestMs\":%.1f,\"longestRecoveryMs\":%.1f,\"seconds\":%.2f,\"statuses\":{%s}}\n",
      requests, answered, wrong, recoveries, unrecovered, longest, longestRecovery, MsSince(start) / 1000,
      statusList.c_str());
  return wrong == 0 && unrecovered == 0 ? 0 : 1;
}

// foreign: another user tries the device.
int RunForeign(uid_t uid) {
  if (setgid(uid) != 0 || setuid(uid) != 0) {
    std::printf("{\"error\":\"cannot become uid %u\"}\n", static_cast<unsigned>(uid));
    return 2;
  }
  if (getuid() != uid || geteuid() != uid) return 2;
  const int isOpen = OrvixPort_IsOpen();
  const int init = OrvixPort_Init();
  char text[64] = {};
  const int query = OrvixPort_GetString("k1", 40, text);
  const int show = OrvixPort_Show();
  std::printf("{\"uid\":%u,\"isOpen\":%d,\"init\":%d,\"query\":%d,\"show\":%d}\n", static_cast<unsigned>(uid),
              isOpen, init, query, show);
  // Show answers 0 for any recorded window without looking; none may be
  // recorded here.
  return isOpen != 0 && init != 0 && query != 0 && show != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sequential" && argc == 4) return RunQueries("k", "v", std::atol(argv[2]), std::atol(argv[3]));
  if (mode == "caller" && argc == 6) {
    const std::string id = argv[2];
    return RunQueries("c" + id + "-", "w" + id + "-", std::atol(argv[3]), std::atol(argv[4]), argv[5], id);
  }
  if (mode == "survive" && argc == 4) return RunSurvive(argv[2], std::atol(argv[3]));
  if (mode == "foreign" && argc == 3) return RunForeign(static_cast<uid_t>(std::atol(argv[2])));
  if (mode == "load" && argc == 2) return OrvixPort_Version() == 4 ? 0 : 1;
  std::fprintf(stderr, "usage: soak_caller sequential N KEYS | caller ID N KEYS GO | survive STOPFILE KEYS | foreign UID | load\n");
  return 2;
}
