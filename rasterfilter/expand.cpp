// Not yet built: resolution expansion.
#include "rasterfilter/expand.h"

short expandXaxis(sdata*, cups_page_header2_t*, unsigned char*) { return 1; }
short expandYaxis(sdata*, cups_page_header2_t*, unsigned char*) { return 1; }
short ExpandSurfImage_Interpolate(long, unsigned char*, unsigned char*, long, long, long) { return 1; }
long GetExpandDataDelta(long n) { return (n + 3) / 4 * 4; }
