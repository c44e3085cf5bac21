// Resolution expansion: doubling a page across (with staircase smoothing)
// and down, in place in the band buffer.
#pragma once

#include <cups/raster.h>

#include "rasterfilter/job.h"

short expandXaxis(RasterJob* job, cups_page_header2_t* header, unsigned char* band);
short expandYaxis(RasterJob* job, cups_page_header2_t* header, unsigned char* band);
short ExpandSurfImage_Interpolate(long sourceStride, unsigned char* source,
                                  unsigned char* destination, long destinationStride, long rows,
                                  long width);
