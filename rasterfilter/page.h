// Page commands, imaging and band transmission of the print path.
#pragma once

#include <cups/raster.h>

#include "rasterfilter/job.h"

short MBeginPage(cups_page_header2_t* header, RasterJob* job, long page);
short SendPaperFeed_1030(const RasterJob* job, long page);
short MSendBandData(cups_page_header2_t* header, RasterJob* job);
short MEndPage(cups_page_header2_t* header, RasterJob* job);
short EndPageCommand(RasterJob* job);
void ReverseProcess(unsigned char* image, long bytesPerLine, long rows);

// Variant A: sets expandAfter when the job's resolution asks for the
// 300 x 600 expansion, so that the next band buffer is allocated for the
// expanded size. Does nothing in variant B.
void SetNextPageExpansion(RasterJob* job);
