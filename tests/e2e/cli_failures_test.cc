// A connection that cannot be set up explains itself: orvixctl names the
// cause and the remedy in one line on standard error (and as the call's
// "cause"), found from the device folder and the output a started host
// left in its run folder, while the library's status stays what it is.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_device.h"

namespace orvix::e2e {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct Explained {
  RunResult run;
  nlohmann::json call;  // the init call's JSON line (null when none)
};

Explained InitOn(const std::string& device, const EnvChanges& env = {}) {
  Explained out;
  EnvChanges all = {{"ORVIX_HOST_LOG", std::nullopt}, {"ORVIX_HOST_SCRIPT", std::nullopt}};
  for (const auto& [name, value] : env) all[name] = value;
  out.run = RunProgram({ORVIXCTL_PATH, "--json", "--device", device, "init"}, all, 60000);
  const size_t end = out.run.out.find('\n');
  if (end != std::string::npos) out.call = nlohmann::json::parse(out.run.out.substr(0, end), nullptr, false);
  return out;
}

TEST_F(DeviceTest, AFailedInitNamesTheDevicesProblemAndTheRemedy) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& device);  // made from a sound device
    int exitCode;
    int status;  // -1: nothing ran
    const char* cause;
  };
  const Case cases[] = {
      {"a misspelled folder", [](const std::string& device) { fs::remove_all(device); }, 3, -1,
       "no device folder "},
      {"a regular file", [](const std::string& device) {
         fs::remove_all(device);
         WriteFile(device, "not a device\n");
       },
       1, 4, "cannot be opened: Not a directory"},
      {"no registry", [](const std::string& device) { fs::remove(device + "/registry.reg"); }, 1, 4,
       "has no registry.reg"},
      {"no Path_EXE", [](const std::string& device) {
         WriteFile(device + "/registry.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Other\"=\"x\"\n");
       },
       1, 4, "has no Path_EXE"},
      {"no program", [](const std::string& device) {
         fs::remove(device + "/root/Program Files/Orvix/orvix.exe");
       },
       1, 1, "orvix.exe that Path_EXE names does not exist"},
      {"a folder others may write", [](const std::string& device) {
         fs::permissions(device, fs::perms::group_write, fs::perm_options::add);
       },
       1, 4, "is writable by its group: refused"},
      {"a program others may write", [](const std::string& device) {
         fs::permissions(device + "/root/Program Files/Orvix/orvix.exe", fs::perms::others_write,
                         fs::perm_options::add);
       },
       1, 1, "orvix.exe is writable by other users: refused"},
      {"a program that cannot run", [](const std::string& device) {
         fs::permissions(device + "/root/Program Files/Orvix/orvix.exe", fs::perms::owner_read | fs::perms::owner_write);
       },
       1, 1, "is not executable"},
      {"a registry that is a FIFO", [](const std::string& device) {
         fs::remove(device + "/registry.reg");
         ASSERT_EQ(mkfifo((device + "/registry.reg").c_str(), 0600), 0);
       },
       1, 4, "/registry.reg is not a regular file; correct it, or remove it and `orvixctl device init "},
      {"a registry that is a link", [](const std::string& device) {
         fs::rename(device + "/registry.reg", device + "/elsewhere.reg");
         fs::create_symlink(device + "/elsewhere.reg", device + "/registry.reg");
       },
       1, 4, "/registry.reg is a symbolic link, not a regular file; correct it, or remove it"},
      {"a registry over the library's limit", [](const std::string& device) {
         std::ofstream out(device + "/registry.reg", std::ios::app);
         out << std::string(size_t{4} << 20, ';') << "\n";
       },
       1, 4, "/registry.reg is larger than 4 MiB ("},
      {"a registry that does not parse", [](const std::string& device) {
         WriteFile(device + "/registry.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\a.exe\"\n");
       },
       1, 4, "/registry.reg does not parse: line 1: "},
      {"a Path_EXE of 100 characters", [](const std::string& device) {
         WriteFile(device + "/registry.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\" +
                                                 std::string(95, 'p') + ".exe\"\n");
       },
       1, 4, "is longer than 99 characters"},
      {"a folder that is a link to a process's folder", [](const std::string& device) {
         fs::remove_all(device);
         fs::create_directory_symlink("/proc/self", device);
       },
       1, 4, "/root is a symbolic link, which the library never opens as the device's root folder"},
      {"a root/ that is a link", [](const std::string& device) {
         fs::rename(device + "/root", device + "/root.real");
         fs::create_directory_symlink(device + "/root.real", device + "/root");
       },
       1, 4, "/root is a symbolic link, which the library never opens"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = work_ + "/case" + std::to_string(index++);
    ASSERT_EQ(RunProgram({ORVIXCTL_PATH, "--host-program", ORVIX_HOST_PATH, "device", "init", device}, {}, 30000).exitCode, 0);
    c.spoil(device);
    const Explained out = InitOn(device);
    EXPECT_EQ(out.run.exitCode, c.exitCode) << out.run.out << out.run.err;
    EXPECT_NE(out.run.err.find(c.cause), std::string::npos) << out.run.err;
    // A cause is claimed only where it holds.
    if (std::string(c.cause).find("longer than 99") == std::string::npos) {
      EXPECT_EQ(out.run.err.find("longer than 99"), std::string::npos) << out.run.err;
    }
    if (std::string(c.cause).find("writable by") == std::string::npos) {
      EXPECT_EQ(out.run.err.find("writable by"), std::string::npos) << out.run.err;
    }
    // One line, naming the device folder.
    EXPECT_EQ(std::count(out.run.err.begin(), out.run.err.end(), '\n'), 1) << out.run.err;
    EXPECT_NE(out.run.err.find(device), std::string::npos) << out.run.err;
    if (c.status < 0) {
      EXPECT_TRUE(out.run.out.empty()) << out.run.out;
      EXPECT_FALSE(fs::exists(device)) << "the misspelled folder was created";
      continue;
    }
    ASSERT_TRUE(out.call.is_object()) << out.run.out;
    EXPECT_EQ(out.call["status"], c.status);
    EXPECT_NE(out.call.value("cause", "").find(c.cause), std::string::npos) << out.call.dump();
  }
}

TEST_F(DeviceTest, TheRemedyForARegistryTheLibraryCannotReadWorks) {
  const std::vector<std::string> spoiled = {"FIFO", "not a registry\n", std::string(size_t{4} << 20, ';') + "\n"};
  for (const std::string& content : spoiled) {
    SCOPED_TRACE(content.substr(0, 16));
    const std::string registry = device_ + "/registry.reg";
    fs::remove(registry);
    if (content == "FIFO") {
      ASSERT_EQ(mkfifo(registry.c_str(), 0600), 0);
    } else {
      WriteFile(registry, content);
    }
    const Explained failed = InitOn(device_);
    ASSERT_NE(failed.run.err.find("or remove it and `orvixctl device init " + device_ + "` writes a new one"),
              std::string::npos)
        << failed.run.err;
    fs::remove(registry);
    ASSERT_EQ(RunProgram({ORVIXCTL_PATH, "--host-program", ORVIX_HOST_PATH, "device", "init", device_}, {}, 30000).exitCode,
              0);
    const Explained fixed = InitOn(device_);
    EXPECT_EQ(fixed.run.exitCode, 0) << fixed.run.err;
    EXPECT_EQ(RunProgram({ORVIXCTL_PATH, "--device", device_, "device", "stop"}, {}, 30000).exitCode, 0);
  }
}

TEST_F(DeviceTest, AnArenaOfAnotherSizeInUseIsNamedWithItsRemedy) {
  StartHost();
  const std::string arena = device_ + "/run/arena";
  // Longer than this library's: made by another version (one of ours cut
  // short is given its size back, below).
  const uintmax_t size = fs::file_size(arena) + 8192;
  fs::resize_file(arena, size);
  const Explained out = InitOn(device_);
  EXPECT_EQ(out.run.exitCode, 1);
  ASSERT_TRUE(out.call.is_object()) << out.run.out;
  EXPECT_EQ(out.call["status"], 4);
  EXPECT_NE(out.run.err.find("the device's shared arena " + arena + " has " + std::to_string(size) + " bytes"),
            std::string::npos)
      << out.run.err;
  EXPECT_EQ(out.run.err.find("longer than 99"), std::string::npos) << out.run.err;
  // The remedy it names.
  EXPECT_EQ(RunProgram({ORVIXCTL_PATH, "--device", device_, "device", "stop"}, {}, 30000).exitCode, 0);
  EXPECT_EQ(InitOn(device_).run.exitCode, 0);
}

// An arena cut short while an idle host is attached: the next caller's
// attach gives it its size back and works, and the host goes on.
TEST_F(DeviceTest, AnArenaCutShortInUseIsRestoredForTheNextCaller) {
  StartHost();
  const std::string arena = device_ + "/run/arena";
  const uintmax_t size = fs::file_size(arena);
  fs::resize_file(arena, 8192);
  const Explained out = InitOn(device_);
  EXPECT_EQ(out.run.exitCode, 0) << out.run.err;
  EXPECT_EQ(fs::file_size(arena), size);
  EXPECT_EQ(InitOn(device_).run.exitCode, 0);
  EXPECT_EQ(RunProgram({ORVIXCTL_PATH, "--device", device_, "device", "stop"}, {}, 30000).exitCode, 0);
}

TEST_F(DeviceTest, ADeviceOfAnotherUserIsNamedAsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the device to another user needs root";
  // Each of the files the library checks, given to another user in turn.
  for (const std::string part : {"", "/registry.reg", "/root", "/run"}) {
    SCOPED_TRACE(part);
    const std::string path = device_ + part;
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    const Explained out = InitOn(device_);
    EXPECT_EQ(out.run.exitCode, 1);
    ASSERT_TRUE(out.call.is_object()) << out.run.out;
    EXPECT_EQ(out.call["status"], 4);
    EXPECT_NE(out.run.err.find("the device is not trusted: " + path + " belongs to another user (uid 65534): refused"),
              std::string::npos)
        << out.run.err;
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  }
}

TEST_F(DeviceTest, AHostThatExitsAtOnceIsQuotedFromItsOutput) {
  WriteScript("on a silent\nthis is no statement\n");
  const Explained out = InitOn(device_, {{"ORVIX_HOST_SCRIPT", script_}});
  EXPECT_EQ(out.run.exitCode, 1);
  ASSERT_TRUE(out.call.is_object()) << out.run.out;
  EXPECT_EQ(out.call["status"], 1);
  EXPECT_NE(out.run.err.find("started and exited"), std::string::npos) << out.run.err;
  // The host's own message about the script, from the run folder.
  EXPECT_NE(out.run.err.find("line 2"), std::string::npos) << out.run.err;
  EXPECT_NE(out.run.err.find(device_ + "/run/orvix.exe.log"), std::string::npos) << out.run.err;
}

TEST_F(DeviceTest, AHostThatShowsNoWindowIsNamedWithItsProcess) {
  const std::string program = device_ + "/root/Program Files/Orvix/orvix.exe";
  WriteFile(program, "#!/bin/sh\necho 'waiting for nothing'\nsleep 60\n");
  const Explained out = InitOn(device_);
  EXPECT_EQ(out.run.exitCode, 1);
  EXPECT_NE(out.run.err.find("showed no window within 10 s"), std::string::npos) << out.run.err;
  EXPECT_NE(out.run.err.find("waiting for nothing"), std::string::npos) << out.run.err;
  // The process it names runs the program; it is ended here.
  const size_t at = out.run.err.find("(process ");
  ASSERT_NE(at, std::string::npos) << out.run.err;
  const long pid = std::stol(out.run.err.substr(at + 9));
  ASSERT_GT(pid, 1);
  EXPECT_TRUE(ProcessAlive(static_cast<ProcessId>(pid)));
  // The program was started in a session of its own: its group holds the
  // script and the sleep it runs, and both end here.
  const pid_t group = getpgid(static_cast<pid_t>(pid));
  if (group > 1 && group != getpgrp()) kill(-group, SIGKILL);
  EndProcess(static_cast<ProcessId>(pid), 1000);
}

// `device status` tells whether a host window is live and which process
// runs the device's program; `device stop` asks the host to leave and ends
// one that does not.
TEST_F(DeviceTest, DeviceStatusShowsTheHostAndDeviceStopEndsItEvenWhenItStays) {
  // The host answers nothing to the close, so it stays until it is ended.
  WriteScript("on R silent\n");
  const std::vector<std::string> status = {ORVIXCTL_PATH, "--json", "device", "status", device_};
  const RunResult before = RunProgram(status, {}, 10000);
  EXPECT_EQ(before.exitCode, 1) << before.out << before.err;
  const nlohmann::json idle = nlohmann::json::parse(before.out, nullptr, false);
  ASSERT_TRUE(idle.is_object()) << before.out;
  EXPECT_EQ(idle["window"], false);
  EXPECT_EQ(idle["pathExe"], "\\Program Files\\Orvix\\orvix.exe");
  EXPECT_TRUE(idle["processes"].empty());

  ASSERT_EQ(Ctl({"init"}).run.exitCode, 0);
  const RunResult live = RunProgram(status, {}, 10000);
  EXPECT_EQ(live.exitCode, 0) << live.out << live.err;
  const nlohmann::json running = nlohmann::json::parse(live.out, nullptr, false);
  ASSERT_TRUE(running.is_object()) << live.out;
  EXPECT_EQ(running["window"], true);
  ASSERT_EQ(running["processes"].size(), 1u) << live.out;
  const std::vector<ProcessId> logged = HostPids();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(running["processes"][0].get<int64_t>(), logged[0]);

  const RunResult stop = RunProgram({ORVIXCTL_PATH, "device", "stop", device_}, {}, 30000);
  EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
  EXPECT_NE(stop.out.find("OrvixPort_CloseOrvix() = 1007"), std::string::npos) << stop.out;
  EXPECT_NE(stop.out.find("ending process " + std::to_string(logged[0])), std::string::npos) << stop.out;
  EXPECT_FALSE(ProcessAlive(logged[0]));
  EXPECT_EQ(RunProgram(status, {}, 10000).exitCode, 1);

  const RunResult missing = RunProgram({ORVIXCTL_PATH, "device", "status", work_ + "/no-device"}, {}, 10000);
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_NE(missing.err.find("no device folder"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(work_ + "/no-device"));
}

// While OrvixPort_Init starts the host, a terminal is told what it waits
// for; Ctrl-C then says that the host it started keeps running.
TEST_F(DeviceTest, StartingTheHostSaysSoOnATerminalAndCtrlCSaysItKeepsRunning) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) gives the terminal";
  // On a terminal (script(1) runs orvixctl on a pseudo-terminal).
  const std::string command = std::string(ORVIXCTL_PATH) + " --device '" + device_ + "' init";
  const RunResult terminal = RunProgram({"/usr/bin/script", "-qefc", command, "/dev/null"}, CtlEnvironment(), 30000);
  EXPECT_EQ(terminal.exitCode, 0) << terminal.out << terminal.err;
  EXPECT_NE(terminal.out.find("orvixctl: starting the host … waiting for its window (about 5 s)"), std::string::npos)
      << terminal.out;
  // Not on a terminal, and not when the host already runs: no such line.
  const RunResult again = RunProgram({"/usr/bin/script", "-qefc", command, "/dev/null"}, CtlEnvironment(), 30000);
  EXPECT_EQ(again.out.find("starting the host"), std::string::npos) << again.out;
  ASSERT_EQ(RunProgram({ORVIXCTL_PATH, "device", "stop", device_}, {}, 30000).exitCode, 0);

  ChildProcess ctl;
  ASSERT_TRUE(ctl.Start({ORVIXCTL_PATH, "--device", device_, "init"}, CtlEnvironment(), work_ + "/ctl.out"));
  ASSERT_TRUE(WaitForLog("ready", 2, 10000)) << "the host was not started a second time";
  ctl.Signal(SIGINT);
  const std::optional<int> exit = ctl.Wait(5000);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(ctl.terminatingSignal(), SIGINT);
  std::ifstream in(work_ + "/ctl.out");
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("interrupted; a host that OrvixPort_Init started keeps running (orvixctl device stop ends it)"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("starting the host"), std::string::npos) << "no terminal, no feedback line: " << said;
}

// A host started by hand runs another program than the device's; it is
// found by the window socket it listens on.
TEST_F(DeviceTest, DeviceStatusAndStopFindAHostStartedByHand) {
  WriteScript("on R silent\n");
  StartHost();
  const RunResult live = RunProgram({ORVIXCTL_PATH, "--json", "device", "status", device_}, {}, 10000);
  EXPECT_EQ(live.exitCode, 0) << live.out << live.err;
  const nlohmann::json status = nlohmann::json::parse(live.out, nullptr, false);
  ASSERT_TRUE(status.is_object()) << live.out;
  ASSERT_EQ(status["processes"].size(), 1u) << live.out;
  EXPECT_EQ(status["processes"][0].get<int64_t>(), host_.pid());
  const RunResult stop = RunProgram({ORVIXCTL_PATH, "device", "stop", device_}, {}, 30000);
  EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
  EXPECT_NE(stop.out.find("ending process " + std::to_string(host_.pid())), std::string::npos) << stop.out;
  EXPECT_TRUE(host_.Wait(5000).has_value());
}

// A command's 12 says which of its causes it was: the host gone (its
// window with it) or a host that refused.
TEST_F(DeviceTest, ACommandsTwelveSaysWhetherTheHostHasGoneOrRefused) {
  WriteScript("on announce times 1 accept\non announce refuse\n");
  StartHost();
  const CtlOutcome refused = Ctl({"-k", "init", "exec", "1"});
  ASSERT_EQ(refused.calls.size(), 2u) << refused.run.out << refused.run.err;
  const nlohmann::json& refusedCall = refused.calls[1];
  EXPECT_EQ(refusedCall["status"], 12);
  EXPECT_EQ(refusedCall["meaning"], "the host window answered the announcement with 0: the host refused the request");

  // The host dies between two calls of one invocation: the batch is fed
  // through a pipe, the host killed between its lines.
  WriteScript("");
  host_.Stop();
  StartHost();
  // The host is killed once it has logged the handshake's reply.
  const std::string replies = "$(grep -c '\"event\":\"reply\"' '" + log_ + "')";
  const RunResult gone =
      RunProgram({"/bin/sh", "-c",
                  "before=" + replies + "; { echo init; while [ " + replies +
                      " -le $before ]; do sleep 0.05; done; kill -9 " + std::to_string(host_.pid()) +
                      "; sleep 0.3; echo 'exec 1'; } | '" + std::string(ORVIXCTL_PATH) + "' --json -k --device '" +
                      device_ + "' --batch -"},
                 CtlEnvironment(), 30000);
  const size_t second = gone.out.find('\n');
  ASSERT_NE(second, std::string::npos) << gone.out << gone.err;
  const nlohmann::json goneCall = nlohmann::json::parse(gone.out.substr(second + 1), nullptr, false);
  ASSERT_TRUE(goneCall.is_object()) << gone.out;
  EXPECT_EQ(goneCall["status"], 12);
  EXPECT_EQ(goneCall["meaning"],
            "the host window answered the announcement with 0: the host has gone (OrvixPort_Init starts it again)");
}

// Without calls, on a terminal, orvixctl prompts; a bad line and a failed
// call are reported and the session goes on with its connection.
TEST_F(DeviceTest, ThePromptGoesOnAfterABadLineAndAFailedCall) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) gives the terminal";
  WriteScript("on a times 1 reply \"B|7\\n\"\n");
  StartHost();
  const std::string command = std::string(ORVIXCTL_PATH) + " --device '" + device_ + "'";
  const RunResult run = RunProgram({"/usr/bin/script", "-qefc", command, "/dev/null"}, CtlEnvironment(), 30000,
                                   "coverage\nframble\ncoverage\nhelp goto\nquit\n");
  EXPECT_EQ(run.exitCode, 1) << run.out;  // a call failed
  const size_t prompt = run.out.find("orvixctl> ");
  const size_t failed = run.out.find("OrvixPort_Cobertura() = 7");
  const size_t bad = run.out.find("orvixctl: input line 2: \"framble\" is not a call");
  const size_t again = run.out.find("OrvixPort_Cobertura() = 0  success");
  const size_t help = run.out.find("usage: orvixctl goto LATITUDE LONGITUDE NAME");
  ASSERT_NE(prompt, std::string::npos) << run.out;
  ASSERT_NE(failed, std::string::npos) << run.out;
  ASSERT_NE(bad, std::string::npos) << run.out;
  ASSERT_NE(again, std::string::npos) << run.out;
  ASSERT_NE(help, std::string::npos) << run.out;
  EXPECT_LT(failed, bad);
  EXPECT_LT(bad, again);
  EXPECT_LT(again, help);
  // One connection: a single implicit Init for all of it.
  EXPECT_EQ(HostLog("request").size(), 3u);  // the handshake and the two coverage queries
}

}  // namespace
}  // namespace orvix::e2e
