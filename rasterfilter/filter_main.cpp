#include "rasterfilter/rasterfilter.h"

int main(int argc, char* argv[]) {
  return RasterFilterMain(argc, argv);
}
