// Blank-page skipping with filler pages, and driver duplex: which pages are
// held, skipped or repeated, sent through the job's operation table.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include "rasterfilter/job.h"

short BeginSkipBlankPage(cups_page_header2_t* header, RasterJob* job);
short skipBlankPagePrint(cups_page_header2_t* header, RasterJob* job);
short SendBlankPageEND(RasterJob* job, cups_page_header2_t* header);
void FreeBlankPageMemory();
void driverDuplexModelFlag(ppd_file_t* ppd, cups_page_header2_t* header, RasterJob* job);
short sendDriverDuplexCommad(RasterJob* job);
// 1 when the page is held back, 0 when it is sent now, -1 when the held copy
// could not be allocated (the page fails).
short BeginDriverDuplex(cups_page_header2_t* header, RasterJob* job);
short saveOddPage(cups_page_header2_t* header, RasterJob* job);
// 0, or 1 when the kept copy could not be allocated (the page fails).
short BeginDriverDXCollate(cups_page_header2_t* header, RasterJob* job);
short checkdriverduplexPage(RasterJob* job);
short EndPageDriverDuplex(cups_page_header2_t* header, RasterJob* job);

// Driver duplex: at the end of a job whose last page is odd, sends the held
// page as the front of a sheet whose back is white (once per copy the filter
// makes itself). The job driver calls it after the last page, before the
// job trailer. Returns 0, or 1 when a page could not be sent.
short FlushHeldOddPage(RasterJob* job);
