// Ordered-dither halftoning of 8-bit grey pages to packed 1-bit rows.
#pragma once

#include <cups/raster.h>

#include <string>

#include "rasterfilter/rasterfilter.h"

// Chooses and installs the threshold matrix for the job (LUT file or
// built-in); reads the PPD from job->ppd. Always returns 0.
short SetHalftoneMatrix(cups_page_header2_t* header, sdata* job, short* matrixFromFile);
short HalftonePixMap(long rows, unsigned char* data, long width);
short DitheringHalftonePixMap(sdata* job, cups_page_header2_t* header, unsigned char* band);
short FreePMatrixRow(short fromFile);

// Folder of the halftone LUT files, set by main from the PPD's "Manufacturer".
extern std::string lutfolderpath;
