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

// Encodes rows [first, first + count) of a page halftoned as it is read:
// `rows` holds them packed, `white` says which are all white (and need not
// hold their bytes). Their records are kept in the job for MSendBandData,
// which sends them as it would have encoded the page. Returns 0, or 1 when
// the encoder's buffers cannot be had.
short EncodeRowsAsRead(cups_page_header2_t* header, RasterJob* job, const unsigned char* rows,
                       const unsigned char* white, long first, long count);

// Variant A: sets expandAfter when the job's resolution asks for the
// 300 x 600 expansion, so that the next band buffer is allocated for the
// expanded size. Does nothing in variant B.
void SetNextPageExpansion(RasterJob* job);
