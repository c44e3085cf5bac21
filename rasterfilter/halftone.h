// Ordered-dither halftoning of 8-bit grey pages to packed 1-bit rows.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <string>

#include "rasterfilter/rasterfilter.h"

// Chooses and installs the threshold matrix for the job (LUT file or
// built-in); reads the PPD from job->ppd. Always returns 0.
short SetHalftoneMatrix(cups_page_header2_t* header, sdata* job, short* matrixFromFile);
// Halftones `rows` rows of `width` 8-bit pixels in place into packed rows of
// PackedRowBytes(width) bytes. Returns 0, or 1 when no matrix is set
// or the width is below 4 pixels (the packed rows would outgrow the input).
short HalftonePixMap(long rows, unsigned char* data, long width);
// Halftones rows [first, first + count) of a band of `width`-pixel 8-bit
// rows, row `first` at `rows`, into the band of packed rows at `band`, each
// with the thresholds of its row in the band: rows halftoned this way in any
// pieces equal the band halftoned at once. Returns as HalftonePixMap.
short HalftoneBandRows(const unsigned char* rows, unsigned char* band, long first, long count,
                       long width);
short DitheringHalftonePixMap(sdata* job, cups_page_header2_t* header, unsigned char* band);
short FreePMatrixRow(short fromFile);

// Folder of the halftone LUT files, set by main from the PPD's "Manufacturer";
// empty when no LUT file is to be tried.
extern std::string lutfolderpath;
// LUT folder and file paths of this many bytes or more are not tried.
inline constexpr std::size_t kLutPathLimit = 1024;
// The current threshold matrix (row-major, lMatrixRow bytes per row and
// lMatrixRow rows), a built-in table or the one loaded from a LUT file.
extern const unsigned char* pMatrixRow;
extern long lMatrixRow;
