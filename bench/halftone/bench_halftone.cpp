// Halftoning a 600 dpi Letter page (5100 x 6600 grey pixels) against
// copying the same 8-bit page with memcpy, best of several runs each; and
// doubling a 300 dpi page across (2550 x 3300 to 5100 x 3300) against
// copying the doubled page.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "rasterfilter/expand.h"
#include "rasterfilter/geometry.h"
#include "rasterfilter/halftone.h"
#include "rasterfilter/job.h"
#include "rasterfilter/options.h"

namespace {

// Times HalftonePixMap over a generated 8-bit page, and expandXaxis over the left half of that
// page, each against a memcpy of a like amount of data. Every figure is the best of kRuns runs.
// Bytes read from band after the timed steps are summed into checksum and printed, so the results
// are used.
constexpr long kWidth = 5100;
constexpr long kRows = 6600;
// 5100 * 6600 = 33,660,000 bytes, one byte per pixel with no row padding.
constexpr std::size_t kBytes = static_cast<std::size_t>(kWidth) * kRows;
constexpr int kRuns = 7;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::unique_ptr<unsigned char[]> page(new unsigned char[kBytes]);
  std::unique_ptr<unsigned char[]> band(new unsigned char[kBytes]);
  // Text-like content: white with grey ramps and black blocks.
  uint32_t seed = 1;
  for (long i = 0; i < kRows; ++i)
    for (long j = 0; j < kWidth; ++j) {
      seed = seed * 1103515245u + 12345u;
      // Inside 600 x 800 tiles where (j / 600 + i / 800) % 3 == 0 the value is a diagonal ramp.
      // Elsewhere, every fourth 300-pixel column band is 255 and the rest is noise from 0 to 7.
      // For example, j = 700 and i = 0 gives tile sum 1 and band 2, so the pixel is noise.
      unsigned char v = (j / 600 + i / 800) % 3 == 0 ? static_cast<unsigned char>((j + i) % 256)
                        : (j / 300) % 4 == 1         ? 255
                                                     : static_cast<unsigned char>((seed >> 16) & 7);
      page[static_cast<std::size_t>(i * kWidth + j)] = v;
    }
  RasterJob job;
  ParseOptions(&job, "");
  short fromFile = 0;
  // A null path is passed; fromFile is only an out value and is not read afterwards.
  SetHalftoneMatrix(nullptr, &job, &fromFile);

  double copyBest = 1e9, halftoneBest = 1e9;
  unsigned checksum = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    // The timed copy also restores band from page, so each run halftones the same input.
    std::memcpy(band.get(), page.get(), kBytes);
    double copy = Seconds(start);
    checksum += band[static_cast<std::size_t>(run) * 977];
    start = std::chrono::steady_clock::now();
    HalftonePixMap(&job, kRows, band.get(), kWidth);
    double halftone = Seconds(start);
    checksum += band[static_cast<std::size_t>(run) * 131];
    if (copy < copyBest) copyBest = copy;
    if (halftone < halftoneBest) halftoneBest = halftone;
  }
  std::printf("page %ld x %ld: memcpy %.2f ms, halftone %.2f ms, ratio %.2f (target <= 3) [%u]\n",
              kWidth, kRows, copyBest * 1e3, halftoneBest * 1e3, halftoneBest / copyBest, checksum);

  // The expansion reads the left half of the page as a 2550-pixel page.
  RasterJob half;
  half.pageRows = static_cast<int16_t>(kRows / 2);
  half.pageWidth = static_cast<int16_t>(kWidth / 2);
  half.expandRows = static_cast<int16_t>(kRows);
  half.expandWidth = static_cast<int16_t>(GetExpandDataDelta(kWidth));
  half.imageFlags = expandBefore;
  // Byte size of the expanded result: expandWidth per row for pageRows (3300) rows.
  std::size_t expanded =
      static_cast<std::size_t>(half.expandWidth) * static_cast<std::size_t>(half.pageRows);
  double expandCopyBest = 1e9, expandBest = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    // The left 2550 pixels of each of the first 3300 page rows are packed into band at stride
    // 2550; this is redone every run because expandXaxis writes band.
    for (long i = 0; i < half.pageRows; ++i)
      std::memcpy(band.get() + i * half.pageWidth, page.get() + i * kWidth,
                  static_cast<std::size_t>(half.pageWidth));
    auto start = std::chrono::steady_clock::now();
    expandXaxis(&half, nullptr, band.get());
    double expand = Seconds(start);
    checksum += band[static_cast<std::size_t>(run) * 313];
    start = std::chrono::steady_clock::now();
    // The result goes to the tail of page, past the first 3300 rows that the next run reads, as
    // long as expanded is at most half of kBytes.
    std::memcpy(page.get() + kBytes - expanded, band.get(), expanded);
    double copy = Seconds(start);
    if (copy < expandCopyBest) expandCopyBest = copy;
    if (expand < expandBest) expandBest = expand;
  }
  std::printf(
      "expand across %d x %d: memcpy of the result %.2f ms, expandXaxis %.2f ms, ratio %.2f [%u]\n",
      half.pageWidth, half.pageRows, expandCopyBest * 1e3, expandBest * 1e3,
      expandBest / expandCopyBest, checksum);
  return 0;
}
