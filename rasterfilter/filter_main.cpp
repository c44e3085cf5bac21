/*
 * Process entry point: forwards the arguments to RasterFilterMain and returns its result as the
 * exit status.
 */
#include "rasterfilter/jobdriver.h"

int main(int argc, char* argv[]) {
  return RasterFilterMain(argc, argv);
}
