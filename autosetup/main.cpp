// TarselAutoSetup <any> <ppd-path> [<any> [<any>]]: writes the queue's PPD,
// adapted to the model and the user's country, to standard output.
#include <csignal>

#include "autosetup/setup.h"

int main(int argc, char* argv[]) {
  // A reader that goes away ends the output, not the process: the status is always 0.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && argc <= 4) autosetup::setupPPD(argc >= 3 ? argv[2] : nullptr);
  return 0;
}
