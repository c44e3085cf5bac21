// TarselAutoSetup <any> <ppd-path> [<any> [<any>]]: writes the queue's PPD,
// adapted to the model and the user's country, to standard output.
#include <csignal>
#include <new>

#include "autosetup/setup.h"

int main(int argc, char* argv[]) {
  // A reader that goes away ends the output, not the process: the status is always 0.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (argc >= 2 && argc <= 4) autosetup::setupPPD(argc >= 3 ? argv[2] : nullptr);
  } catch (const std::bad_alloc&) {
    // Out of memory outside an edit step: nothing more is written.
  }
  return 0;
}
