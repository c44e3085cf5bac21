/*
 * Helpers for descriptors and files. Flush removes written bytes from the front of *pending and
 * keeps the rest when the descriptor would block. It retries on EINTR and returns false on any
 * other error or on a zero-byte write.
 */
#include "tools/printersim/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace printersim {

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool Flush(int fd, std::string* pending) {
  while (!pending->empty()) {
    ssize_t n = write(fd, pending->data(), pending->size());
    if (n > 0) {
      pending->erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;
    }
  }
  return true;
}

}  // namespace printersim
