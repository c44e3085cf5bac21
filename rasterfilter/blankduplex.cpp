// Not yet built: blank-page skipping and driver duplex.
#include "rasterfilter/page.h"

short BeginSkipBlankPage(cups_page_header2_t*, sdata*) { return 0; }
short skipBlankPagePrint(cups_page_header2_t*, sdata*) { return 0; }
short SendBlankPageEND(sdata*, cups_page_header2_t*) { return 0; }
void FreeBlankPageMemory() {}
void driverDuplexModelFlag(ppd_file_t*, cups_page_header2_t*, sdata*) {}
short sendDriverDuplexCommad(sdata*) { return 0; }
short BeginDriverDuplex(cups_page_header2_t*, sdata*) { return 0; }
short saveOddPage(cups_page_header2_t*, sdata*) { return 0; }
void BeginDriverDXCollate(cups_page_header2_t*, sdata*) {}
short checkdriverduplexPage(sdata*) { return 0; }
short EndPageDriverDuplex(cups_page_header2_t*, sdata*) { return 0; }
short sendOddPage(cups_page_header2_t*, sdata*, unsigned char*) { return 0; }
