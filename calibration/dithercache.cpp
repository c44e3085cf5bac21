// Dither cache files: a threshold matrix and a gamma table in, the screen
// pattern of every input level out, written whole or not at all.
#include "calibration/dithercache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/gamma.h"
#include "platform/output.h"
#include "platform/safefile.h"

namespace calibration {

// "capt" code of a group by the count of its thresholds that are on.
const uint8_t ext_ucDataCAPT[9] = {0, 8, 4, 12, 2, 10, 6, 14, 15};

namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kMatrixHeaderSize = 8;
constexpr int kLevels = 256;

// A four-character size field: the decimal number its leading digits make.
uint16_t ReadSize(const unsigned char* field) {
  unsigned value = 0;
  for (int i = 0; i < 4 && field[i] >= '0' && field[i] <= '9'; ++i)
    value = value * 10 + (field[i] - '0');
  return static_cast<uint16_t>(value);
}

// Reads up to `length` bytes; the count read, or -1 with errno.
ssize_t ReadFully(int fd, unsigned char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = read(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

struct Matrix {
  uint16_t n1 = 0;
  uint16_t n2 = 0;
  std::vector<uint8_t> thresholds;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a threshold matrix. 0, or the error that ends the build: the errno
// of the open or read, EFBIG for a matrix larger than the caches allow
// (checked before anything is allocated), EIO for a file shorter than its
// header says, ENOMEM.
int ReadMatrix(const char* path, Matrix& matrix) {
  Descriptor fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno != 0 ? errno : EIO;
  unsigned char header[kMatrixHeaderSize];
  ssize_t got = ReadFully(fd.get(), header, sizeof header);
  if (got < 0) return errno != 0 ? errno : EIO;
  if (static_cast<size_t>(got) < sizeof header) return EIO;
  matrix.n1 = ReadSize(header);
  matrix.n2 = ReadSize(header + 4);
  const uint64_t M = static_cast<uint64_t>(matrix.n1) * matrix.n2;
  if (M > kMaxThresholds) return EFBIG;
  try {
    matrix.thresholds.resize(static_cast<size_t>(M));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  got = ReadFully(fd.get(), matrix.thresholds.data(), matrix.thresholds.size());
  if (got < 0) return errno != 0 ? errno : EIO;
  if (static_cast<size_t>(got) < matrix.thresholds.size()) return EIO;
  return 0;
}

// The gamma table of the model type's variant; false for another type.
bool MakeGamma(int modelType, const uint16_t* p, const uint16_t* q, uint8_t* gamma, int series,
               int colour, int mode) {
  switch (modelType) {
    case 4:
      QxMakeGammaTableAlder(p, q, gamma, 1, kLevels, series, colour, mode);
      return true;
    case 5:
    case 6:
      QxMakeGammaTableBirch(p, q, gamma, 1, kLevels, series, colour, mode);
      return true;
    case 7:
    case 8:
    case 9:
      QxMakeGammaTableNoCalculateModel(p, q, gamma, 1, kLevels, series, colour, mode, modelType);
      return true;
    default:
      return false;
  }
}

}  // namespace

int QXMakeDitherCacheTableData(const uint8_t* thresholds, size_t M, int series,
                               const uint8_t* gammaTable, size_t R, uint8_t* out) {
  if ((thresholds == nullptr && M > 0) || gammaTable == nullptr || out == nullptr) return -1;
  if (series != 0 && series != 1) return -1;
  if (R < (M + 7) / 8 || R > SIZE_MAX / kLevels) return -1;
  if (R == 0) return 0;  // no thresholds: empty rows

  std::vector<uint8_t> patterns;
  std::vector<uint8_t> counts;
  std::vector<size_t> byLevel;
  size_t firstOf[kLevels + 1] = {};
  try {
    patterns.assign(kLevels * R, 0);
    if (series == 1) counts.assign(R, 0);
    byLevel.resize(M);
  } catch (const std::bad_alloc&) {
    return -1;
  }

  // Threshold positions sorted by threshold: level V turns on exactly those
  // with threshold V, so each pattern is the one below it plus those.
  for (size_t i = 0; i < M; ++i) ++firstOf[thresholds[i] + 1];
  for (int v = 1; v <= kLevels; ++v) firstOf[v] += firstOf[v - 1];
  {
    size_t next[kLevels];
    std::memcpy(next, firstOf, sizeof next);
    for (size_t i = 0; i < M; ++i) byLevel[next[thresholds[i]]++] = i;
  }

  const bool partialGroup = series == 1 && M % 8 != 0;
  for (int v = 0; v < kLevels; ++v) {
    uint8_t* row = patterns.data() + static_cast<size_t>(v) * R;
    if (series == 0) {
      if (v > 0) std::memcpy(row, row - R, R);
      for (size_t k = firstOf[v]; k < firstOf[v + 1]; ++k) {
        const size_t i = byLevel[k];
        row[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
      }
    } else {
      for (size_t k = firstOf[v]; k < firstOf[v + 1]; ++k) ++counts[byLevel[k] / 8];
      for (size_t g = 0; g < (M + 7) / 8; ++g) row[g] = ext_ucDataCAPT[counts[g]];
      // Standard output is the printer's: the notice goes to the log.
      if (partialGroup)
        cupsmsg::Printf("%s%s Error : CAPT dither data is informal.\n", kDebugPrefix,
                        "MakeDitherCashData");
    }
  }

  for (int level = 0; level < kLevels; ++level)
    std::memcpy(out + static_cast<size_t>(level) * R,
                patterns.data() + static_cast<size_t>(gammaTable[level]) * R, R);
  return 0;
}

int QXMakeDitherCacheTableFile(int colour, const uint16_t* readings600,
                               const uint16_t* readingsCapt, int series, const char* sourcePath,
                               int mode, const char* cachePath, int modelType) {
  if (readings600 == nullptr || readingsCapt == nullptr || sourcePath == nullptr ||
      cachePath == nullptr)
    return 1;
  // The gamma tables exist for these only.
  if (colour < 0 || colour > 3 || (series != 0 && series != 1) || (mode != 0 && mode != 3))
    return 1;

  Matrix matrix;
  if (int error = ReadMatrix(sourcePath, matrix); error != 0) return error;

  uint8_t gamma[kLevels] = {};
  if (!MakeGamma(modelType, readings600, readingsCapt, gamma, series, colour, mode)) return 1;

  const size_t M = matrix.thresholds.size();
  const size_t R = (M + 7) / 8;
  std::string file;
  try {
    file.assign(kHeaderSize + kLevels * R, '\0');
  } catch (const std::bad_alloc&) {
    return 1;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(file.data());
  std::memcpy(bytes, "QXCD", 4);
  bytes[4] = series == 1 ? '1' : '0';
  bytes[5] = 0;
  bytes[6] = static_cast<uint8_t>(matrix.n1 & 0xFF);
  bytes[7] = static_cast<uint8_t>(matrix.n1 >> 8);
  bytes[8] = static_cast<uint8_t>(matrix.n2 & 0xFF);
  bytes[9] = static_cast<uint8_t>(matrix.n2 >> 8);
  if (QXMakeDitherCacheTableData(matrix.thresholds.data(), M, series, gamma, R,
                                 bytes + kHeaderSize) != 0)
    return 1;
  return platform::WriteFileWhole(cachePath, file, 0644);
}

}  // namespace calibration
