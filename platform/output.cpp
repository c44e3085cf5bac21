#include "platform/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/fdio.h"

namespace {

constexpr std::size_t kPrnBufferSize = 64 * 1024;

struct PrinterStream {
  std::vector<unsigned char> buffer;
  // Bytes of `buffer` before this have reached the printer: a hook that runs
  // while a flush waits may write more, and must not send them twice.
  std::size_t sent = 0;
  bool failed = false;
  // A cancel stopped the printer data: nothing more is taken until Resume,
  // and what was not yet written stays for the cancel sequence.
  bool interrupted = false;
  int fd = STDOUT_FILENO;
  platform::WaitHook hook = nullptr;
  double deadline = 0;
};

PrinterStream& Stream() {
  static PrinterStream s;
  return s;
}

// Formats into a string; %c with a zero byte is kept, so the length is the
// count vsnprintf reports, not strlen.
std::string VFormat(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small)
    return std::string(small, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

}  // namespace

namespace prn {

namespace {

// Runs the caller's hook while the printer takes no data; a hook that gives
// the wait up interrupts the printer data.
bool WaitHook() {
  PrinterStream& s = Stream();
  if (s.hook && s.hook()) s.interrupted = true;
  return s.interrupted;
}

// Hands bytes to the printer, waiting while it takes none. False when they
// could not all be written: the stream has failed, or was interrupted.
bool Send(PrinterStream& s, const unsigned char* data, std::size_t length,
          std::size_t* progress = nullptr) {
  if (platform::WriteWaiting(s.fd, data, length, WaitHook, s.deadline, progress) == length)
    return true;
  if (!s.interrupted) s.failed = true;
  return false;
}

}  // namespace

int Flush() {
  PrinterStream& s = Stream();
  if (s.failed || s.interrupted) return 1;
  if (s.sent < s.buffer.size() &&
      !Send(s, s.buffer.data() + s.sent, s.buffer.size() - s.sent, &s.sent)) {
    if (s.interrupted) return 1;
  }
  s.buffer.clear();
  s.sent = 0;
  return s.failed ? 1 : 0;
}

int Write(const void* data, std::size_t length) {
  PrinterStream& s = Stream();
  if (s.failed || s.interrupted) return 1;
  if (s.buffer.capacity() < kPrnBufferSize) s.buffer.reserve(kPrnBufferSize);
  auto* bytes = static_cast<const unsigned char*>(data);
  if (s.buffer.size() + length > kPrnBufferSize) {
    if (Flush() != 0) return 1;
    if (length >= kPrnBufferSize) return Send(s, bytes, length) ? 0 : 1;
  }
  s.buffer.insert(s.buffer.end(), bytes, bytes + length);
  return 0;
}

int Write(std::span<const unsigned char> data) {
  return Write(data.data(), data.size());
}
int Write(std::string_view text) {
  return Write(text.data(), text.size());
}

int Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return Write(text);
}

bool Failed() {
  return Stream().failed || Stream().interrupted;
}

void SetDescriptor(int fd) {
  Stream().fd = fd;
}

void SetWaitHook(platform::WaitHook hook) {
  Stream().hook = hook;
}

void Interrupt() {
  Stream().interrupted = true;
}

void Resume() {
  Stream().interrupted = false;
}

bool Interrupted() {
  return Stream().interrupted;
}

void LimitWaiting(double seconds) {
  Stream().deadline = platform::MonotonicSeconds() + seconds;
}

void ResetForTest() {
  PrinterStream& s = Stream();
  s.buffer.clear();
  s.sent = 0;
  s.failed = false;
  s.interrupted = false;
  s.deadline = 0;
}

}  // namespace prn

namespace cupsmsg {

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  platform::WriteAll(STDERR_FILENO, text.data(), text.size());
}

std::string Clean(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

void Error(std::string_view message) {
  std::string line = std::string(kErrorPrefix) + std::string(message);
  platform::WriteAll(STDERR_FILENO, line.data(), line.size());
}

void ClearReasons() {
  Printf("%snone\n", kStatePrefix);
}

}  // namespace cupsmsg
