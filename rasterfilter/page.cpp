// Not yet built: page commands and band transmission.
#include "rasterfilter/page.h"

short MBeginPage(cups_page_header2_t*, sdata*, short) { return 1; }
short SendPaperFeed_1030(short) { return 0; }
short MSendBandData(cups_page_header2_t*, sdata*) { return 1; }
short MEndPage(cups_page_header2_t*, sdata*) { return 0; }
short EndPageCommand() { return 0; }
void ReverseProcess(unsigned char*, long, long) {}
