// Threshold matrix selection and loading, and the ordered-dither halftoner.
#include "rasterfilter/halftone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "rasterfilter/geometry.h"
#include "rasterfilter/halftone_matrices.h"
#include "rasterfilter/options.h"
#include "rasterfilter/variant.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kDefaultMatrix = 4;
// Pixels per packed machine word.
constexpr long kChunk = kThresholdChunk;
// The widest packed row (32767 pixels) a row is halftoned into before it is stored.
constexpr long kMaxPackedRow = 4096;

// Makes `matrix` the job's current one, laid out for the halftoner: each
// row's 32 thresholds twice (one 64-pixel chunk), with 255 lowered to 254 so
// that "v > t" alone also prints v = 255.
void InstallMatrix(RasterJob* job, const unsigned char* matrix) {
  job->pMatrixRow = matrix;
  job->lMatrixRow = kMatrixSide;
  for (int r = 0; r < kMatrixSide; ++r)
    for (long c = 0; c < kChunk; ++c) {
      unsigned char t = matrix[r * kMatrixSide + c % kMatrixSide];
      job->thresholds[r][c] = t == 255 ? 254 : t;
    }
}

int SelectMatrixIndex(const RasterJob* job) {
  const char* pattern = GetOption(job, "QXHalfTonePattern");
  const char* resolution = GetOption(job, "QXResolution");
  if (!pattern || !resolution) return kDefaultMatrix;
  int text = std::strcmp(pattern, "HalftoneKind4") == 0 ? 1 : 0;
  int model = job && job->ppd ? job->ppd->model_number : 0;
  auto is = [resolution](const char* value) { return std::strcmp(resolution, value) == 0; };
  if (is("300dpi")) return text;
  if (is("300x600dpi") && model == 8) {
    if (kVariantA && !(job && (job->imageFlags & expandAfter))) return text;
    return 2 + text;
  }
  if ((is("300x600dpi") && model == 9) || (is("600dpi") && model == 8)) return 4 + text;
  if (!is("2400x600dpi")) return model == 8 ? 2 : 4;
  return 6 + text;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool ReadExactly(int fd, unsigned char* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::read(fd, buffer + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A dimension field: four characters of which the third and fourth hold the
// number, read as a decimal with leading blanks and a sign allowed.
long ParseDimension(const unsigned char field[4]) {
  const unsigned char* p = field + 2;
  const unsigned char* end = field + 4;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

// The 32 x 32 matrix of a LUT file, or null on any fault. Matrices of other
// sizes are refused: the halftoner reads 32 columns of 32 rows.
std::unique_ptr<unsigned char[]> LoadLutMatrix(const std::string& lutfolderpath, int index) {
  if (lutfolderpath.empty()) return nullptr;
  std::string path = lutfolderpath + kLutFileNames[index];
  if (path.size() >= kLutPathLimit) return nullptr;
  // Non-blocking so that a FIFO in the folder cannot stall the job.
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return nullptr;
  struct stat info;
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;

  unsigned char field[4];
  if (!ReadExactly(file.fd, field, 4) || std::memcmp(field, "QXML", 4) != 0) return nullptr;
  if (!ReadExactly(file.fd, field, 4)) return nullptr;
  long first = ParseDimension(field);
  if (!ReadExactly(file.fd, field, 4)) return nullptr;
  long second = ParseDimension(field);
  if (first != kMatrixSide || second != kMatrixSide) return nullptr;

  std::size_t size = static_cast<std::size_t>(first * second);
  std::unique_ptr<unsigned char[]> matrix(new (std::nothrow) unsigned char[size]);
  if (!matrix || !ReadExactly(file.fd, matrix.get(), size)) return nullptr;
  return matrix;
}

// The 64 pixels as 8 packed bytes, byte b in bits 8b to 8b + 7 of the
// result and the leftmost pixel in the most significant bit of each byte.
inline uint64_t PackedWord(const unsigned char* pixels, const unsigned char* limits) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i v[4];
  for (int k = 0; k < 4; ++k)
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * k));
  // Zero pixels never print: a white chunk (most of a text page) needs no compare.
  __m128i any = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) return 0;
  // v <= t exactly where the saturated difference is 0.
  auto white16 = [&](int k) -> uint64_t {
    __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(limits + 16 * k));
    return static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v[k], t), zero)));
  };
  // Pixel k is in bit k; turn each byte round so that it reads MSB first.
  uint64_t mask = ~(white16(0) | white16(1) << 16 | white16(2) << 32 | white16(3) << 48);
  mask = ((mask >> 1) & 0x5555555555555555ULL) | ((mask & 0x5555555555555555ULL) << 1);
  mask = ((mask >> 2) & 0x3333333333333333ULL) | ((mask & 0x3333333333333333ULL) << 2);
  return ((mask >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((mask & 0x0F0F0F0F0F0F0F0FULL) << 4);
#else
  uint64_t packed = 0;
  for (int b = 0; b < 8; ++b) {
    unsigned byte = 0;
    for (int k = 0; k < 8; ++k)
      byte = byte << 1 | (pixels[8 * b + k] > limits[8 * b + k] ? 1u : 0u);
    packed |= static_cast<uint64_t>(byte) << (8 * b);
  }
  return packed;
#endif
}

// Stores the first `bytes` bytes of a packed word.
inline void StorePacked(uint64_t packed, unsigned char* out, long bytes) {
  if constexpr (std::endian::native == std::endian::big) packed = __builtin_bswap64(packed);
  std::memcpy(out, &packed, static_cast<std::size_t>(bytes));
}

#if defined(__x86_64__)
// The whole chunks of a row with AVX2, where the processor has it: the same
// bits as PackedWord, 32 pixels to a compare.
__attribute__((target("avx2"))) uint64_t PackChunksAvx2(const unsigned char* in, unsigned char* out,
                                                        long chunks, const unsigned char* limits) {
  uint64_t ink = 0;
  const __m256i zero = _mm256_setzero_si256();
  // Turns each group of 8 compare bytes round, so that the mask reads MSB first.
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i lowLimits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limits));
  const __m256i highLimits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limits + 32));
  for (long k = 0; k < chunks; ++k, in += kChunk, out += 8) {
    __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
    __m256i any = _mm256_or_si256(low, high);
    uint64_t packed = 0;
    // Zero pixels never print: a white chunk needs no compare.
    if (!_mm256_testz_si256(any, any)) {
      __m256i whiteLow = _mm256_cmpeq_epi8(_mm256_subs_epu8(low, lowLimits), zero);
      __m256i whiteHigh = _mm256_cmpeq_epi8(_mm256_subs_epu8(high, highLimits), zero);
      auto maskLow =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(whiteLow, reverse)));
      auto maskHigh =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(whiteHigh, reverse)));
      packed = ~(static_cast<uint64_t>(maskLow) | static_cast<uint64_t>(maskHigh) << 32);
    }
    std::memcpy(out, &packed, 8);
    ink |= packed;
  }
  return ink;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// One row; `out` may overlap `in` as long as it does not run ahead of it.
// Returns zero exactly when the row prints nothing.
uint64_t HalftoneRow(const unsigned char* in, unsigned char* out, long width, long stride,
                     const unsigned char* limits) {
  long whole = width / kChunk;
  uint64_t ink = 0;
#if defined(__x86_64__)
  if (kHaveAvx2) {
    ink = PackChunksAvx2(in, out, whole, limits);
  } else
#endif
  {
    for (long k = 0; k < whole; ++k) {
      uint64_t packed = PackedWord(in + k * kChunk, limits);
      StorePacked(packed, out + 8 * k, 8);
      ink |= packed;
    }
  }
  long rest = width - whole * kChunk;
  long tailBytes = stride - 8 * whole;
  if (tailBytes <= 0) return ink;
  // Zero pixels never print, so a zero-filled chunk gives the padding bits.
  alignas(16) unsigned char last[kChunk] = {};
  std::memcpy(last, in + whole * kChunk, static_cast<std::size_t>(rest));
  long maskBytes = tailBytes < 8 ? tailBytes : 8;
  uint64_t packed = PackedWord(last, limits);
  StorePacked(packed, out + 8 * whole, maskBytes);
  std::memset(out + 8 * whole + maskBytes, 0, static_cast<std::size_t>(tailBytes - maskBytes));
  return ink | packed;
}

}  // namespace

short SetHalftoneMatrix(cups_page_header2_t*, RasterJob* job, short* matrixFromFile) {
  int index = SelectMatrixIndex(job);
  if (matrixFromFile) *matrixFromFile = 0;
  std::unique_ptr<unsigned char[]> loaded = LoadLutMatrix(job->lutfolderpath, index);
  if (loaded) {
    InstallMatrix(job, loaded.get());
    job->loadedMatrix = std::move(loaded);
    if (matrixFromFile) *matrixFromFile = 1;
  } else {
    InstallMatrix(job, kBuiltinMatrices[index]->data());
    job->loadedMatrix.reset();
  }
  return 0;
}

short HalftonePixMap(const RasterJob* job, long rows, unsigned char* data, long width) {
  return HalftoneBandRows(job, data, data, 0, static_cast<int16_t>(rows),
                          static_cast<int16_t>(width));
}

short HalftoneBandRows(const RasterJob* job, const unsigned char* rows, unsigned char* band,
                       long first, long count, long width) {
  if (count <= 0 || width <= 0) return 0;
  if (!rows || !band || first < 0 || !job->pMatrixRow || width < 4) return 1;
  long stride = PackedRowBytes(width);
  long period =
      job->lMatrixRow > 0 && job->lMatrixRow <= kMatrixSide ? job->lMatrixRow : kMatrixSide;
  for (long i = 0; i < count; ++i)
    HalftoneRow(rows + i * width, band + (first + i) * stride, width, stride,
                job->thresholds[(first + i) % period]);
  return 0;
}

short HalftoneStripRows(const RasterJob* job, const unsigned char* rows, unsigned char* packed,
                        long first, long count, long width, unsigned char* white) {
  if (count <= 0 || width <= 0) return 0;
  if (!rows || !packed || !white || first < 0 || !job->pMatrixRow || width < 4) return 1;
  long stride = PackedRowBytes(width);
  if (stride > kMaxPackedRow) return 1;
  long period =
      job->lMatrixRow > 0 && job->lMatrixRow <= kMatrixSide ? job->lMatrixRow : kMatrixSide;
  // Each row is halftoned in cache first; a white one is only marked, so the
  // strip's memory is written only where it prints.
  alignas(16) unsigned char row[kMaxPackedRow];
  for (long i = 0; i < count; ++i) {
    uint64_t ink =
        HalftoneRow(rows + i * width, row, width, stride, job->thresholds[(first + i) % period]);
    white[i] = ink == 0 ? 1 : 0;
    if (ink) std::memcpy(packed + i * stride, row, static_cast<std::size_t>(stride));
  }
  return 0;
}

short DitheringHalftonePixMap(RasterJob* job, cups_page_header2_t* header, unsigned char* band) {
  if (!job) return 1;
  long rows = job->pageRows;
  long width;
  if (job->imageFlags & expandAfter) {
    width = job->expandWidth;
  } else if (job->imageFlags & expandBefore) {
    rows = job->expandRows;
    width = job->expandWidth;
  } else {
    if (!header) return 1;
    width = static_cast<int16_t>(header->cupsWidth & 0xFFFF);
  }
  return HalftonePixMap(job, rows, band, width) != 0 ? 1 : 0;
}

short FreePMatrixRow(RasterJob* job, short fromFile) {
  // Only the matrix loaded from a file is released; built-in tables are constant.
  if (fromFile == 1 && job->pMatrixRow && job->loadedMatrix &&
      job->pMatrixRow == job->loadedMatrix.get()) {
    job->loadedMatrix.reset();
    job->pMatrixRow = nullptr;
  }
  return 0;
}
