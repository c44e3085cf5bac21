// Dither cache files: for each input level of one colour, the screen pattern
// a threshold matrix gives for that level after the colour's gamma table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calibration {

// The largest threshold matrix a cache is built from (N1 x N2 thresholds).
inline constexpr uint64_t kMaxThresholds = 1024 * 1024;

// "capt" code of a group of 8 thresholds by how many of them are on (0..8).
extern const uint8_t ext_ucDataCAPT[9];

// Builds the cache file at cachePath from the threshold matrix at sourcePath.
// colour 0..3, readings600/readingsCapt: that colour's 11 readings of each
// series, series 0 ("600") or 1 ("capt"), mode 0 or 3, modelType 4..9.
// Returns 0 when the whole file was written, non-zero otherwise: 1 for a
// missing or unusable argument, or the errno of the step that failed. A
// matrix of more than kMaxThresholds, or shorter than its header says, is a
// read error (EFBIG, EIO). The file is replaced whole (0644) or left as it was.
int QXMakeDitherCacheTableFile(int colour, const uint16_t* readings600,
                               const uint16_t* readingsCapt, int series, const char* sourcePath,
                               int mode, const char* cachePath, int modelType);

// Fills out (256 x R bytes) with the rows for input levels 0..255 of the M
// thresholds, through the gamma table. Returns 0, or -1 out of memory or for
// an unusable argument (R below ceil(M / 8)). A "capt" matrix whose M is not
// a multiple of 8 is coded all the same, with a debug notice on standard
// error for each of the 256 levels.
int QXMakeDitherCacheTableData(const uint8_t* thresholds, size_t M, int series,
                               const uint8_t* gammaTable, size_t R, uint8_t* out);

}  // namespace calibration
