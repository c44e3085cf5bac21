// Fuzz target of the threshold matrix reader of the dither caches: the input
// is a source threshold matrix in the printers LUT folder, from which
// QXMakeDitherCacheTableFile builds a dither cache file as a calibration run
// does.
//
// Input:
//   byte 0   bits 0-1 the colour, bit 2 the series ("600" or "capt"), bit 3
//            the mode (0 or 3)
//   byte 1   the model type, modulo 6: 4 to 9
//   byte 2   the readings: reading i of "600" is this byte + 20 i, of "capt"
//            that minus 7 (as 16-bit values)
//   byte 3.. the matrix file
//
// Checked against the file format, independently of the builder: a matrix
// file at least as long as its sizes say (and of at most 1024 x 1024
// thresholds) gives a cache, any other none, and an existing cache is then
// left as it was. A cache holds "QXCD", the series character, 0, both sizes
// (16-bit, least significant byte first) and 256 rows; row L is the pattern
// of the gamma table's level G[L]: for "600" one bit per threshold, on when
// the level is at least the threshold, most significant bit first; for
// "capt" the code of each group of 8 by how many are on. The gamma table is
// the model's, from the gamma module.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/dithercache.h"
#include "calibration/gamma.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

// "four ASCII characters, read as a decimal number that ends at the first
// character that is not a digit"
unsigned SizeField(std::string_view field) {
  unsigned value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

constexpr uint8_t kCapt[9] = {0, 8, 4, 12, 2, 10, 6, 14, 15};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const uint8_t flags = input.Byte();
  const int colour = flags & 3, series = (flags >> 2) & 1, mode = flags & 8 ? 3 : 0;
  const int modelType = 4 + input.Byte() % 6;
  const uint8_t base = input.Byte();
  const std::string_view file = input.Rest();
  uint16_t readings600[11], readingsCapt[11];
  for (int i = 0; i < 11; ++i) {
    readings600[i] = static_cast<uint16_t>(base + 20 * i);
    readingsCapt[i] = static_cast<uint16_t>(readings600[i] - 7);
  }
  const std::string source = fuzz::ProcessTempDir() + "/matrix/0600-c12.bin";
  const std::string cache = fuzz::ProcessTempDir() + "/matrix/0600-c_cache12.bin";
  fuzz::WriteFile(source, file);
  const std::string previous = "an earlier cache";
  fuzz::WriteFile(cache, previous);

  int result;
  {
    fuzz::QuietStderr quiet;
    result = calibration::QXMakeDitherCacheTableFile(
        colour, readings600, readingsCapt, series, source.c_str(), mode, cache.c_str(), modelType);
  }
  const std::string written = ReadAll(cache);
  const unsigned n1 = file.size() >= 4 ? SizeField(file.substr(0, 4)) : 0;
  const unsigned n2 = file.size() >= 8 ? SizeField(file.substr(4, 4)) : 0;
  const std::size_t M = std::size_t{n1} * n2;
  const bool readable =
      file.size() >= 8 && M <= calibration::kMaxThresholds && file.size() >= 8 + M;
  if (!readable) {
    fuzz::Expect(result != 0, "a cache was built from a matrix shorter than its sizes say");
    fuzz::Expect(written == previous, "a failed build changed the cache");
    return 0;
  }
  fuzz::Expect(result == 0, "no cache from a readable matrix: " + std::to_string(result));
  struct stat st {};
  fuzz::Expect(::stat(cache.c_str(), &st) == 0 && (st.st_mode & 0777) == 0644,
               "the cache is not a 0644 file");

  uint8_t gamma[256] = {};
  switch (modelType) {
    case 4:
      calibration::QxMakeGammaTableAlder(readings600, readingsCapt, gamma, 1, 256, series, colour,
                                         mode);
      break;
    case 5:
    case 6:
      calibration::QxMakeGammaTableBirch(readings600, readingsCapt, gamma, 1, 256, series, colour,
                                         mode);
      break;
    default:
      calibration::QxMakeGammaTableNoCalculateModel(readings600, readingsCapt, gamma, 1, 256,
                                                    series, colour, mode, modelType);
  }
  const std::size_t R = (M + 7) / 8;
  fuzz::Expect(written.size() == 10 + 256 * R, "the cache has " + std::to_string(written.size()) +
                                                   " bytes for " + std::to_string(M) +
                                                   " thresholds");
  const auto* bytes = reinterpret_cast<const uint8_t*>(written.data());
  fuzz::Expect(written.compare(0, 4, "QXCD") == 0 && bytes[4] == (series ? '1' : '0') &&
                   bytes[5] == 0 && (bytes[6] | bytes[7] << 8) == static_cast<int>(n1 & 0xFFFF) &&
                   (bytes[8] | bytes[9] << 8) == static_cast<int>(n2 & 0xFFFF),
               "the cache header is wrong");
  const auto* thresholds = reinterpret_cast<const uint8_t*>(file.data()) + 8;
  std::vector<uint8_t> row(R);
  for (int level = 0; level < 256; ++level) {
    const unsigned v = gamma[level];
    std::fill(row.begin(), row.end(), 0);
    for (std::size_t g = 0; g < R; ++g) {
      unsigned on = 0, bits = 0;
      for (std::size_t k = 0; k < 8 && 8 * g + k < M; ++k) {
        if (v >= thresholds[8 * g + k]) {
          ++on;
          bits |= 0x80u >> k;
        }
      }
      row[g] = static_cast<uint8_t>(series == 0 ? bits : kCapt[on]);
    }
    fuzz::Expect(R == 0 || std::memcmp(row.data(), bytes + 10 + level * R, R) == 0,
                 "row " + std::to_string(level) + " of the cache is not the pattern of level " +
                     std::to_string(v));
  }
  return 0;
}
