// Doubling pages across (with staircase smoothing) and down.
#include "rasterfilter/expand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "rasterfilter/geometry.h"
#include "rasterfilter/halftone.h"
#include "rasterfilter/job.h"
#include "rasterfilter/options.h"

namespace {

using Image = std::vector<std::vector<unsigned char>>;

Image Make(long rows, long width, const std::function<unsigned char(long, long)>& value) {
  Image image(static_cast<std::size_t>(rows),
              std::vector<unsigned char>(static_cast<std::size_t>(width)));
  for (long i = 0; i < rows; ++i)
    for (long j = 0; j < width; ++j) image[i][j] = value(i, j);
  return image;
}

// Runs expandXaxis on the image as a band; returns the expanded rows.
Image ExpandAcross(const Image& source) {
  // Lays the source rows end to end at the start of a band sized for the doubled page, then runs
  // expandXaxis on it in place. The result is cut into pageRows rows of expandWidth bytes.
  // expandWidth is twice the width rounded up to a multiple of 4: a width of 6 gives 12, and a
  // width of 5 gives 10, then 12.
  RasterJob job;
  job.pageRows = static_cast<int16_t>(source.size());
  job.pageWidth = static_cast<int16_t>(source[0].size());
  job.expandRows = static_cast<int16_t>(2 * job.pageRows);
  job.expandWidth = static_cast<int16_t>(GetExpandDataDelta(2 * job.pageWidth));
  job.imageFlags = expandBefore;
  // The 0xAA filler after the source rows shows whether expandXaxis writes the padding bytes of
  // each doubled row; PlainDoubling pads with zeros, so any 0xAA left over fails the comparisons.
  std::vector<unsigned char> band(static_cast<std::size_t>(job.expandRows * job.expandWidth), 0xAA);
  std::size_t at = 0;
  for (const auto& row : source)
    for (unsigned char v : row) band[at++] = v;
  EXPECT_EQ(expandXaxis(&job, nullptr, band.data()), 0);
  Image out;
  // Output rows sit expandWidth bytes apart although the input rows were pageWidth apart, so the
  // doubled rows also move to the wider stride.
  for (long i = 0; i < job.pageRows; ++i)
    out.emplace_back(band.begin() + i * job.expandWidth, band.begin() + (i + 1) * job.expandWidth);
  return out;
}

// The expected result when nothing is smoothed: each pixel written twice and each row zero-padded
// to the length GetExpandDataDelta gives. A row {1, 2, 3, 4, 5} becomes {1, 1, 2, 2, 3, 3, 4, 4,
// 5, 5, 0, 0}.
Image PlainDoubling(const Image& source) {
  Image out;
  for (const auto& row : source) {
    std::vector<unsigned char> doubled(GetExpandDataDelta(2 * static_cast<long>(row.size())), 0);
    for (std::size_t j = 0; j < row.size(); ++j) doubled[2 * j] = doubled[2 * j + 1] = row[j];
    out.push_back(doubled);
  }
  return out;
}

// Counts only bytes equal to 255 in each row, so a half pixel of 255 added by smoothing raises its
// row's count by one over plain doubling.
std::vector<int> BlackCounts(const Image& image) {
  std::vector<int> counts;
  for (const auto& row : image) {
    int n = 0;
    for (unsigned char v : row) n += v == 255;
    counts.push_back(n);
  }
  return counts;
}

}  // namespace

TEST(ExpandAcross, SmoothsTheInnerCornersOfAStaircase) {
  // Steps 6 rows high: row i black in the columns below i / 6 + 2.
  Image steps = Make(14, 6, [](long i, long j) { return j < i / 6 + 2 ? 255 : 0; });
  Image out = ExpandAcross(steps);
  // Plain doubling gives 4, 6 and 8 on the three steps; the extra one on rows 4, 5 and 11 is a
  // half pixel just above a step, where the next source column turns black. Rows 4 and 5 gain
  // output column 4, the left half of source column 2, and row 11 gains column 6, the left half of
  // source column 3.
  EXPECT_EQ(BlackCounts(out), (std::vector<int>{4, 4, 4, 4, 5, 5, 6, 6, 6, 6, 6, 7, 8, 8}));
  for (long r : {4, 5}) {
    EXPECT_EQ(out[r][4], 255) << r;
    EXPECT_EQ(out[r][5], 0) << r;
  }
  EXPECT_EQ(out[11][6], 255);
  EXPECT_EQ(out[11][7], 0);
  // Every row is GetExpandDataDelta(12) = 12 bytes, so these rows carry no padding.
  for (const auto& row : out) {
    EXPECT_EQ(row.size(), 12u);
    EXPECT_EQ(row[0], 255);  // first and last columns are doubled plainly
    EXPECT_EQ(row[11], 0);
  }

  // Steps 2 rows high gain one half pixel on rows 3, 5, 7 and 9 only.
  Image two = Make(12, 10, [](long i, long j) { return j < i / 2 + 2 ? 255 : 0; });
  std::vector<int> expected;
  // Row i holds i / 2 + 2 black pixels, doubled to 2 * (i / 2 + 2); row 3, for example, has 3, so
  // 6, plus the half pixel makes 7. Rows 1 and 11 get nothing extra, although row 1 is also just
  // above a step.
  for (int i = 0; i < 12; ++i)
    expected.push_back(2 * (i / 2 + 2) + (i == 3 || i == 5 || i == 7 || i == 9));
  EXPECT_EQ(BlackCounts(ExpandAcross(two)), expected);

  // The same staircase mirrored: the corners with a dark right neighbour.
  Image mirrored = Make(14, 6, [](long i, long j) { return 5 - j < i / 6 + 2 ? 255 : 0; });
  EXPECT_EQ(BlackCounts(ExpandAcross(mirrored)),
            (std::vector<int>{4, 4, 4, 4, 5, 5, 6, 6, 6, 6, 6, 7, 8, 8}));
  // Upside down (codes 3 and 9, pairs written downwards): row 2, column 3
  // has B = 1 (row 0 never counts), so n = 1; row 8, column 2 has A = 5 and
  // B = 6, so rows 8 to 10 get the pair.
  Image flipped = Make(14, 6, [](long i, long j) { return j < (13 - i) / 6 + 2 ? 255 : 0; });
  EXPECT_EQ(BlackCounts(ExpandAcross(flipped)),
            (std::vector<int>{8, 8, 7, 6, 6, 6, 6, 6, 5, 5, 5, 4, 4, 4}));
  // Flipped both ways, the counts match the flipped staircase, just as the mirrored one matched
  // the original.
  Image flippedMirror =
      Make(14, 6, [](long i, long j) { return 5 - j < (13 - i) / 6 + 2 ? 255 : 0; });
  EXPECT_EQ(BlackCounts(ExpandAcross(flippedMirror)),
            (std::vector<int>{8, 8, 7, 6, 6, 6, 6, 6, 5, 5, 5, 4, 4, 4}));
}

// The same staircases anywhere across a wider page give the same pairs.
TEST(ExpandAcross, SmoothsTheSameAtAnyColumn) {
  Image shapes[] = {
      Make(14, 6, [](long i, long j) { return j < i / 6 + 2 ? 255 : 0; }),
      Make(14, 6, [](long i, long j) { return 5 - j < i / 6 + 2 ? 255 : 0; }),
      Make(14, 6, [](long i, long j) { return j < (13 - i) / 6 + 2 ? 255 : 0; }),
      Make(12, 10, [](long i, long j) { return j < i / 2 + 2 ? 255 : 0; }),
  };
  for (const Image& shape : shapes) {
    Image narrow = ExpandAcross(shape);
    long width = static_cast<long>(shape[0].size());
    for (long at : {1L, 12L, 15L, 16L, 17L, 31L, 40L}) {
      // The shape sits at column at on a white page 52 wide; the largest offset, 40, still fits
      // the 10-wide shape in columns 40 to 49.
      Image wide = Make(static_cast<long>(shape.size()), 52, [&](long i, long j) {
        return j >= at && j - at < width ? shape[i][j - at] : 0;
      });
      Image expected;
      for (const auto& row : narrow) {
        std::vector<unsigned char> out(104, 0);
        // The expected wide row is white except for the shape's own 2 * width doubled bytes at 2 *
        // at, so smoothing must neither reach outside the shape nor change with its column or the
        // white to its left.
        std::copy(row.begin(), row.begin() + 2 * width, out.begin() + 2 * at);
        expected.push_back(out);
      }
      EXPECT_EQ(ExpandAcross(wide), expected) << "at column " << at;
    }
  }
}

TEST(ExpandAcross, DoublesPlainlyWhereNoCornerQualifies) {
  // Each image here must expand to exactly PlainDoubling, padding included. The 253 and
  // background-5 cases are the first staircase with one value changed, so changing either the dark
  // value to 253 or the background to 5 stops its smoothing. The odd-width case checks that 10
  // doubled bytes are padded to 12 with zeros.
  struct Case {
    const char* what;
    Image image;
  } cases[] = {
      {"steps one row high", Make(8, 12, [](long i, long j) { return j < i + 2 ? 255 : 0; })},
      {"dark 253 is not dark", Make(14, 6, [](long i, long j) { return j < i / 6 + 2 ? 253 : 0; })},
      {"background 5 never starts smoothing",
       Make(14, 6, [](long i, long j) { return j < i / 6 + 2 ? 255 : 5; })},
      {"no value of 4 or less",
       Make(9, 7, [](long i, long j) { return 5 + (i * 37 + j * 91) % 251; })},
      {"odd width pads with zeros", Make(3, 5, [](long i, long j) { return 10 * i + j + 1; })},
      {"one row", Make(1, 4, [](long, long j) { return j == 1 ? 255 : 0; })},
      {"wide, grey and black",
       Make(6, 70, [](long i, long j) { return (i + j) % 3 ? 255 : 5 + j; })},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandAcross(c.image), PlainDoubling(c.image)) << c.what;
}

TEST(ExpandAcross, NeedsADestinationThatHoldsTheDoubledRows) {
  unsigned char source[8] = {};
  unsigned char destination[16] = {};
  // With the other arguments unchanged, a null destination or a fourth argument of 7 is refused
  // with 1, and 8 is accepted with 0.
  EXPECT_EQ(ExpandSurfImage_Interpolate(4, source, nullptr, 8, 2, 4), 1);
  EXPECT_EQ(ExpandSurfImage_Interpolate(4, source, destination, 7, 2, 4), 1);
  EXPECT_EQ(ExpandSurfImage_Interpolate(4, source, destination, 8, 2, 4), 0);
  // GetExpandDataDelta rounds up to a multiple of 4: 0 stays 0, 1 to 4 give 4, and 5 gives 8.
  const long deltas[] = {0, 4, 4, 4, 4, 8};
  for (long n = 0; n < 6; ++n) EXPECT_EQ(GetExpandDataDelta(n), deltas[n]) << n;
}

TEST(ExpandDown, RepeatsEachRowOfTheMode) {
  RasterJob job;
  job.pageRows = 3;
  job.expandRows = 6;
  job.expandWidth = 8;
  job.compData.lineBytes = 4;
  struct Case {
    int16_t flags;
    long length;
  } cases[] = {{expandBefore, 8}, {expandAfter, 4}};
  // The three source rows start the band, and expandYaxis repeats each one into two rows, so
  // output row r is source row r / 2. The row length is expandWidth (8) for expandBefore and
  // compData.lineBytes (4) for expandAfter. With expandAfter, output row 3 therefore holds bytes 5
  // to 8, a copy of source row 1.
  for (const Case& c : cases) {
    job.imageFlags = c.flags;
    // The 0xEE filler covers the rows still to be written; all six output rows are checked, so
    // none may keep it.
    std::vector<unsigned char> band(6 * 8, 0xEE);
    for (long i = 0; i < 3 * c.length; ++i) band[i] = static_cast<unsigned char>(i + 1);
    ASSERT_EQ(expandYaxis(&job, nullptr, band.data()), 0);
    for (long r = 0; r < 6; ++r)
      for (long b = 0; b < c.length; ++b)
        EXPECT_EQ(band[r * c.length + b], (r / 2) * c.length + b + 1) << c.flags << " row " << r;
  }
}

// The two modes in their order on the band: expand before halftoning (8-bit
// rows doubled down) or after it (1-bit rows doubled down).
TEST(ExpandModes, GiveTheExpandedPageOfPackedRows) {
  RasterJob job;
  // Installs the built-in matrix for the default options; the empty lutfolderpath keeps
  // SetHalftoneMatrix from reading a LUT file.
  ParseOptions(&job, "");
  job.lutfolderpath.clear();
  short fromFile = 0;
  SetHalftoneMatrix(nullptr, &job, &fromFile);
  FreeOptions(&job);
  job.pageRows = 3;
  job.pageWidth = 5;
  job.expandRows = 6;
  job.expandWidth = static_cast<int16_t>(GetExpandDataDelta(10));  // 12
  job.compData.lineBytes = 4;
  // expandBefore doubles the 8-bit rows across and down and then halftones 6 rows. expandAfter
  // doubles across, halftones 3 rows and then doubles the 4-byte packed rows down.
  for (int16_t flags : {expandBefore, expandAfter}) {
    job.imageFlags = flags;
    std::vector<unsigned char> band(6 * 12 + 1, 0x55);
    // The first 15 bytes are three rows of five black pixels, laid end to end as in ExpandAcross.
    for (long i = 0; i < 15; ++i) band[i] = 255;
    ASSERT_EQ(expandXaxis(&job, nullptr, band.data()), 0);
    if (flags == expandBefore) {
      ASSERT_EQ(expandYaxis(&job, nullptr, band.data()), 0);
    }
    ASSERT_EQ(DitheringHalftonePixMap(&job, nullptr, band.data()), 0);
    if (flags == expandAfter) {
      ASSERT_EQ(expandYaxis(&job, nullptr, band.data()), 0);
    }
    // Each packed row is 10 black bits, 0xFF then 0xC0, followed by two zero bytes. This holds
    // whether the rows were doubled down before or after packing, since 255 prints against any
    // threshold.
    for (long r = 0; r < 6; ++r)
      EXPECT_EQ(std::vector<unsigned char>(band.begin() + 4 * r, band.begin() + 4 * r + 4),
                (std::vector<unsigned char>{0xFF, 0xC0, 0, 0}))
          << flags << " row " << r;
  }
}
