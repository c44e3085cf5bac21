// sim: the printer simulator as a CUPS backend. CUPS starts it at the end of
// a queue's filter chain; it reads the job from standard input (or the file
// argument), plays the printer as the scenario named in the device URI says
// (PJL answers on the back channel, descriptor 3) and the backend (answers to
// the filters' side-channel requests on descriptor 4), and keeps the printer
// data it received.
#include <cups/backend.h>
#include <cups/cups.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "tools/printersim/simuri.h"
#include "tools/printersim/text.h"

namespace {

using printersim::Flush;
using printersim::ReadWhole;
using printersim::SetNonBlocking;

using printersim::kNever;

constexpr const char* kListing = "direct sim \"Unknown\" \"Tarsel printer simulator\"\n";

int gTermPipe[2] = {-1, -1};

void OnTerm(int) {
  int saved = errno;
  if (write(gTermPipe[1], "t", 1) < 0) {
    // The pipe is full: a termination is already noted.
  }
  errno = saved;
}

// The log: a file of its own (appended, so that the jobs of a queue follow
// one another), or standard error as DEBUG lines in the scheduler's log.
class Log {
 public:
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    file_ = std::fopen(path.c_str(), "ae");
    return file_ != nullptr;
  }
  void Line(std::int64_t ms, const std::string& text) {
    if (file_) {
      std::fprintf(file_, "%6lld %s\n", static_cast<long long>(ms), text.c_str());
      std::fflush(file_);
    } else {
      std::fprintf(stderr, "DEBUG: sim: %6lld %s\n", static_cast<long long>(ms), text.c_str());
    }
  }
  ~Log() {
    if (file_) std::fclose(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The back channel: descriptor 3 open for writing; the side channel: a
// socket on descriptor 4. Asked before anything else is opened.
bool BackChannelOpen() {
  int flags = fcntl(3, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

bool SideChannelOpen() {
  struct stat st {};
  return fstat(4, &st) == 0 && S_ISSOCK(st.st_mode);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: sim: %s\n", message.c_str());
  return CUPS_BACKEND_FAILED;
}

// Writes what the back channel takes now, a pipe buffer's worth at a time
// (atomic on a pipe); false when the filters' end is gone.
bool FlushBack(std::string* pending) {
  while (!pending->empty()) {
    pollfd p{3, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    std::size_t n = std::min<std::size_t>(pending->size(), PIPE_BUF);
    if (cupsBackChannelWrite(pending->data(), n, 1.0) < 0) return errno == EAGAIN || errno == EINTR;
    pending->erase(0, n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool backOpen = BackChannelOpen();
  int sideFd = SideChannelOpen() ? 4 : -1;
  // Listing for lpinfo -v: no arguments.
  if (argc == 1) {
    std::fputs(kListing, stdout);
    return CUPS_BACKEND_OK;
  }
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return CUPS_BACKEND_FAILED;
  }

  // CUPS gives the whole URI in DEVICE_URI and a sanitised one as argv[0].
  const char* uriText = std::getenv("DEVICE_URI");
  if (!uriText && std::strncmp(argv[0], "sim:", 4) == 0) uriText = argv[0];
  if (!uriText) return Fail("no DEVICE_URI");
  printersim::SimUri uri;
  std::string error;
  if (!printersim::ParseSimUri(uriText, &uri, &error))
    return Fail(std::string("bad device URI ") + uriText + ": " + error);

  printersim::Scenario scenario;
  if (!uri.scenario.empty()) {
    std::string text;
    if (!ReadWhole(uri.scenario, &text)) return Fail("cannot read scenario " + uri.scenario);
    if (!printersim::ParseScenario(text, &scenario, &error))
      return Fail(uri.scenario + ": " + error);
  }
  Log log;
  if (!log.Open(uri.log)) return Fail("cannot write " + uri.log + ": " + std::strerror(errno));
  std::FILE* save = nullptr;
  if (!uri.save.empty() && !(save = std::fopen(uri.save.c_str(), "wbe")))
    return Fail("cannot write " + uri.save + ": " + std::strerror(errno));
  int inFd = 0;
  if (argc == 7 && (inFd = open(argv[6], O_RDONLY | O_CLOEXEC)) < 0)
    return Fail(std::string("cannot read ") + argv[6] + ": " + std::strerror(errno));
  SetNonBlocking(inFd);

  if (pipe2(gTermPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return Fail(std::string("pipe: ") + std::strerror(errno));
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);

  if (sideFd >= 0) SetNonBlocking(sideFd);

  const std::int64_t start = MonotonicMs();
  auto now = [start] { return MonotonicMs() - start; };
  std::string command = "job " + std::string(argv[1]) + " for " + argv[2] + " on " + uriText;
  log.Line(0, "start " + command + " (backend, pid " + std::to_string(getpid()) + ")");
  for (const auto& [name, value] : scenario.env)
    log.Line(0, "env " + name + "=" + value + " not set: CUPS gives the filters their environment");
  if (!backOpen) log.Line(0, "no back channel (descriptor 3)");
  if (sideFd < 0) log.Line(0, "no side channel (descriptor 4)");

  printersim::Printer printer(std::move(scenario),
                              [&log](std::int64_t ms, const std::string& t) { log.Line(ms, t); });
  printer.Start(0);

  std::string backOut, sideOut;
  bool terminated = false;
  static char buf[65536];
  while (true) {
    const std::int64_t t = now();
    printer.Advance(t);
    for (int sig : printer.TakeSignals())
      log.Line(t, "signal " + printersim::SignalName(sig) + " not sent: no filter to signal");
    backOut += printer.TakeBackOutput();
    std::string answers = printer.TakeSideOutput();
    if (!answers.empty() && sideFd >= 0)
      log.Line(t, "sc-write " + std::to_string(answers.size()) + " bytes");
    sideOut += answers;
    if (!backOpen && !backOut.empty()) {
      log.Line(t, "no back channel; " + std::to_string(backOut.size()) + " bytes not delivered");
      backOut.clear();
    }
    if (sideFd < 0 && !sideOut.empty()) {
      log.Line(t, "no side channel; " + std::to_string(sideOut.size()) + " bytes not delivered");
      sideOut.clear();
    }
    if (backOpen && !FlushBack(&backOut)) {
      log.Line(t,
               "back channel closed; " + std::to_string(backOut.size()) + " bytes not delivered");
      backOut.clear();
      backOpen = false;
    }
    if (sideFd >= 0 && !Flush(sideFd, &sideOut)) {
      log.Line(t,
               "side channel closed; " + std::to_string(sideOut.size()) + " bytes not delivered");
      sideOut.clear();
      sideFd = -1;
    }
    // The job ends with its printer data; a terminated job at once.
    if (inFd < 0 || terminated) break;

    const std::uint64_t allowance = printer.ReadAllowance(t);
    std::vector<pollfd> fds{{gTermPipe[0], POLLIN, 0}};
    if (allowance > 0) fds.push_back({inFd, POLLIN, 0});
    if (sideFd >= 0)
      fds.push_back({sideFd, static_cast<short>(POLLIN | (sideOut.empty() ? 0 : POLLOUT)), 0});
    if (backOpen && !backOut.empty()) fds.push_back({3, POLLOUT, 0});
    std::int64_t wait = std::clamp<std::int64_t>(printer.NextDue(t) - t, 0, INT_MAX);
    if (poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR) {
      log.Line(now(), std::string("poll: ") + std::strerror(errno));
      break;
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == gTermPipe[0]) {
        terminated = true;
        log.Line(now(), "terminated (SIGTERM)");
      } else if (p.fd == inFd) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, allowance));
        ssize_t n = read(inFd, buf, want);
        if (n > 0) {
          if (save) std::fwrite(buf, 1, static_cast<std::size_t>(n), save);
          printer.OnPrinterData(now(), std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          log.Line(now(), "end of printer data");
          if (inFd != 0) close(inFd);
          inFd = -1;
        }
      } else if (p.fd == sideFd && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = read(sideFd, buf, sizeof buf);
        if (n > 0) {
          printer.OnSideData(now(), std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          log.Line(now(), "side channel closed by the filters");
          sideFd = -1;
        }
      }
    }
  }

  if (printer.pendingCount() > 0)
    log.Line(now(), "never sent: " + std::to_string(printer.pendingCount()) +
                        " scheduled answers or entries");
  log.Line(now(), "received " + std::to_string(printer.received()) + " bytes");
  if (save && std::fclose(save) != 0) return Fail("cannot write " + uri.save);
  std::fprintf(stderr, "DEBUG: sim: received %llu bytes\n",
               static_cast<unsigned long long>(printer.received()));
  return CUPS_BACKEND_OK;
}
