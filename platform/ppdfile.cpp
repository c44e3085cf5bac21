#include "platform/ppdfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Whether `path` names a file with more than kMaxPpdEntries entries.
bool PpdTooLarge(const char* path) {
  if (path == nullptr) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::size_t entries = 0;
  // The bytes that follow a line end: 0 at a line's start, 1 after its '*'.
  int column = 0;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (c == '\n' || c == '\r') {
        column = 0;
        continue;
      }
      if (column == 1 && c != '%' && ++entries > kMaxPpdEntries) {
        ::close(fd);
        return true;
      }
      column = column == 0 && c == '*' ? 1 : 2;
    }
  }
  ::close(fd);
  return false;
}

}  // namespace

PpdFile OpenPpd(const char* path, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  if (path == nullptr) return nullptr;
  if (PpdTooLarge(path)) {
    if (tooLarge) *tooLarge = true;
    return nullptr;
  }
  return PpdFile(ppdOpenFile(path));
}

}  // namespace platform
