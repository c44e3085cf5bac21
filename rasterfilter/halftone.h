// Ordered-dither halftoning of 8-bit grey pages to packed 1-bit rows.
#pragma once

#include <cups/raster.h>

#include <cstddef>

#include "rasterfilter/job.h"

// Chooses and installs the job's threshold matrix (LUT file from the job's
// lutfolderpath, or built-in); reads the PPD from job->ppd. Always returns 0.
short SetHalftoneMatrix(cups_page_header2_t* header, RasterJob* job, short* matrixFromFile);
// Halftones `rows` rows of `width` 8-bit pixels in place into packed rows of
// PackedRowBytes(width) bytes with the job's matrix. Returns 0, or 1 when no
// matrix is set or the width is below 4 pixels (the packed rows would
// outgrow the input).
short HalftonePixMap(const RasterJob* job, long rows, unsigned char* data, long width);
// Halftones rows [first, first + count) of a band of `width`-pixel 8-bit
// rows, row `first` at `rows`, into the band of packed rows at `band`, each
// with the thresholds of its row in the band: rows halftoned this way in any
// pieces equal the band halftoned at once. Returns as HalftonePixMap.
short HalftoneBandRows(const RasterJob* job, const unsigned char* rows, unsigned char* band,
                       long first, long count, long width);
// The same for a strip of the page's rows [first, first + count), packed
// into `packed` from its start: white[i] says 1 when row i came out all
// white, which is then not stored (its bytes in `packed` are left as they
// were), else 0.
short HalftoneStripRows(const RasterJob* job, const unsigned char* rows, unsigned char* packed,
                        long first, long count, long width, unsigned char* white);
short DitheringHalftonePixMap(RasterJob* job, cups_page_header2_t* header, unsigned char* band);
short FreePMatrixRow(RasterJob* job, short fromFile);

// LUT folder and file paths of this many bytes or more are not tried.
inline constexpr std::size_t kLutPathLimit = 1024;
