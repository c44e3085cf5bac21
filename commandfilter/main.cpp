// commandtovesk: the CUPS filter for application/vnd.cups-command jobs.
#include "commandfilter/commands.h"

int main(int argc, char* argv[]) {
  return commandFilterMain(argc, argv);
}
