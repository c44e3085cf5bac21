/*
 * Test helpers that start a built program as a child process and drive it from one poll loop in
 * the parent. The child's standard streams are on pipes, with an optional back-channel pipe on
 * descriptor 3 and side-channel socket on descriptor 4. The loop feeds input, collects output,
 * sends signals on cue, and reports exit status, peak memory and wall time. Because nothing
 * blocks, a child stuck on a full pipe cannot hang the test. The temporary file and folder helpers
 * share one list of paths that an exit handler removes.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// The exit handler is registered after the static vector is constructed, so at normal exit the
// handler runs before the vector is destroyed. remove_all takes an error_code, so a path that is
// already gone is skipped instead of throwing.
std::vector<std::string>& TempPaths() {
  static std::vector<std::string> paths;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] {
      std::error_code ec;
      for (const auto& p : TempPaths()) std::filesystem::remove_all(p, ec);
    });
  }
  return paths;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Seeks to 0 because the writer left the offset at the end. It reads until read returns 0, and a
// -1 from read simply ends the result early.
std::string ReadFromStart(int fd) {
  std::string bytes;
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  return bytes;
}

std::string BinPath(const std::string& name) {
  return std::string(TARSEL_BIN_DIR) + "/" + name;
}

std::string FixturePath(const std::string& name) {
  return std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// mkstemps keeps the last suffix.size() characters after the X's, so ".pcl" gives a path like
// /tmp/tarsel-test-Ab12Cd.pcl. The write loop handles partial writes and treats a zero return as
// failure so it cannot spin.
std::string TempFile(const std::string& contents, const std::string& suffix) {
  std::string templ = "/tmp/tarsel-test-XXXXXX" + suffix;
  std::vector<char> path(templ.begin(), templ.end());
  path.push_back('\0');
  int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  TempPaths().push_back(path.data());
  return path.data();
}

std::string TempDir() {
  char templ[] = "/tmp/tarsel-dir-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  TempPaths().push_back(templ);
  return templ;
}

std::vector<std::string> FilterArgs(const std::string& options, const std::string& user,
                                    const std::string& title) {
  return {"1", user, title, "1", options};
}

RunResult RunProgram(const RunOptions& run) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "LANG=C"};
  for (const auto& [k, v] : run.env) envStrings.push_back(k + "=" + v);
  // A sanitizer build's options reach the programs it runs.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value && !run.env.count(name)) envStrings.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {run.program};
  argStrings.insert(argStrings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The other ends of the back and side channels stay with the runner.
  int backPipe[2] = {-1, -1};
  int sidePair[2] = {-1, -1};
  // Both channels are made before fork so the child inherits the pipe's read end and one socket
  // end.
  if (run.channels && (pipe(backPipe) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, sidePair) != 0))
    throw std::runtime_error("channels failed");

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Above the descriptors the child gets, so the dup2 calls cannot clash.
    int in = fcntl(inPipe[0], F_DUPFD, 10), out = fcntl(outPipe[1], F_DUPFD, 10),
        err = fcntl(errPipe[1], F_DUPFD, 10);
    int back = run.channels ? fcntl(backPipe[0], F_DUPFD, 10) : -1;
    int side = run.channels ? fcntl(sidePair[1], F_DUPFD, 10) : -1;
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (run.channels) {
      dup2(back, 3);
      dup2(side, 4);
    }
    // Nothing else the test process holds reaches the program.
    close_range(run.channels ? 5 : 3, ~0U, 0);
    if (run.closeStdout) close(1);
    // The parent sets SIGPIPE to ignored and never restores it, and an ignored disposition
    // survives execve. The child therefore resets it, so a write to a closed reader ends the
    // program as usual.
    signal(SIGPIPE, SIG_DFL);
    execve(run.program.c_str(), argv.data(), envp.data());
    // Reached only if execve fails. _exit skips atexit handlers, so the child does not delete the
    // test's temporary paths.
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (run.channels) {
    close(backPipe[0]);
    close(sidePair[1]);
  }
  if (run.stdoutReaderGone) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  // With a nonblocking write, a full stdin pipe returns EAGAIN instead of stalling the loop while
  // the child waits for its output to be read.
  fcntl(inPipe[1], F_SETFL, O_NONBLOCK);

  RunResult result;
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (run.input.empty() && !run.holdStdinOpen) {
    close(inFd);
    inFd = -1;
  }
  bool termSent = false;
  const auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(run.timeoutSeconds);
  // Ignored so that writing to a child that closed stdin fails with EPIPE instead of killing the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  while (outPipe[0] >= 0 || errPipe[0] >= 0) {
    std::vector<pollfd> fds;
    if (inFd >= 0 && written < run.input.size()) fds.push_back({inFd, POLLOUT, 0});
    // Once stdout holds the threshold, it drops out of the poll set, its pipe fills and the child
    // blocks writing. The stall lifts after SIGTERM. A threshold of 0 reads no stdout until then.
    bool stalled = run.stopReadingStdoutAfterBytes >= 0 && !termSent &&
                   result.out.size() >= static_cast<std::size_t>(run.stopReadingStdoutAfterBytes);
    if (outPipe[0] >= 0 && !stalled) fds.push_back({outPipe[0], POLLIN, 0});
    if (errPipe[0] >= 0) fds.push_back({errPipe[0], POLLIN, 0});
    // The 20 ms timeout lets the deadline and the timed SIGTERM be checked even when no descriptor
    // is ready.
    int ready = poll(fds.data(), fds.size(), 20);
    auto now = std::chrono::steady_clock::now();
    if (now > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (!termSent && run.sendSigtermAfterMs >= 0 &&
        now - start >= std::chrono::milliseconds(run.sendSigtermAfterMs)) {
      kill(pid, SIGTERM);
      termSent = true;
    }
    if (ready <= 0) continue;
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      if (p.fd == inFd) {
        ssize_t n = write(inFd, run.input.data() + written, run.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // EAGAIN means the pipe is full, and the write is retried next round. Any other error,
        // such as EPIPE, gives up the remaining input by counting it as written.
        if (n < 0 && errno != EAGAIN) written = run.input.size();
        if (written >= run.input.size() && !run.holdStdinOpen) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      // A hang-up also sets revents. Read then returns 0, and end of file or an error closes that
      // stream and marks it done.
      ssize_t n = read(p.fd, buf, sizeof buf);
      std::string& sink = p.fd == outPipe[0] ? result.out : result.err;
      if (n > 0) {
        sink.append(buf, static_cast<std::size_t>(n));
      } else {
        close(p.fd);
        (p.fd == outPipe[0] ? outPipe[0] : errPipe[0]) = -1;
      }
    }
    if (!termSent && run.sendSigtermAfterOutputBytes >= 0 &&
        result.out.size() >= static_cast<std::size_t>(run.sendSigtermAfterOutputBytes)) {
      kill(pid, SIGTERM);
      termSent = true;
    }
  }
  if (inFd >= 0) close(inFd);
  if (outPipe[0] >= 0) close(outPipe[0]);
  if (errPipe[0] >= 0) close(errPipe[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  // The runner's channel ends stay open until the child exits, so the program never sees them
  // close mid-run.
  if (run.channels) {
    close(backPipe[1]);
    close(sidePair[0]);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.maxRssKb = usage.ru_maxrss;
  // Example: SIGTERM gives 143, and the deadline's SIGKILL gives 137.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // In a sanitizer build a report fails the test even when the program's
  // exit status is the one the test expects.
  for (const char* report :
       {"==ERROR: AddressSanitizer", "==ERROR: LeakSanitizer", ": runtime error: "}) {
    // Shows up to 200 bytes before the match and 4000 in all. A match at offset 50 is shown from
    // offset 0.
    const std::size_t at = result.err.find(report);
    if (at != std::string::npos)
      ADD_FAILURE() << run.program << " reported:\n"
                    << result.err.substr(at > 200 ? at - 200 : 0, 4000);
  }
  return result;
}

}  // namespace testsupport
