// The simulator as a CUPS backend (sim): its command line as CUPS uses it,
// its device URI, and a job through it with a stand-in filter (simpeer)
// joined to it as the scheduler joins a filter chain and its backend: the
// filter's standard output is the backend's standard input, the back
// channel a pipe from the backend's descriptor 3 to the filter's, the side
// channel a socket pair on descriptor 4 of both.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tools/printersim/simuri.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TempFile;

// Substring check; the tests match parts of outputs and logs rather than whole texts.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Execs `argv` with `env` and the descriptors given (-1: closed).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
            int out, int err, int fd3, int fd4) {
  // The parent gets the child's pid back at once, and a failed fork (-1) also returns here. Only
  // the child (pid 0) goes on to rewire its descriptors and exec.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Above 4 first, so that the dup2 calls cannot clash.
  int fds[5] = {in, out, err, fd3, fd4};
  // Without these copies, a source that is itself 0 to 4 could be overwritten. For example, if
  // `out` were 0, dup2(in, 0) would clobber it before slot 1 is filled. The copies at 10 and above
  // start without close-on-exec, and dup2 also leaves its targets without it, so the slots survive
  // execve even though the test's pipes are O_CLOEXEC.
  for (int& fd : fds)
    if (fd >= 0) fd = fcntl(fd, F_DUPFD, 10);
  for (int target = 0; target < 5; ++target) {
    if (fds[target] >= 0) {
      dup2(fds[target], target);
    } else {
      // A slot given as -1 is closed, so the child never inherits the test's own descriptor there.
      close(target);
    }
  }
  // Closes everything from 5 upward, including the copies at 10 and above, so the program sees
  // only descriptors 0 to 4.
  close_range(5, ~0U, 0);
  // execve needs non-const char*, so the strings are copied; the copies live until execve replaces
  // the process.
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> args, envp;
  for (auto& s : a) args.push_back(s.data());
  for (auto& s : e) envp.push_back(s.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  // execve does no PATH search, so argv's first element must be the program's path.
  execve(args[0], args.data(), envp.data());
  // Reached only when execve fails; 127 is the usual code for a program that could not be run.
  _exit(127);
}

// Polls every 10 ms until the child ends or `seconds` pass. On timeout the child is killed and
// reaped, and -1 is returned. Otherwise the result is the exit status, or 128 plus the signal
// number, e.g. 143 for SIGTERM (15).
int Wait(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that it does not linger as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Used both as RunProgram's program and as argv[0] for Spawn, where execve takes it as the path.
const std::string kSim = testsupport::BinPath("sim");

// An empty URI leaves DEVICE_URI unset, which is the form the device listing below needs.
testsupport::RunResult RunSim(const std::vector<std::string>& args, const std::string& uri) {
  testsupport::RunOptions run;
  run.program = kSim;
  run.args = args;
  if (!uri.empty()) run.env = {{"DEVICE_URI", uri}};
  run.channels = false;
  run.timeoutSeconds = 20;
  return testsupport::RunProgram(run);
}

}  // namespace

TEST(SimBackend, CommandLineAsCupsUsesIt) {
  // Without arguments it lists its device, as cups-deviced asks.
  testsupport::RunResult list = RunSim({}, "");
  EXPECT_EQ(list.exitStatus, 0);
  EXPECT_EQ(list.out, "direct sim \"Unknown\" \"Tarsel printer simulator\"\n");

  // Three arguments are neither the listing form (none) nor a job (five or six), so the backend
  // exits 1.
  testsupport::RunResult few = RunSim({"1", "alice", "title"}, "sim:");
  EXPECT_EQ(few.exitStatus, 1);
  EXPECT_TRUE(Has(few.err, "Usage: ")) << few.err;

  // A job in the file argument, no channels, the default printer.
  const std::string dir = TempDir();
  // The job is 40 bytes: two 9-byte UEL sequences, "@PJL\n" (5 bytes) and "@PJL INFO STATUS\n" (17
  // bytes). That total is what the "received 40 bytes" log line checks.
  const std::string job = TempFile("\x1b%-12345X@PJL\n@PJL INFO STATUS\n\x1b%-12345X");
  // The six arguments are job id, user, title, copies, options and the job file. Save and log
  // paths are absolute, because a relative save path is refused (see the loop below).
  testsupport::RunResult file = RunSim({"7", "alice", "title", "1", "", job},
                                       "sim:?save=" + dir + "/job.prn&log=" + dir + "/sim.log");
  EXPECT_EQ(file.exitStatus, 0) << file.err;
  EXPECT_EQ(ReadFile(dir + "/job.prn"), ReadFile(job));
  const std::string log = ReadFile(dir + "/sim.log");
  EXPECT_TRUE(Has(log, "start job 7 for alice")) << log;
  EXPECT_TRUE(Has(log, "no back channel; ")) << log;
  EXPECT_TRUE(Has(log, "received 40 bytes")) << log;

  // Faults of the URI or the scenario fail the job with an error line.
  for (const std::string& uri :
       {std::string("sim:") + dir + "/missing.scn", std::string("sim:?save=relative.prn"),
        std::string("sim:?colour=red"), std::string("sim:?save=%2")}) {
    // Each URI has one fault: a scenario file that does not exist, a relative save path, a query
    // key the backend does not take, or a truncated percent escape.
    testsupport::RunResult bad = RunSim({"1", "alice", "title", "1", "", job}, uri);
    EXPECT_EQ(bad.exitStatus, 1) << uri;
    EXPECT_TRUE(Has(bad.err, "ERROR: sim: ")) << uri << ": " << bad.err;
  }
}

TEST(SimBackend, DeviceUri) {
  // `want` lists host, scenario, save and log in the order the checks below compare them.
  struct Case {
    std::string uri;
    bool ok;
    printersim::SimUri want;
  } cases[] = {
      {"sim:", true, {}},
      {"sim:/", true, {}},
      {"sim:/a/b.scn", true, {"", "/a/b.scn", "", ""}},
      {"sim:///a/b.scn?save=/o/j.prn&log=/o/s.log", true, {"", "/a/b.scn", "/o/j.prn", "/o/s.log"}},
      {"sim://Selda._riousbprint._tcp.local/a/b%20c.scn?log=/o/s%26t.log",
       true,
       {"Selda._riousbprint._tcp.local", "/a/b c.scn", "", "/o/s&t.log"}},
      {"sim://host", true, {"host", "", "", ""}},
      {"usb://Tarsel/Selda", false, {}},
      {"sim:a/b.scn", false, {}},
      {"sim:?save", false, {}},
      {"sim:?save=/x%00y", false, {}},
      {"sim:?save=/x%zz", false, {}},
  };
  // On failure the fields are not compared, so whatever ParseSimUri leaves in `got` then does not
  // matter. The cases show %20 and %26 decoded in both path and query. They also show that %00, a
  // bad hex pair, a key without '=', a relative path and another scheme are refused.
  for (const Case& c : cases) {
    printersim::SimUri got;
    std::string error;
    EXPECT_EQ(printersim::ParseSimUri(c.uri, &got, &error), c.ok) << c.uri << ": " << error;
    if (!c.ok) continue;
    EXPECT_EQ(got.host, c.want.host) << c.uri;
    EXPECT_EQ(got.scenario, c.want.scenario) << c.uri;
    EXPECT_EQ(got.save, c.want.save) << c.uri;
    EXPECT_EQ(got.log, c.want.log) << c.uri;
  }
}

TEST(SimBackend, AnswersAFilterOverBothChannels) {
  const std::string dir = TempDir();
  const std::string scenario =
      TempFile("bidi 1\nstatus 40021 \"COVER OPEN\"\nsnmp 1.3.6.1.2.1.1.5.0 \"Selda\"\n", ".scn");
  int data[2], back[2], side[2];
  // The parent's ends are close-on-exec so that neither child inherits the other's ends. Spawn's
  // dup2 gives each child only the slots it needs.
  ASSERT_EQ(pipe2(data, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(back, O_CLOEXEC), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, side), 0);
  const std::string uri = "sim://Selda._riousbprint._tcp.local" + scenario + "?save=" + dir +
                          "/job.prn&log=" + dir + "/sim.log";
  // execve replaces the whole environment, so PATH has to be set here for both children.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DEVICE_URI=" + uri};
  // Each child's stderr goes to its own file, so the peer's report and the backend's DEBUG lines
  // can be read after both have exited.
  int filterErr = open((dir + "/filter.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int simErr = open((dir + "/sim.err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);

  // The escapes are backslash text that the peer expands before writing. The saved job must equal
  // the raw bytes checked further down.
  const std::string job = "\\e%-12345X@PJL\\n@PJL INFO STATUS\\n\\e%-12345X";
  pid_t filter = Spawn({SIMPEER_PATH, "bidi", "2", "write", job, "back", "1000", "snmp",
                        "1.3.6.1.2.1.1.5.0", "2", "exit", "0"},
                       env, -1, data[1], filterErr, back[0], side[0]);
  // With five arguments and no file, the backend reads the job from data[0] on its stdin; its
  // stdout is closed.
  pid_t backend =
      Spawn({kSim, "12", "alice", "title", "1", ""}, env, data[0], -1, simErr, back[1], side[1]);
  // The parent must drop every end after forking. Otherwise its open copies would keep the
  // backend's stdin and channels from reaching end of file when the peer exits.
  for (int fd : {data[0], data[1], back[0], back[1], side[0], side[1], filterErr, simErr})
    close(fd);

  EXPECT_EQ(Wait(filter, 20), 0);
  EXPECT_EQ(Wait(backend, 20), 0) << ReadFile(dir + "/sim.err");
  const std::string peer = ReadFile(dir + "/filter.err");
  // The bidi answer is OK with one byte 0x01, from the scenario's "bidi 1".
  EXPECT_TRUE(Has(peer, "bidi OK 1 \"\\x01\"")) << peer;
  // The reply echoes INFO STATUS, then gives CODE and DISPLAY from the scenario's status and
  // ONLINE=FALSE for this code. Each line ends in CR LF and the reply ends in a form feed.
  EXPECT_TRUE(Has(peer,
                  "back \"@PJL INFO STATUS\\r\\nCODE=40021\\r\\nDISPLAY=\\\"COVER "
                  "OPEN\\\"\\r\\nONLINE=FALSE\\r\\n\\f\""))
      << peer;
  EXPECT_TRUE(Has(peer, "snmp OK \"Selda\"")) << peer;
  EXPECT_EQ(ReadFile(dir + "/job.prn"), "\x1b%-12345X@PJL\n@PJL INFO STATUS\n\x1b%-12345X");
  const std::string log = ReadFile(dir + "/sim.log");
  EXPECT_TRUE(Has(log, "sc-request GET_BIDI")) << log;
  // "end of printer data" shows the backend saw its stdin close once the peer exited.
  EXPECT_TRUE(Has(log, "end of printer data")) << log;
  EXPECT_TRUE(Has(ReadFile(dir + "/sim.err"), "DEBUG: sim: received 40 bytes"));
}
