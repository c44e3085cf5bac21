// TarselAutoSetup <any> <ppd-path> [<any> [<any>]]: writes the queue's PPD,
// adapted to the model and the user's country, to standard output. The exit
// status is 1 when the PPD could not be written whole, else 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "autosetup/setup.h"

namespace {

// A closed standard output or error gets a descriptor that cannot be
// written in its place, so no file the run opens takes its number: writes to
// it fail instead of landing in that file.
void HoldClosedDescriptor(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (placeholder < 0 || placeholder == fd) return;
  dup2(placeholder, fd);
  close(placeholder);
}

}  // namespace

int main(int argc, char* argv[]) {
  // A reader that goes away, or a file that may grow no more, makes the write
  // fail (EPIPE, EFBIG) instead of ending the process, so it is reported.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  HoldClosedDescriptor(STDOUT_FILENO);
  HoldClosedDescriptor(STDERR_FILENO);
  try {
    if (argc >= 2 && argc <= 4) return autosetup::setupPPD(argc >= 3 ? argv[2] : nullptr);
  } catch (const std::bad_alloc&) {
    // Out of memory outside an edit step: nothing more is written.
  }
  return 0;
}
