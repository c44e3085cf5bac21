// The built-in matrices and the halftoner: packing, phase, density.
#include "rasterfilter/halftone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rasterfilter/halftone_matrices.h"
#include "rasterfilter/job.h"
#include "rasterfilter/options.h"
#include "tests/halftone/matrix_choice.h"

namespace {

// Bytes in a packed 1-bit row, rounded up to a multiple of 4. Width 10 needs 2 bytes and gets 4,
// width 133 needs 17 and gets 20, and width 64 gets exactly 8.
long Stride(long width) {
  return ((width + 7) / 8 + 3) / 4 * 4;
}

// Clears the LUT folder so ChooseMatrix installs the built-in table of this index, then checks
// that it came from no file and points at kBuiltinMatrices[index]. The ASSERTs return only from
// this helper, so the calling test goes on after a failure here.
void UseBuiltin(RasterJob& job, int index) {
  job.lutfolderpath.clear();
  ASSERT_EQ(halftonetest::ChooseMatrix(job, index), 0);
  ASSERT_EQ(job.pMatrixRow, kBuiltinMatrices[index]->data());
}

// Packed rows as the halftoner should write them, from the plain rule.
std::vector<unsigned char> Expected(const std::vector<unsigned char>& pixels, long rows, long width,
                                    const unsigned char* matrix) {
  // The halftoning rule, written out without HalftonePixMap. Pixel (i, j) prints when its value is
  // above the threshold at matrix row i % 32, column j % 32, or is 255. It sets bit 0x80 >> (j %
  // 8) of byte j / 8 in a row Stride(width) bytes long. Pixel 9, for example, is bit 0x40 of byte
  // 1, and bits never set stay 0.
  long stride = Stride(width);
  std::vector<unsigned char> out(static_cast<std::size_t>(rows * stride), 0);
  for (long i = 0; i < rows; ++i)
    for (long j = 0; j < width; ++j) {
      unsigned v = pixels[static_cast<std::size_t>(i * width + j)];
      unsigned t = matrix[(i % 32) * 32 + j % 32];
      if (v > t || v == 255) out[static_cast<std::size_t>(i * stride + j / 8)] |= 0x80 >> (j % 8);
    }
  return out;
}

// A linear congruential generator that takes bits 16 to 23 of each state as the byte, so a seed
// always gives the same bytes.
std::vector<unsigned char> Noise(std::size_t n, uint32_t seed) {
  std::vector<unsigned char> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  return v;
}

}  // namespace

TEST(BuiltinMatrices, HoldTheirStatedValues) {
  // No built-in threshold exceeds 254, so with these tables 255 prints by the above-threshold rule
  // alone. Only a table holding a threshold of 255, as a LUT file may, needs the separate 255
  // case.
  for (const HalftoneMatrix* m : kBuiltinMatrices)
    EXPECT_LE(*std::max_element(m->begin(), m->end()), 254);
  auto row = [](const HalftoneMatrix& m, int r) {
    return std::vector<int>(m.begin() + r * 32, m.begin() + r * 32 + 32);
  };
  // Repeats a tile of 8 or 16 entries until it fills the 32 of a matrix row, so a row with a short
  // period can be given by one tile.
  auto tiled = [](std::vector<int> tile) {
    std::vector<int> full;
    while (full.size() < 32) full.insert(full.end(), tile.begin(), tile.end());
    return full;
  };
  EXPECT_EQ(row(matrix300_Graphics, 26), tiled({99, 3, 131, 243, 111, 15, 143, 254}));
  EXPECT_EQ(row(matrix300_Text, 13), tiled({247, 75, 203, 123, 251, 71, 199, 119}));
  EXPECT_EQ(row(matrix300x600_Graphics, 17),
            tiled({154, 193, 254, 253, 132, 101, 45, 7, 152, 190, 254, 252, 124, 97, 34, 0}));
  EXPECT_EQ(row(matrix300x600_Text, 25),
            tiled({0, 19, 38, 109, 144, 229, 244, 160, 3, 19, 38, 109, 144, 229, 244, 160}));
  EXPECT_EQ(row(matrix600_Text, 29),
            tiled({253, 43, 51, 151, 252, 1, 8, 146, 252, 42, 50, 150, 252, 1, 7, 144}));
  EXPECT_EQ(row(matrix600_Graphics, 23),
            (std::vector<int>{145, 244, 244, 161, 130, 72,  82,  120, 143, 231, 238,
                              159, 133, 77,  86,  124, 145, 233, 240, 161, 130, 72,
                              82,  120, 143, 231, 238, 159, 133, 76,  87,  125}));
  EXPECT_EQ(
      row(matrixUX1200_Graphics, 0),
      (std::vector<int>{0, 0, 0, 1, 73, 77, 111, 116, 146, 150, 178, 182, 186, 190, 194, 198,
                        0, 0, 0, 1, 73, 77, 111, 116, 146, 150, 178, 182, 186, 190, 194, 198}));
  EXPECT_EQ(
      row(matrixUX1200_Graphics, 8),
      (std::vector<int>{147, 151, 179, 183, 187, 191, 195, 199, 0, 0, 0, 2, 74, 78, 112, 117,
                        147, 151, 179, 183, 187, 191, 195, 199, 0, 0, 0, 2, 74, 78, 112, 118}));
  EXPECT_EQ(
      row(matrixUX1200_Text, 0),
      (std::vector<int>{0, 0, 72, 118, 254, 254, 254, 254, 1, 1, 80, 125, 248, 248, 250, 250,
                        0, 0, 73, 119, 253, 253, 253, 253, 1, 1, 82, 126, 248, 248, 250, 250}));
  EXPECT_EQ(
      row(matrixUX1200_Text, 4),
      (std::vector<int>{208, 216, 232, 235, 2, 10, 84, 127, 211, 219, 235, 238, 9, 13, 96, 134,
                        208, 216, 232, 235, 3, 10, 86, 128, 211, 219, 235, 238, 9, 15, 98, 135}));
  // The quarters of the full matrices stay within a few levels of each other.
  struct Full {
    const HalftoneMatrix* m;
    int spread;
  } fulls[] = {{&matrix600_Graphics, 11}, {&matrixUX1200_Graphics, 3}, {&matrixUX1200_Text, 3}};
  for (const Full& f : fulls)
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        const HalftoneMatrix& m = *f.m;
        int q[] = {m[r * 32 + c], m[r * 32 + c + 16], m[(r + 16) * 32 + c],
                   m[(r + 16) * 32 + c + 16]};
        EXPECT_LE(*std::max_element(q, q + 4) - *std::min_element(q, q + 4), f.spread)
            << r << "," << c;
      }
}

// Matrix index 4, the default options, gives matrix600_Graphics. Ten black pixels set 8 + 2 bits,
// 0xFF then 0xC0, and the row is padded with zero bytes to Stride(10) = 4.
TEST(HalftonePixMap, PacksAShortBlackRowWithPadding) {
  RasterJob job;
  UseBuiltin(job, 4);
  std::vector<unsigned char> row(10, 255);
  EXPECT_EQ(HalftonePixMap(&job, 1, row.data(), 10), 0);
  EXPECT_EQ(std::vector<unsigned char>(row.begin(), row.begin() + 4),
            (std::vector<unsigned char>{0xFF, 0xC0, 0x00, 0x00}));
}

TEST(HalftonePixMap, WhiteNeverPrintsAndBlackAlwaysPrints) {
  // 33 rows run one row past a 32-row period, and 133 columns end in a partial byte. The packed
  // output, 20 bytes a row, is shorter than the 133-byte input rows, so only its first rows * 20
  // bytes are compared.
  const long rows = 33, width = 133;
  RasterJob job;
  for (int index = 0; index < kMatrixCount; ++index) {
    UseBuiltin(job, index);
    // 0 is never above a threshold and 255 always prints, so Expected sets no pixel bits or every
    // pixel bit for each matrix.
    for (unsigned char value : {0, 255}) {
      std::vector<unsigned char> band(rows * width, value);
      ASSERT_EQ(HalftonePixMap(&job, rows, band.data(), width), 0);
      std::vector<unsigned char> pixels(rows * width, value);
      band.resize(static_cast<std::size_t>(rows * Stride(width)));
      EXPECT_EQ(band, Expected(pixels, rows, width, kBuiltinMatrices[index]->data()))
          << "matrix " << index << " value " << int(value);
    }
  }
}

// Rows 0 to 31 and then 0 to 7 of the matrix in a band of 40; every band
// starts again at matrix row 0. Widths cover whole words, tails and the minimum.
TEST(HalftonePixMap, FollowsTheMatrixRowPhaseInPlace) {
  RasterJob job;
  UseBuiltin(job, 4);
  for (long width : {4L, 5L, 63L, 64L, 100L, 200L, 517L}) {
    const long rows = 40;
    // Seeding Noise with the width gives each width different pixels; Expected uses
    // matrix600_Graphics, the table that index 4 installs.
    std::vector<unsigned char> pixels = Noise(static_cast<std::size_t>(rows * width), 7u + width);
    std::vector<unsigned char> expected = Expected(pixels, rows, width, matrix600_Graphics.data());
    // The second band halftones a fresh copy with the same job and must match the first, so no
    // matrix row position carries over between calls.
    for (int band = 0; band < 2; ++band) {
      std::vector<unsigned char> data = pixels;
      ASSERT_EQ(HalftonePixMap(&job, rows, data.data(), width), 0);
      data.resize(expected.size());
      EXPECT_EQ(data, expected) << "width " << width << " band " << band;
    }
  }
}

TEST(HalftonePixMap, GreyPatchDensityIsTheShareOfLowerThresholds) {
  RasterJob job;
  for (int index = 0; index < kMatrixCount; ++index) {
    UseBuiltin(job, index);
    const HalftoneMatrix& m = *kBuiltinMatrices[index];
    // A 64 by 64 patch covers the 32 by 32 matrix four times, with rows of exactly 8 bytes, so
    // every bit counted is a pixel. A pixel prints when its threshold is below the grey, giving 4
    // black pixels per such threshold; thresholds equal to the grey do not print.
    for (int grey : {1, 17, 64, 128, 200, 253, 254}) {
      const long side = 64;
      std::vector<unsigned char> patch(side * side, static_cast<unsigned char>(grey));
      ASSERT_EQ(HalftonePixMap(&job, side, patch.data(), side), 0);
      long black = 0;
      for (long i = 0; i < side * Stride(side); ++i)
        black += __builtin_popcount(patch[static_cast<std::size_t>(i)]);
      long below = std::count_if(m.begin(), m.end(), [grey](unsigned char t) { return t < grey; });
      EXPECT_EQ(black, 4 * below) << "matrix " << index << " grey " << grey;
    }
  }
}

TEST(HalftonePixMap, LeavesDegenerateBandsAlone) {
  RasterJob job;
  UseBuiltin(job, 4);
  std::vector<unsigned char> data(16, 200);
  const std::vector<unsigned char> before = data;
  // Zero rows, zero width and a negative row count each return 0 without work.
  EXPECT_EQ(HalftonePixMap(&job, 0, data.data(), 4), 0);
  EXPECT_EQ(HalftonePixMap(&job, 4, data.data(), 0), 0);
  EXPECT_EQ(HalftonePixMap(&job, -1, data.data(), 4), 0);
  // Narrower than 4 pixels the packed rows would overrun the next input rows.
  EXPECT_EQ(HalftonePixMap(&job, 4, data.data(), 3), 1);
  // None of the four calls, including the refused one, changes the input.
  EXPECT_EQ(data, before);
}

TEST(DitheringHalftonePixMap, TakesTheGeometryOfTheExpansionMode) {
  struct Case {
    int16_t flags;
    long rows;
    long width;
  } cases[] = {
      {0, 3, 10}, {expandAfter, 3, 20}, {expandBefore, 6, 20}, {expandAfter | expandBefore, 3, 20}};
  // With no flags, 3 rows of 10 pixels are halftoned; with expandAfter, 3 rows of 20; with
  // expandBefore, 6 rows of 20. With both flags set, the result is the same as with expandAfter.
  for (const Case& c : cases) {
    RasterJob job;
    UseBuiltin(job, 4);
    job.imageFlags = c.flags;
    job.pageRows = 3;
    job.pageWidth = 10;
    job.expandRows = 6;
    job.expandWidth = 20;
    cups_page_header2_t header = {};
    header.cupsWidth = 0x10000 + 10;  // only the low 16 bits count
    std::vector<unsigned char> band(6 * 20 + 8, 255);
    ASSERT_EQ(DitheringHalftonePixMap(&job, &header, band.data()), 0);
    // Output rows are Stride(width) apart, which is 4 bytes for both 10 and 20 pixels.
    long stride = Stride(c.width);
    for (long i = 0; i < c.rows; ++i) {
      EXPECT_EQ(band[static_cast<std::size_t>(i * stride)], 0xFF) << c.flags;
      // For width 20 the last pixel byte is byte 2, with four pixels set: 0xFF00 >> 4 cut to a
      // byte is 0xF0. For width 10 it is byte 1 with 0xC0.
      EXPECT_EQ(band[static_cast<std::size_t>(i * stride + (c.width - 1) / 8)],
                static_cast<unsigned char>(0xFF00 >> (1 + (c.width - 1) % 8)))
          << c.flags;
    }
    // Input beyond the rows halftoned is untouched.
    EXPECT_EQ(band[static_cast<std::size_t>(c.rows * c.width)], 255) << c.flags;
  }
}
