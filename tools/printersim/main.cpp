// printersim: runs a CUPS filter the way the scheduler does and plays the
// printer and the backend behind it, as a scenario file says.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/printersim/fileio.h"
#include "tools/printersim/printer.h"
#include "tools/printersim/scenario.h"
#include "tools/printersim/text.h"

extern char** environ;

namespace {

using printersim::Flush;
using printersim::ReadWhole;
using printersim::SetNonBlocking;

using printersim::kNever;

// Usage prints this after each command-line error; --help prints it alone on standard output.
constexpr const char* kUsage =
    "Usage: printersim [options] SCENARIO -- FILTER [ARGS...]\n"
    "Runs FILTER with ARGS as CUPS runs a filter (environment passed on, standard\n"
    "input passed on, the back channel on descriptor 3, the side channel on\n"
    "descriptor 4, no other descriptor) and plays the printer and the backend as\n"
    "SCENARIO says (tools/printersim/README.md describes the file).\n"
    "\n"
    "  --save FILE          keep the printer data received in FILE\n"
    "  --log FILE           write the log there (default: standard error)\n"
    "  --input FILE         the filter's standard input (default: ours)\n"
    "  --timeout SECONDS    kill the filter (SIGKILL) after this long; 0 never\n"
    "                       (default 300)\n"
    "  --back-channel KIND  descriptor 3: pipe (non-blocking, the default),\n"
    "                       blocking-pipe, closed, or file:PATH (read from PATH)\n"
    "  --side-channel KIND  descriptor 4: socket (non-blocking, the default),\n"
    "                       blocking-socket, closed, or file:PATH (opened for\n"
    "                       reading and writing, created when missing)\n"
    "  --argv0 NAME         the filter's argv[0] (default: FILTER as given)\n"
    "  -h, --help           show this text\n"
    "\n"
    "Exit status: the filter's, 128 + the signal number when a signal ended it,\n"
    "127 when it could not be started, 125 on a bad command line or scenario.\n";

// This is printersim's own failure status, kept apart from the filter's status and from the 127
// the child uses when exec fails.
constexpr int kOwnFailure = 125;

// This is a self-pipe. OnChild writes a byte to the write end so that polling the read end wakes
// the loop. Both ends are non-blocking, so the handler never blocks and the drain loop ends once
// the pipe is empty.
int gChildPipe[2] = {-1, -1};

// This is the SIGCHLD handler. It only writes to the self-pipe and restores errno, so the
// interrupted code never sees the write's error.
void OnChild(int) {
  int saved = errno;
  if (write(gChildPipe[1], "c", 1) < 0) {
    // Nothing to do: the main loop also polls for the child.
  }
  errno = saved;
}

struct Options {
  std::string save, log, input, backChannel = "pipe", sideChannel = "socket", argv0;
  long timeoutSeconds = 300;
  std::string scenario;
  std::vector<std::string> filter;
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "printersim: %s\n%s", message.c_str(), kUsage);
  return kOwnFailure;
}

// Each line starts with the milliseconds since start, right-aligned in six columns. Every line is
// flushed at once, so the log is complete up to the moment this process dies.
class LogFile {
 public:
  // An empty path means standard error, which the destructor never closes. The "e" mode flag opens
  // the file close-on-exec, so the filter does not inherit it.
  bool Open(const std::string& path) {
    if (path.empty()) {
      file_ = stderr;
      return true;
    }
    file_ = std::fopen(path.c_str(), "we");
    return file_ != nullptr;
  }
  void Line(std::int64_t ms, const std::string& text) {
    std::fprintf(file_, "%6lld %s\n", static_cast<long long>(ms), text.c_str());
    std::fflush(file_);
  }
  ~LogFile() {
    if (file_ && file_ != stderr) std::fclose(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // This uses the monotonic clock, so wall-clock changes do not move it. main subtracts its start
  // time, so logged times count from zero.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The descriptor the filter gets on 3 or 4 and the one we keep: -1 for none.
struct Channel {
  int child = -1;
  int ours = -1;
};

// With "pipe" both ends are non-blocking. With "blocking-pipe" only our write end is, so the
// filter's reads on 3 wait for data. "file:PATH" gives the filter a read-only descriptor and keeps
// nothing for us, and "closed" leaves both descriptors at -1.
bool OpenBackChannel(const std::string& kind, Channel* c, std::string* error) {
  int fds[2];
  if (kind == "pipe" || kind == "blocking-pipe") {
    if (pipe2(fds, O_CLOEXEC | (kind == "pipe" ? O_NONBLOCK : 0)) != 0 || !SetNonBlocking(fds[1])) {
      *error = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    *c = {fds[0], fds[1]};
  } else if (kind.rfind("file:", 0) == 0) {
    c->child = open(kind.c_str() + 5, O_RDONLY | O_CLOEXEC);
    if (c->child < 0) {
      *error = kind.substr(5) + ": " + std::strerror(errno);
      return false;
    }
  } else if (kind != "closed") {
    *error = "unknown --back-channel " + kind;
    return false;
  }
  return true;
}

// A Unix stream socket pair is used here: fds[0] stays with us and fds[1] goes to the filter. Our
// end is always non-blocking, and the filter's end is non-blocking only for "socket".
bool OpenSideChannel(const std::string& kind, Channel* c, std::string* error) {
  int fds[2];
  if (kind == "socket" || kind == "blocking-socket") {
    int type = SOCK_STREAM | SOCK_CLOEXEC | (kind == "socket" ? SOCK_NONBLOCK : 0);
    if (socketpair(AF_UNIX, type, 0, fds) != 0 || !SetNonBlocking(fds[0])) {
      *error = std::string("socketpair: ") + std::strerror(errno);
      return false;
    }
    *c = {fds[1], fds[0]};
  } else if (kind.rfind("file:", 0) == 0) {
    c->child = open(kind.c_str() + 5, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (c->child < 0) {
      *error = kind.substr(5) + ": " + std::strerror(errno);
      return false;
    }
  } else if (kind != "closed") {
    *error = "unknown --side-channel " + kind;
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o, int* exitCode) {
  static const option kLong[] = {
      {"save", required_argument, nullptr, 's'},
      {"log", required_argument, nullptr, 'l'},
      {"input", required_argument, nullptr, 'i'},
      {"timeout", required_argument, nullptr, 't'},
      {"back-channel", required_argument, nullptr, 'b'},
      {"side-channel", required_argument, nullptr, 'c'},
      {"argv0", required_argument, nullptr, 'a'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  // The leading "+" stops parsing at the first non-option. This leaves optind at SCENARIO, so the
  // filter's own options after "--" are never taken for ours.
  while ((c = getopt_long(argc, argv, "+h", kLong, nullptr)) != -1) {
    switch (c) {
      case 's':
        o->save = optarg;
        break;
      case 'l':
        o->log = optarg;
        break;
      case 'i':
        o->input = optarg;
        break;
      case 't': {
        std::int64_t seconds = 0;
        if (!printersim::ParseInt(optarg, &seconds) || seconds < 0) {
          *exitCode = Usage("--timeout needs whole seconds");
          return false;
        }
        o->timeoutSeconds = static_cast<long>(seconds);
        break;
      }
      case 'b':
        o->backChannel = optarg;
        break;
      case 'c':
        o->sideChannel = optarg;
        break;
      case 'a':
        o->argv0 = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        *exitCode = 0;
        return false;
      default:
        *exitCode = Usage("unknown option");
        return false;
    }
  }
  // At least SCENARIO, the literal "--" and FILTER must remain, in that order.
  if (argc - optind < 3 || std::strcmp(argv[optind + 1], "--") != 0) {
    *exitCode = Usage("expected SCENARIO -- FILTER [ARGS...]");
    return false;
  }
  o->scenario = argv[optind];
  for (int i = optind + 2; i < argc; ++i) o->filter.push_back(argv[i]);
  return true;
}

int ExitCodeOf(int status) {
  // For example, a filter ended by the timeout's SIGKILL (signal 9) yields 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, &o, &exitCode)) return exitCode;

  std::string text, error;
  // A missing or malformed scenario fails before anything is opened or forked.
  if (!ReadWhole(o.scenario, &text)) return Usage("cannot read " + o.scenario);
  printersim::Scenario scenario;
  if (!printersim::ParseScenario(text, &scenario, &error)) return Usage(o.scenario + ": " + error);

  LogFile log;
  if (!log.Open(o.log)) return Usage("cannot write " + o.log);
  std::FILE* save = nullptr;
  if (!o.save.empty() && !(save = std::fopen(o.save.c_str(), "wbe")))
    return Usage("cannot write " + o.save);
  int inputFd = -1;
  if (!o.input.empty() && (inputFd = open(o.input.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
    return Usage("cannot read " + o.input);

  Channel back, side;
  if (!OpenBackChannel(o.backChannel, &back, &error) ||
      !OpenSideChannel(o.sideChannel, &side, &error))
    return Usage(error);
  // outPipe carries the filter's standard output, which is the printer data. Only our read end is
  // non-blocking, so the filter's writes block while the printer is not reading.
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || !SetNonBlocking(outPipe[0]) ||
      pipe2(gChildPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return Usage(std::string("pipe: ") + std::strerror(errno));

  // The environment: ours, and the scenario's variables where ours has none.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  // scenarioEnv keeps only the added entries, for the env lines logged after the start line.
  std::vector<std::string> scenarioEnv;
  for (const auto& [name, value] : scenario.env) {
    if (std::getenv(name.c_str())) continue;
    envStrings.push_back(name + "=" + value);
    scenarioEnv.push_back(name + "=" + value);
  }
  // envp and args point into envStrings and argStrings, so those vectors must not change
  // afterwards.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = o.filter;
  // This changes only the argv[0] the filter sees; execvpe still searches PATH for o.filter[0].
  if (!o.argv0.empty()) argStrings[0] = o.argv0;
  std::vector<char*> args;
  for (auto& s : argStrings) args.push_back(s.data());
  args.push_back(nullptr);

  // With SIGPIPE ignored, a write to a closed channel fails with EPIPE instead of killing
  // printersim. Flush then reports the channel as gone.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnChild;
  // SA_RESTART keeps each SIGCHLD from failing blocking calls with EINTR. SA_NOCLDSTOP avoids
  // wakeups when the child merely stops.
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);

  const std::int64_t start = MonotonicMs();
  auto now = [start] { return MonotonicMs() - start; };
  pid_t pid = fork();
  if (pid < 0) return Usage(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // Ignored signals and the signal mask survive exec, so defaults are restored here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    // Above the descriptors the filter gets, so the dup2 calls cannot clash.
    int in = inputFd >= 0 ? fcntl(inputFd, F_DUPFD, 10) : -1;
    int out = fcntl(outPipe[1], F_DUPFD, 10);
    int b = back.child >= 0 ? fcntl(back.child, F_DUPFD, 10) : -1;
    int s = side.child >= 0 ? fcntl(side.child, F_DUPFD, 10) : -1;
    // Without --input, descriptor 0 stays as inherited; descriptor 2 is always our standard error.
    if (in >= 0) dup2(in, 0);
    dup2(out, 1);
    if (b >= 0) {
      dup2(b, 3);
    } else {
      close(3);
    }
    if (s >= 0) {
      dup2(s, 4);
    } else {
      close(4);
    }
    // This also closes the copies made at 10 and above.
    close_range(5, ~0U, 0);
    execvpe(o.filter[0].c_str(), args.data(), envp.data());
    std::fprintf(stderr, "printersim: cannot run %s: %s\n", o.filter[0].c_str(),
                 std::strerror(errno));
    _exit(127);
  }
  // Once our copy of the write end is gone, the read end reports end of file when the filter's
  // copies close.
  close(outPipe[1]);
  if (inputFd >= 0) close(inputFd);
  if (back.child >= 0) close(back.child);
  if (side.child >= 0) close(side.child);

  std::string command;
  for (const std::string& a : o.filter) {
    // For the log, empty arguments and arguments with blanks, quotes or backslashes are escaped
    // and quoted.
    bool plain = !a.empty() && a.find_first_of(" \t\"\\") == std::string::npos;
    command += (command.empty() ? "" : " ") + (plain ? a : "\"" + printersim::Escape(a) + "\"");
  }
  log.Line(0, "start " + command + " (pid " + std::to_string(pid) + ")");
  for (const std::string& e : scenarioEnv) log.Line(0, "env " + e + " (scenario)");

  printersim::Printer printer(std::move(scenario),
                              [&log](std::int64_t ms, const std::string& t) { log.Line(ms, t); });
  // This fires everything due at time 0 before the first poll.
  printer.Start(0);

  int outFd = outPipe[0];
  int backFd = back.ours, sideFd = side.ours;
  std::string backOut, sideOut;
  bool exited = false;
  int status = 0;
  // A zero timeout uses kNever, so the deadline checks never trip; --timeout 300 gives 300000 ms.
  const std::int64_t deadline = o.timeoutSeconds > 0 ? o.timeoutSeconds * 1000 : kNever;
  bool killed = false;
  static char buf[65536];

  // This drops the queued bytes and closes the descriptor. Later output for that channel is then
  // logged as undelivered at the loop's top.
  auto channelGone = [&](int* fd, std::string* pending, const char* name) {
    log.Line(now(), std::string(name) + " channel closed by the filter; " +
                        std::to_string(pending->size()) + " bytes not delivered");
    pending->clear();
    close(*fd);
    *fd = -1;
  };

  while (true) {
    const std::int64_t t = now();
    printer.Advance(t);
    // Scenario signals reach the filter only while it is unreaped, since after reaping its pid may
    // be reused.
    for (int sig : printer.TakeSignals())
      if (!exited) kill(pid, sig);
    backOut += printer.TakeBackOutput();
    std::string answers = printer.TakeSideOutput();
    if (!answers.empty()) {
      if (sideFd >= 0) log.Line(t, "sc-write " + std::to_string(answers.size()) + " bytes");
      sideOut += answers;
    }
    if (backFd < 0 && !backOut.empty()) {
      log.Line(t, "no back channel; " + std::to_string(backOut.size()) + " bytes not delivered");
      backOut.clear();
    }
    if (sideFd < 0 && !sideOut.empty()) {
      log.Line(t, "no side channel; " + std::to_string(sideOut.size()) + " bytes not delivered");
      sideOut.clear();
    }
    // Whatever does not fit now waits for POLLOUT on a later pass.
    if (backFd >= 0 && !Flush(backFd, &backOut)) channelGone(&backFd, &backOut, "back");
    if (sideFd >= 0 && !Flush(sideFd, &sideOut)) channelGone(&sideFd, &sideOut, "side");

    // Reaping is checked on every pass, because the self-pipe only wakes poll.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      log.Line(t, WIFEXITED(status)
                      ? "exit " + std::to_string(WEXITSTATUS(status))
                      : "killed by signal " + printersim::SignalName(WTERMSIG(status)));
    }
    if (!exited && t >= deadline && !killed) {
      log.Line(t, "timeout: killing the filter");
      kill(pid, SIGKILL);
      killed = true;
    }
    // allowance is how many bytes the printer takes now; it is 0 while stalled.
    const std::uint64_t allowance = printer.ReadAllowance(t);
    // After the filter ended, what it wrote is read unless the printer
    // stalls for good; a stall with an end is waited out.
    if (exited && (outFd < 0 || printer.StalledForever() || t >= deadline)) break;

    std::vector<pollfd> fds;
    if (!exited) fds.push_back({gChildPipe[0], POLLIN, 0});
    // While stalled, the printer data stays in the pipe, so the filter eventually blocks.
    if (outFd >= 0 && allowance > 0) fds.push_back({outFd, POLLIN, 0});
    if (sideFd >= 0)
      fds.push_back({sideFd, static_cast<short>(POLLIN | (sideOut.empty() ? 0 : POLLOUT)), 0});
    if (backFd >= 0 && !backOut.empty()) fds.push_back({backFd, POLLOUT, 0});
    // The loop sleeps until the printer's next event or the deadline. The clamp turns a time
    // already past into 0 and keeps the value in poll's int range.
    std::int64_t wait = std::min(printer.NextDue(t), deadline) - t;
    // After exit, with the printer accepting data, poll only checks what is readable now.
    if (exited && allowance > 0) wait = 0;
    wait = std::clamp<std::int64_t>(wait, 0, INT_MAX);
    int ready = poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) {
      log.Line(now(), std::string("poll: ") + std::strerror(errno));
      break;
    }
    bool outReady = false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == gChildPipe[0]) {
        // The non-blocking pipe ends this drain with EAGAIN.
        while (read(gChildPipe[0], buf, sizeof buf) > 0) {
        }
      } else if (p.fd == outFd) {
        outReady = true;
        // At most allowance bytes are read, so a byte trigger sees its exact count. For example,
        // with 100 received and a trigger at 150, want is 50.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, allowance));
        ssize_t n = read(outFd, buf, want);
        if (n > 0) {
          if (save) std::fwrite(buf, 1, static_cast<std::size_t>(n), save);
          printer.OnPrinterData(now(), std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          log.Line(now(), "end of printer data");
          close(outFd);
          outFd = -1;
        }
      } else if (p.fd == sideFd) {
        // POLLHUP and POLLERR also lead to a read, so a hung-up socket is seen and closed.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t n = read(sideFd, buf, sizeof buf);
          if (n > 0) {
            printer.OnSideData(now(), std::string_view(buf, static_cast<std::size_t>(n)));
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            channelGone(&sideFd, &sideOut, "side");
          }
        }
      }
      // The back channel's POLLOUT needs nothing here: the loop's top writes.
    }
    // A zero-timeout poll after exit found nothing to read, so the loop ends.
    if (exited && allowance > 0 && !outReady) break;
  }

  // This is reached when poll fails while the filter still runs; the wait has no timeout.
  if (!exited) {
    waitpid(pid, &status, 0);
    log.Line(now(), "exit " + std::to_string(ExitCodeOf(status)));
  }
  int unread = 0;
  // FIONREAD counts the bytes still sitting in the pipe.
  if (outFd >= 0 && ioctl(outFd, FIONREAD, &unread) == 0 && unread > 0)
    log.Line(now(), "printer data not read: " + std::to_string(unread) + " bytes");
  if (backFd >= 0 && ioctl(backFd, FIONREAD, &unread) == 0 && unread > 0)
    log.Line(now(), "back channel bytes the filter did not read: " + std::to_string(unread));
  if (printer.pendingCount() > 0)
    log.Line(now(), "never sent: " + std::to_string(printer.pendingCount()) +
                        " scheduled answers or entries");
  log.Line(now(), "received " + std::to_string(printer.received()) + " bytes");
  // fclose flushes the buffer, so a write error can first show here; it replaces the filter's
  // status.
  if (save && std::fclose(save) != 0) {
    std::fprintf(stderr, "printersim: cannot write %s\n", o.save.c_str());
    return kOwnFailure;
  }
  return ExitCodeOf(status);
}
