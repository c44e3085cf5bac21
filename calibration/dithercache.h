// Dither cache files: for each input level of one colour, the screen pattern
// a threshold matrix gives for that level after the colour's gamma table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calibration {

// Builds the cache file at cachePath from the threshold matrix at sourcePath.
// colour 0..3, readings600/readingsCapt: that colour's 11 readings of each
// series, series 0 ("600") or 1 ("capt"), mode 0 or 3, modelType 4..9.
// Returns 0 when the whole file was written, non-zero otherwise.
int QXMakeDitherCacheTableFile(int colour, const uint16_t* readings600,
                               const uint16_t* readingsCapt, int series, const char* sourcePath,
                               int mode, const char* cachePath, int modelType);

// Fills out (256 x R bytes) with the rows for input levels 0..255 of the M
// thresholds, through the gamma table. Returns 0, or -1 out of memory.
int QXMakeDitherCacheTableData(const uint8_t* thresholds, size_t M, int series,
                               const uint8_t* gammaTable, size_t R, uint8_t* out);

}  // namespace calibration
