// Fuzz target of the halftone LUT file loader: the input is a LUT dither file
// in the job's LUT folder, which SetHalftoneMatrix reads as a job begins; a
// band of grey pixels is then halftoned with the matrix it installed.
//
// Input:
//   byte 0   the job options that choose the matrix, modulo 6: none; 300 dpi
//            graphics or text; 600 dpi; 2400 x 600 dpi graphics or text
//   byte 1.. the LUT file (written under every LUT file name)
//
// Checked against the file itself: a matrix is taken from the file only
// when the file starts with "QXML" and holds 32 x 32 thresholds after its
// 12-byte head, and then it is exactly those bytes; the halftoned band
// prints a pixel v exactly where v is above its threshold or is 255.
#include <cups/cups.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rasterfilter/geometry.h"
#include "rasterfilter/halftone.h"
#include "rasterfilter/halftone_matrices.h"
#include "rasterfilter/job.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr const char* kOptions[] = {
    "",
    "QXResolution=300dpi QXHalfTonePattern=HalftoneKind1",
    "QXResolution=300dpi QXHalfTonePattern=HalftoneKind4",
    "QXResolution=600dpi QXHalfTonePattern=HalftoneKind4",
    "QXResolution=2400x600dpi QXHalfTonePattern=HalftoneKind1",
    "QXResolution=2400x600dpi QXHalfTonePattern=HalftoneKind4",
};

constexpr long kWidth = 77;  // two chunks and a part, an odd packed row
constexpr long kRows = 40;   // more than one matrix period

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const char* options = kOptions[input.Byte() % std::size(kOptions)];
  const std::string_view file = input.Rest();
  const std::string folder = fuzz::ProcessTempDir() + "/lut/";
  for (const char* name : kLutFileNames) fuzz::WriteFile(folder + name, file);

  RasterJob job;
  job.lutfolderpath = folder;
  job.num_options = cupsParseOptions(options, 0, &job.options);
  short fromFile = -1;
  SetHalftoneMatrix(nullptr, &job, &fromFile);
  fuzz::Expect(fromFile == 0 || fromFile == 1, "matrixFromFile is neither 0 nor 1");
  fuzz::Expect(job.pMatrixRow != nullptr, "no matrix installed");
  const std::size_t cells = kMatrixSide * kMatrixSide;
  const bool wellFormed = file.size() >= 12 + cells && file.substr(0, 4) == "QXML";
  if (fromFile == 1) {
    fuzz::Expect(wellFormed, "a matrix was taken from a file too short or without its magic");
    fuzz::Expect(std::memcmp(job.pMatrixRow, file.data() + 12, cells) == 0,
                 "the matrix taken differs from the file's thresholds");
  }

  // A band of every grey value, each row shifted.
  std::vector<unsigned char> band(kRows * kWidth);
  for (long r = 0; r < kRows; ++r)
    for (long c = 0; c < kWidth; ++c)
      band[r * kWidth + c] = static_cast<unsigned char>(r * 37 + c * 11);
  const std::vector<unsigned char> grey = band;
  std::vector<unsigned char> matrix(job.pMatrixRow, job.pMatrixRow + cells);
  fuzz::Expect(HalftonePixMap(&job, kRows, band.data(), kWidth) == 0, "HalftonePixMap failed");
  const long stride = PackedRowBytes(kWidth);
  for (long r = 0; r < kRows; ++r)
    for (long c = 0; c < stride * 8; ++c) {
      const bool black = band[r * stride + c / 8] & (0x80 >> (c % 8));
      bool expected = false;
      if (c < kWidth) {
        const unsigned char v = grey[r * kWidth + c];
        expected = v == 255 || v > matrix[(r % kMatrixSide) * kMatrixSide + c % kMatrixSide];
      }
      fuzz::Expect(black == expected, "pixel " + std::to_string(c) + " of row " +
                                          std::to_string(r) + " halftoned wrongly");
    }
  FreePMatrixRow(&job, fromFile);
  return 0;
}
