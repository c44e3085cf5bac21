// Not yet built: halftoning.
#include "rasterfilter/halftone.h"

std::string lutfolderpath;
short SetHalftoneMatrix(cups_page_header2_t*, sdata*, short* fromFile) {
  *fromFile = 0;
  return 0;
}
short HalftonePixMap(long, unsigned char*, long) { return 0; }
short DitheringHalftonePixMap(sdata*, cups_page_header2_t*, unsigned char*) { return 0; }
short FreePMatrixRow(short) { return 0; }
