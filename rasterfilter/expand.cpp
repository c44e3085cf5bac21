// Resolution expansion: doubling across with staircase smoothing, doubling down.
#include "rasterfilter/expand.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/output.h"
#include "rasterfilter/geometry.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline bool Dark(unsigned char v) {
  return v >= 254;
}
inline bool Light(unsigned char v) {
  return v <= 14;
}
// The centre pixel and the far side of the diagonal must be nearly white.
inline bool Blank(unsigned char v) {
  return v <= 4;
}

// A corner needs a blank pixel with a dark one beside it and one above or below.
inline bool MayBeCorner(const unsigned char* in, const unsigned char* above,
                        const unsigned char* below, long j) {
  return Blank(in[j]) && (Dark(in[j - 1]) || Dark(in[j + 1])) && (Dark(above[j]) || Dark(below[j]));
}

// Columns j to j + 15 that may be corners, one bit each; reads in[j + 16].
inline unsigned MayBeCorners16(const unsigned char* in, const unsigned char* above,
                               const unsigned char* below, long j) {
#if defined(__SSE2__)
  auto load = [](const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const __m128i zero = _mm_setzero_si128();
  // x >= 254 exactly where x - 253 does not saturate to 0.
  const __m128i darkFloor = _mm_set1_epi8(static_cast<char>(253));
  auto notDark = [&](__m128i x) { return _mm_cmpeq_epi8(_mm_subs_epu8(x, darkFloor), zero); };
  __m128i blank = _mm_cmpeq_epi8(_mm_subs_epu8(load(in + j), _mm_set1_epi8(4)), zero);
  __m128i noSide = _mm_and_si128(notDark(load(in + j - 1)), notDark(load(in + j + 1)));
  __m128i noEnd = _mm_and_si128(notDark(load(above + j)), notDark(load(below + j)));
  __m128i corner = _mm_andnot_si128(_mm_or_si128(noSide, noEnd), blank);
  return static_cast<unsigned>(_mm_movemask_epi8(corner));
#else
  unsigned bits = 0;
  for (int k = 0; k < 16; ++k)
    bits |= static_cast<unsigned>(MayBeCorner(in, above, below, j + k)) << k;
  return bits;
#endif
}

// Smoothing of one inner-corner pixel: the pair to write, how many rows it
// covers and whether they run down (else up) from the pixel's row.
struct Corner {
  long rows = 0;
  bool down = false;
  unsigned char left = 0;
  unsigned char right = 0;
};

class Source {
 public:
  Source(const unsigned char* data, long stride, long rows)
      : data_(data), stride_(stride), rows_(rows) {}
  unsigned char operator()(long r, long c) const { return data_[r * stride_ + c]; }
  long rows() const { return rows_; }

  // Consecutive rows from `from` in `step` direction that meet `test`; runs
  // going up never include row 0.
  template <typename Test>
  long Run(long from, long step, Test test) const {
    long n = 0;
    for (long r = from; step > 0 ? r < rows_ : r >= 1; r += step, ++n)
      if (!test(r)) break;
    return n;
  }

 private:
  const unsigned char* data_;
  long stride_;
  long rows_;
};

long RowCount(long a, long b) {
  if (a < 2 || b < 2) return (a == 1 || b == 1) ? 1 : 0;
  return b < a ? b - 1 : (a + 1) / 2;
}

Corner FindCorner(const Source& s, long i, long j) {
  unsigned char v = s(i, j);
  int code = (Dark(s(i - 1, j)) ? 1 : 0) | (Dark(s(i, j - 1)) ? 2 : 0) |
             (Dark(s(i + 1, j)) ? 4 : 0) | (Dark(s(i, j + 1)) ? 8 : 0);
  // A dark edge to the left: the left pixel of the pair takes the dark value.
  auto leftEdge = [&](long r) { return Dark(s(r, j - 1)) && Light(s(r, j)) && Light(s(r, j + 1)); };
  auto leftStep = [&](long r) { return Dark(s(r, j)) && Light(s(r, j + 1)); };
  auto rightEdge = [&](long r) {
    return Light(s(r, j - 1)) && Light(s(r, j)) && Dark(s(r, j + 1));
  };
  auto rightStep = [&](long r) { return Light(s(r, j - 1)) && Dark(s(r, j)); };
  long a = 0;
  long b = 0;
  Corner corner;
  switch (code) {
    case 3:  // above and left
      if (!Dark(s(i + 1, j - 1)) || !Blank(s(i - 1, j + 1))) return {};
      a = s.Run(i + 1, 1, leftEdge);
      b = s.Run(i - 1, -1, leftStep);
      corner = {0, true, s(i, j - 1), v};
      break;
    case 6:  // left and below
      if (!Dark(s(i - 1, j - 1)) || !Blank(s(i + 1, j + 1))) return {};
      a = s.Run(i - 1, -1, leftEdge);
      b = s.Run(i + 1, 1, leftStep);
      corner = {0, false, s(i, j - 1), v};
      break;
    case 9:  // above and right
      if (!Dark(s(i + 1, j + 1)) || !Blank(s(i - 1, j - 1))) return {};
      a = s.Run(i + 1, 1, rightEdge);
      b = s.Run(i - 1, -1, rightStep);
      corner = {0, true, v, s(i, j + 1)};
      break;
    case 12:  // below and right
      if (!Dark(s(i - 1, j + 1)) || !Blank(s(i + 1, j - 1))) return {};
      a = s.Run(i - 1, -1, rightEdge);
      b = s.Run(i + 1, 1, rightStep);
      corner = {0, false, v, s(i, j + 1)};
      break;
    default:
      return {};
  }
  corner.rows = RowCount(a, b);
  return corner;
}

}  // namespace

short ExpandSurfImage_Interpolate(long sourceStride, unsigned char* source,
                                  unsigned char* destination, long destinationStride, long rows,
                                  long width) {
  if (!destination) return 1;
  // Refuse geometry whose doubled rows would not fit the destination rows.
  if (!source || rows < 0 || width < 0 || sourceStride < width || destinationStride < 2 * width)
    return 1;
  Source s(source, sourceStride, rows);
  // Last row that a pair written downwards has reached; rows below it are
  // still all zero and are doubled without looking at them.
  long reached = -1;
  for (long i = 0; i < rows; ++i) {
    const unsigned char* in = source + i * sourceStride;
    unsigned char* out = destination + i * destinationStride;
    if (i > reached) {
      for (long j = 0; j < width; ++j) out[2 * j] = out[2 * j + 1] = in[j];
    } else {
      // A byte already set by a pair from a row above stays.
      for (long j = 0; j < width; ++j) {
        unsigned char v = in[j];
        out[2 * j] = out[2 * j] ? out[2 * j] : v;
        out[2 * j + 1] = out[2 * j + 1] ? out[2 * j + 1] : v;
      }
    }
    if (i < 1 || i > rows - 2) continue;
    const unsigned char* above = in - sourceStride;
    const unsigned char* below = in + sourceStride;
    auto smooth = [&](long j) {
      Corner corner = FindCorner(s, i, j);
      for (long n = 0; n < corner.rows; ++n) {
        long r = corner.down ? i + n : i - n;
        if (r < 0 || r >= rows) break;
        unsigned char* pair = destination + r * destinationStride + 2 * j;
        pair[0] = corner.left;
        pair[1] = corner.right;
        if (r > reached) reached = r;
      }
    };
    long j = 1;
    for (; j + 16 < width; j += 16)
      for (unsigned bits = MayBeCorners16(in, above, below, j); bits; bits &= bits - 1)
        smooth(j + std::countr_zero(bits));
    for (; j + 1 < width; ++j)
      if (MayBeCorner(in, above, below, j)) smooth(j);
  }
  return 0;
}

short expandXaxis(RasterJob* job, cups_page_header2_t*, unsigned char* band) {
  if (!job || !band) {
    cupsmsg::Error("Expand Interpolate\n");
    return 1;
  }
  long rows = job->pageRows;
  long stride = job->expandWidth;
  long width = job->pageWidth;
  if (rows <= 0 || stride <= 0) return 0;
  std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(stride);
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[size]());
  if (!work) {
    cupsmsg::Error("Expand Interpolate\n");
    return 1;
  }
  if (ExpandSurfImage_Interpolate(width, band, work.get(), stride, rows, width) != 0) {
    cupsmsg::Error("Expand Interpolate\n");
    return 1;
  }
  std::memcpy(band, work.get(), size);
  return 0;
}

short expandYaxis(RasterJob* job, cups_page_header2_t*, unsigned char* band) {
  if (!job || !band) {
    cupsmsg::Error("Expand Cloning\n");
    return 1;
  }
  long rows = job->pageRows;
  long length;
  if (job->imageFlags & expandAfter)
    length = job->compData.lineBytes;
  else if (job->imageFlags & expandBefore)
    length = job->expandWidth;
  else
    return 0;
  if (rows <= 0 || length <= 0) return 0;
  std::size_t bytes = static_cast<std::size_t>(length);
  // From the bottom up each source row lies at or before its two copies, so
  // the doubling needs no second page buffer.
  for (long k = rows - 1; k >= 0; --k) {
    const unsigned char* row = band + k * bytes;
    unsigned char* first = band + 2 * k * bytes;
    std::memmove(first + bytes, row, bytes);
    std::memmove(first, row, bytes);
  }
  return 0;
}
