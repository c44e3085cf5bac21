// Page commands, imaging and band transmission of the print path, and the
// blank-page skipping and driver duplex that decide when a page is sent.
#pragma once

#include <cups/raster.h>

#include "rasterfilter/rasterfilter.h"

short MBeginPage(cups_page_header2_t* header, sdata* job, long page);
short SendPaperFeed_1030(long page);
short MSendBandData(cups_page_header2_t* header, sdata* job);
short MEndPage(cups_page_header2_t* header, sdata* job);
short EndPageCommand();
void ReverseProcess(unsigned char* image, long bytesPerLine, long rows);

// Bytes per packed 1-bit row of `width` pixels: rounded up to a multiple of 4.
long PackedRowBytes(long width);

// Variant A: sets expandAfter when the job's resolution asks for the
// 300 x 600 expansion, so that the next band buffer is allocated for the
// expanded size. Does nothing in variant B.
void SetNextPageExpansion(sdata* job);

short BeginSkipBlankPage(cups_page_header2_t* header, sdata* job);
short skipBlankPagePrint(cups_page_header2_t* header, sdata* job);
short SendBlankPageEND(sdata* job, cups_page_header2_t* header);
void FreeBlankPageMemory();
void driverDuplexModelFlag(ppd_file_t* ppd, cups_page_header2_t* header, sdata* job);
short sendDriverDuplexCommad(sdata* job);
// 1 when the page is held back, 0 when it is sent now, -1 when the held copy
// could not be allocated (the page fails).
short BeginDriverDuplex(cups_page_header2_t* header, sdata* job);
short saveOddPage(cups_page_header2_t* header, sdata* job);
// 0, or 1 when the kept copy could not be allocated (the page fails).
short BeginDriverDXCollate(cups_page_header2_t* header, sdata* job);
short checkdriverduplexPage(sdata* job);
short EndPageDriverDuplex(cups_page_header2_t* header, sdata* job);
short sendOddPage(cups_page_header2_t* header, sdata* job, unsigned char* image);

// Driver duplex: at the end of a job whose last page is odd, sends the held
// page as the front of a sheet whose back is white (once per copy the filter
// makes itself). The job driver calls it after the last page, before the
// job trailer. Returns 0, or 1 when a page could not be sent.
short FlushHeldOddPage(sdata* job);
