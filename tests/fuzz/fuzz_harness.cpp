/*
 * Gives the fuzz targets a channel to the process's real standard error, sends standard output to
 * /dev/null and quiets descriptor 2 on request, and turns fuzz input into pieces, memory files and
 * temp files. Setup must run first: it copies descriptor 2 to reportFd before anything redirects
 * it, and QuietStderr later swaps descriptor 2 between quietFd and reportFd. Report, Fail and
 * Fault all write through reportFd. SideChannelBackend owns a socketpair and a thread that reads
 * framed requests and sends each answer piece only after the filter has read the one before.
 */
#include "tests/fuzz/fuzz_harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fuzz {

namespace {

namespace fs = std::filesystem;

// The process's standard error, kept before anything quiets descriptor 2.
int reportFd = STDERR_FILENO;
// The /dev/null descriptor from Setup; quietStderr is set only when sanitizer reports were moved
// off descriptor 2, so quieting it never hides them.
int quietFd = -1;
bool quietStderr = false;

// A function-local static, built on first call and read again by RemoveTempDir at exit.
std::string& TempDirPath() {
  static std::string path;
  return path;
}

void RemoveTempDir() {
  if (!TempDirPath().empty()) RemoveTree(TempDirPath());
}

}  // namespace

// Sends sanitizer reports to `fd` instead of descriptor 2; true when every
// report will go there (also when there is no sanitizer). Clang links one
// sanitizer runtime into the program; GCC loads one library per sanitizer,
// and UBSan's sets the report path of ASan's back to descriptor 2 when it
// first reports: then false, and descriptor 2 must stay as it is.
bool RouteSanitizerReports(int fd) {
  // dlopen(nullptr) gives the handle of the program itself, hence the empty name.
  std::vector<std::string> objects = {""};  // "": the program
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* names) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
        return 0;
      },
      &objects);
  std::vector<void*> setters;
  for (const std::string& name : objects) {
    // RTLD_NOLOAD only returns handles of objects already loaded, so nothing new is loaded;
    // dlclose drops the reference this took.
    void* object = dlopen(name.empty() ? nullptr : name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!object) continue;
    void* setter = dlsym(object, "__sanitizer_set_report_fd");
    // dlsym on a handle also searches that object's dependencies, so one runtime's setter turns up
    // under several names; only distinct addresses count.
    if (setter && std::find(setters.begin(), setters.end(), setter) == setters.end())
      setters.push_back(setter);
    dlclose(object);
  }
  // No setter means no sanitizer (true); several mean one library per sanitizer, so none is called
  // (false).
  if (setters.size() != 1) return setters.empty();
  reinterpret_cast<void (*)(void*)>(setters[0])(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return true;
}

void Setup() {
  static bool done = [] {
    quietFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The copy lands on descriptor 10 or higher, away from 0 to 2, and closes on exec.
    reportFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
    if (quietFd < 0 || reportFd < 0) Fail("open /dev/null");
    // Flushes stdio's buffer first so earlier output still reaches the old standard output.
    std::fflush(stdout);
    if (::dup2(quietFd, STDOUT_FILENO) < 0) Fail("dup2");
#ifndef TARSEL_FUZZ_LIBFUZZER
    // Standalone builds only; the libFuzzer build quiets descriptor 2 through its -close_fd_mask
    // flag.
    quietStderr = !std::getenv("TARSEL_FUZZ_VERBOSE") && RouteSanitizerReports(reportFd);
#endif
    return true;
  }();
  (void)done;
}

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vdprintf(reportFd, format, args);
  va_end(args);
}

void Fail(const char* what) {
  Report("fuzz harness: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

void Fault(const std::string& what) {
  Report("FAULT: %s\n", what.c_str());
  std::abort();
}

// The flag is taken once here so the destructor restores descriptor 2 only when the constructor
// moved it.
QuietStderr::QuietStderr() : active_(quietStderr) {
  if (active_) ::dup2(quietFd, STDERR_FILENO);
}

QuietStderr::~QuietStderr() {
  if (active_) ::dup2(reportFd, STDERR_FILENO);
}

uint8_t Input::Byte() {
  if (rest_.empty()) return 0;
  const auto b = static_cast<uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

std::string_view Input::Piece() {
  if (rest_.empty()) return {};
  // Bytes 03 'a' 'b' give "ab": the length is cut to what is left.
  const uint8_t length = Byte();
  if (length == 255) return Rest();
  std::string_view piece = rest_.substr(0, length);
  rest_.remove_prefix(piece.size());
  return piece;
}

std::string_view Input::LongPiece() {
  // Past the end Byte gives 0, so missing length bytes read as 0.
  const std::size_t length = std::size_t{Byte()} << 8 | Byte();
  std::string_view piece = rest_.substr(0, length);
  rest_.remove_prefix(piece.size());
  return piece;
}

std::string_view Input::Field() {
  const std::size_t end = rest_.find('\0');
  if (end == std::string_view::npos) return Rest();
  std::string_view field = rest_.substr(0, end);
  // end + 1 also drops the zero byte, so the next Field starts after it.
  rest_.remove_prefix(end + 1);
  return field;
}

std::string_view Input::Rest() {
  std::string_view rest = rest_;
  rest_ = {};
  return rest;
}

MemFile::MemFile(std::string_view bytes) {
  fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd_ < 0) Fail("memfd_create");
  // Readers that open a path reach the memory file through this /proc link.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  Replace(bytes);
}

MemFile::~MemFile() {
  if (fd_ >= 0) ::close(fd_);
}

void MemFile::Replace(std::string_view bytes) {
  // Truncating first keeps a shorter replacement from leaving the old tail; pwrite at explicit
  // offsets ignores the file position.
  if (::ftruncate(fd_, 0) != 0) Fail("ftruncate");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) Fail("pwrite");
    done += static_cast<std::size_t>(n);
  }
}

const std::string& ProcessTempDir() {
  std::string& path = TempDirPath();
  if (path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp rewrites the XXXXXX inside this buffer, which then names the created folder.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarsel-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) Fail("mkdtemp");
    path = pattern;
    // Registered once, because the path is no longer empty after the first call.
    std::atexit(RemoveTempDir);
  }
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  // Errors are ignored here; a missing folder makes open fail and abort.
  fs::create_directories(fs::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(path.c_str());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Fail("write");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

const char* SourceDir() {
  return TARSEL_SOURCE_DIR;
}

// --- the side-channel backend ---

namespace {

// How long the backend waits for the filter's next request before it ends
// its side of the channel.
constexpr int kNextRequestMs = 10;
// How long it waits for the filter to read a piece.
constexpr auto kDrainLimit = std::chrono::milliseconds(200);

}  // namespace

SideChannelBackend::SideChannelBackend(Answer answer) : answer_(std::move(answer)) {
  int fds[2];
  // fds[0] is the filter's end, fds[1] the backend's.
  if (::socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
  filterFd_ = fds[0];
  backendFd_ = fds[1];
  thread_ = std::thread([this] { Run(); });
}

SideChannelBackend::~SideChannelBackend() {
  // done_ is set before the shutdown so that the thread, woken by end-of-stream in recv, leaves
  // its loop.
  done_ = true;
  ::shutdown(filterFd_, SHUT_RDWR);
  // Joining before the closes keeps the thread from using a closed descriptor.
  thread_.join();
  ::close(filterFd_);
  ::close(backendFd_);
}

// Command 1, status 0 and 300 bytes of data give 01 00 01 2C followed by the data.
std::string SideChannelBackend::Message(uint8_t command, uint8_t status, std::string_view data) {
  std::string m;
  m += static_cast<char>(command);
  m += static_cast<char>(status);
  m += static_cast<char>((data.size() >> 8) & 0xFF);
  m += static_cast<char>(data.size() & 0xFF);
  m.append(data.substr(0, 0xFFFF));
  return m;
}

bool SideChannelBackend::ReadRequest(SideRequest* request) {
  auto readAll = [this](char* into, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::recv(backendFd_, into + done, length - done, 0);
      // A signal interrupting recv is retried; 0 means the filter's end is shut.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  unsigned char header[4];
  if (!readAll(reinterpret_cast<char*>(header), 4)) return false;
  request->command = header[0];
  // header[1] is not read; the data length is bytes 2 and 3, big-endian.
  request->data.assign((std::size_t{header[2]} << 8) | header[3], '\0');
  return readAll(request->data.data(), request->data.size());
}

// True once the filter has read all that was sent; false when it asks
// something new meanwhile, the channel ends, or it does not read in time.
bool SideChannelBackend::WaitDrained() {
  const auto limit = std::chrono::steady_clock::now() + kDrainLimit;
  while (!done_ && std::chrono::steady_clock::now() < limit) {
    int pending = 0;
    // FIONREAD on the filter's end counts bytes sent that the filter has not read yet.
    if (::ioctl(filterFd_, FIONREAD, &pending) != 0) return false;
    if (pending == 0) return true;
    pollfd p{backendFd_, POLLIN, 0};
    // Data waiting on the backend's end is a new request, so the current answer stops.
    if (::poll(&p, 1, 0) > 0) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return false;
}

void SideChannelBackend::Run() {
  SideRequest request;
  while (!done_ && ReadRequest(&request)) {
    // Atomic because Requests reads it from the filter's thread.
    ++requests_;
    for (const std::string& piece : answer_(request)) {
      if (done_) return;
      if (::send(backendFd_, piece.data(), piece.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(piece.size()))
        return;
      // A piece left unread drops the rest of this answer's pieces.
      if (!WaitDrained()) break;
    }
    pollfd p{backendFd_, POLLIN, 0};
    // With no new request within kNextRequestMs, the write side is shut so the filter reads
    // end-of-stream; requests can still be read afterwards.
    if (!done_ && ::poll(&p, 1, kNextRequestMs) == 0) ::shutdown(backendFd_, SHUT_WR);
  }
}

}  // namespace fuzz

#ifdef TARSEL_FUZZ_LIBFUZZER
// Runs before libFuzzer reads its flags: keeps the real standard error for
// the harness's messages and asks libFuzzer to quiet descriptor 2.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::Setup();
  if (std::getenv("TARSEL_FUZZ_VERBOSE")) return 0;
  // Static so the argv pointer handed back stays valid after return; the added nullptr keeps argv
  // terminated while argc leaves it out.
  static std::vector<char*> args(*argv, *argv + *argc);
  static char quiet[] = "-close_fd_mask=2";
  args.push_back(quiet);
  args.push_back(nullptr);
  *argv = args.data();
  *argc = static_cast<int>(args.size()) - 1;
  return 0;
}
#endif
