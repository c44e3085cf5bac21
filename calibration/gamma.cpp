// Gamma tables: knots from the readings, a natural cubic spline through
// them as the printer's response, a target line, and the inversion of the
// response at the target. The arithmetic is single precision where the
// tables depend on it, double where a value is rounded.
#include "calibration/gamma.h"

#include <cstring>

namespace calibration {

// Target tables indexed [series][colour]. In each of these four tables the two series rows hold
// the same values.
const uint16_t ext_uwCalTarget_Cedar[2][4] = {{142, 132, 82, 140}, {142, 132, 82, 140}};
const uint16_t ext_uwCalTarget_Larch[2][4] = {{124, 114, 82, 154}, {124, 114, 82, 154}};
const uint16_t ext_uwCalTarget_Cedar2Model[2][4] = {{130, 130, 75, 140}, {130, 130, 75, 140}};
const uint16_t ext_uwCalTarget_RowanModel[2][4] = {{120, 100, 70, 140}, {120, 100, 70, 140}};

// Indexed [series][colour]: the positions, on a 0..100 scale, of Case C's 11 knots. Each row rises
// from 0 to 100, so every span in ComputedKnots is positive and E is filled at every index.
const uint8_t ext_ubConvTableBase_Cedar[2][4][kGammaKnots] = {
    {
        {0, 16, 23, 28, 33, 37, 43, 51, 61, 76, 100},
        {0, 16, 23, 28, 32, 37, 44, 52, 62, 76, 100},
        {0, 13, 20, 26, 30, 38, 49, 61, 68, 77, 100},
        {0, 12, 19, 25, 32, 38, 46, 60, 68, 84, 100},
    },
    {
        {0, 11, 17, 22, 26, 30, 37, 47, 55, 68, 100},
        {0, 12, 19, 23, 27, 32, 39, 49, 57, 69, 100},
        {0, 14, 25, 35, 42, 48, 58, 69, 79, 90, 100},
        {0, 13, 20, 26, 32, 39, 46, 56, 65, 79, 100},
    },
};

// Indexed [colour][H]: turns a scaled difference H (0..255) from ComputedKnots into a knot value.
const uint8_t ext_ubConvTableInside_Cedar[4][kGammaLevels] = {
    {
        // cyan
        0,   1,   1,   2,   2,   2,   3,   3,   3,   4,   4,   4,   5,   5,   5,   6,   6,   6,
        7,   7,   7,   8,   8,   8,   9,   9,   9,   10,  10,  10,  11,  11,  11,  11,  12,  12,
        12,  12,  13,  13,  13,  14,  14,  14,  14,  15,  15,  15,  15,  16,  16,  16,  16,  17,
        17,  17,  18,  18,  18,  18,  19,  19,  19,  19,  20,  20,  20,  21,  21,  21,  21,  22,
        22,  22,  22,  23,  23,  23,  23,  24,  24,  24,  25,  25,  25,  25,  26,  26,  26,  26,
        27,  27,  27,  27,  28,  28,  28,  29,  29,  29,  29,  30,  30,  30,  30,  31,  31,  31,
        31,  32,  32,  32,  33,  33,  33,  33,  34,  34,  34,  34,  35,  35,  35,  36,  36,  36,
        36,  37,  37,  37,  37,  38,  38,  38,  39,  39,  39,  40,  40,  40,  41,  41,  41,  42,
        42,  42,  43,  43,  44,  44,  44,  45,  45,  45,  46,  46,  46,  47,  47,  47,  48,  48,
        49,  49,  49,  50,  50,  50,  51,  51,  51,  52,  52,  52,  53,  53,  53,  54,  54,  55,
        55,  55,  56,  56,  56,  57,  57,  57,  58,  58,  59,  59,  60,  60,  61,  61,  62,  63,
        63,  64,  65,  65,  66,  67,  68,  69,  69,  70,  71,  72,  72,  73,  74,  75,  76,  76,
        77,  78,  79,  80,  80,  81,  82,  83,  83,  84,  85,  86,  87,  87,  89,  90,  92,  94,
        96,  100, 104, 108, 111, 115, 119, 123, 127, 131, 135, 138, 138, 139, 139, 140, 140, 141,
        141, 142, 142, 142,
    },
    {
        // magenta
        0,  1,  1,  1,  2,   2,   2,   3,   3,   3,   4,   4,   4,   4,   5,   5,   5,  6,  6,  6,
        7,  7,  7,  7,  8,   8,   8,   9,   9,   9,   9,   10,  10,  10,  10,  11,  11, 11, 11, 12,
        12, 12, 12, 12, 13,  13,  13,  13,  14,  14,  14,  14,  14,  15,  15,  15,  15, 16, 16, 16,
        16, 17, 17, 17, 17,  17,  18,  18,  18,  18,  19,  19,  19,  19,  19,  20,  20, 20, 20, 21,
        21, 21, 21, 22, 22,  22,  22,  22,  23,  23,  23,  23,  24,  24,  24,  24,  24, 25, 25, 25,
        25, 26, 26, 26, 26,  26,  27,  27,  27,  27,  28,  28,  28,  28,  29,  29,  29, 29, 29, 30,
        30, 30, 30, 31, 31,  31,  31,  31,  32,  32,  32,  32,  33,  33,  33,  33,  34, 34, 34, 34,
        35, 35, 35, 36, 36,  36,  37,  37,  37,  37,  38,  38,  38,  39,  39,  39,  40, 40, 40, 41,
        41, 41, 42, 42, 42,  43,  43,  43,  44,  44,  44,  45,  45,  45,  45,  46,  46, 46, 47, 47,
        47, 48, 48, 48, 49,  49,  49,  50,  50,  50,  51,  51,  51,  52,  52,  52,  53, 53, 53, 54,
        54, 55, 56, 56, 57,  58,  59,  59,  60,  61,  62,  62,  63,  64,  65,  65,  66, 67, 68, 68,
        69, 70, 71, 71, 72,  73,  74,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83, 85, 87, 89,
        91, 94, 96, 99, 101, 104, 107, 110, 113, 115, 118, 120, 122, 124, 127, 129,
    },
    {
        // yellow
        0,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  4,  5,  5,  5,  5,  5,  5,
        6,  6,  6,  6,  6,  6,  7,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,  8,  9,  9,  9,  9,
        9,  9,  10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13,
        13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 16, 16, 16, 16, 16,
        16, 17, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 20, 20, 20,
        20, 20, 20, 20, 21, 21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24,
        24, 24, 24, 24, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 27, 27, 27, 27, 27, 28, 28, 28,
        28, 28, 29, 29, 29, 29, 29, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31, 31, 32, 32, 32, 32,
        32, 33, 33, 33, 33, 33, 34, 34, 34, 34, 34, 35, 35, 35, 35, 36, 36, 36, 36, 37, 37, 38,
        38, 38, 39, 39, 40, 40, 41, 41, 42, 42, 42, 43, 43, 44, 44, 45, 45, 46, 46, 46, 47, 47,
        48, 48, 49, 49, 50, 50, 51, 51, 52, 52, 53, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 64,
        65, 66, 68, 69, 70, 71, 73, 74, 75, 76, 77, 79, 80, 81,
    },
    {
        // black
        0,   1,   1,   2,   2,   2,   3,   3,   3,   4,   4,   4,   5,   5,   5,   6,   6,   6,
        7,   7,   7,   8,   8,   8,   9,   9,   9,   9,   10,  10,  10,  11,  11,  11,  11,  12,
        12,  12,  12,  13,  13,  13,  13,  14,  14,  14,  15,  15,  15,  15,  16,  16,  16,  16,
        17,  17,  17,  17,  18,  18,  18,  18,  19,  19,  19,  19,  20,  20,  20,  20,  21,  21,
        21,  21,  22,  22,  22,  22,  23,  23,  23,  23,  24,  24,  24,  25,  25,  25,  25,  26,
        26,  26,  26,  27,  27,  27,  27,  28,  28,  28,  28,  29,  29,  29,  29,  30,  30,  30,
        30,  31,  31,  31,  31,  32,  32,  32,  32,  33,  33,  33,  34,  34,  34,  34,  35,  35,
        35,  35,  36,  36,  36,  36,  37,  37,  37,  37,  38,  38,  38,  38,  39,  39,  39,  40,
        40,  40,  40,  41,  41,  41,  42,  42,  42,  43,  43,  43,  44,  44,  44,  45,  45,  45,
        46,  46,  46,  47,  47,  47,  48,  48,  48,  49,  49,  49,  50,  50,  50,  51,  51,  51,
        52,  52,  52,  53,  53,  53,  54,  54,  54,  55,  55,  55,  56,  56,  56,  57,  57,  57,
        58,  58,  58,  59,  59,  60,  61,  62,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,
        72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  89,  90,
        92,  94,  97,  100, 102, 105, 108, 111, 114, 118, 121, 124, 127, 129, 131, 133, 135, 137,
        138, 139, 139, 140,
    },
};

namespace {

// The two target tables of a variant: the line of Case B, and the target
// maximum W of the target line.
struct GammaVariant {
  // Indexed [series][colour]: the end value V that LineKnots draws to.
  const uint16_t (*lineTarget)[4];
  // Indexed the same way: W, the value the target line heads for at level 255.
  const uint16_t (*maxTarget)[4];
};

using Knots = uint16_t[kGammaKnots];

// Toward zero, as a cast does; the values here are small and non-negative.
uint16_t Trunc16(double v) {
  // The value is cast to int32_t first, and then only its low 16 bits are kept.
  return static_cast<uint16_t>(static_cast<int32_t>(v));
}

// Toward zero into 64 bits, clamped at the ends of the range.
int64_t TruncClamped64(double v) {
  // 2^63 is exact in double. NaN (the only value with v != v) gives 0, and values at or beyond the
  // int64 range are clamped, so the final cast is always in range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v != v) return 0;
  if (v >= kTwo63) return INT64_MAX;
  if (v < -kTwo63) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Case B: a straight line from 0 to V.
void LineKnots(uint16_t V, Knots& K) {
  // Example: V = 142 gives K1 = trunc(14.2 + 0.5) = 14, K5 = trunc(71 + 0.5) = 71 and K10 = 142. V
  // * i is formed in int before the float conversion.
  K[0] = 0;
  K[10] = V;
  K[1] = Trunc16(static_cast<double>(static_cast<float>(V)) / 10.0 + 0.5);
  for (int i = 2; i <= 9; ++i)
    K[i] = Trunc16(static_cast<double>(static_cast<float>(V * i)) / 10.0 + 0.5);
}

// Case C: knots from the scaled patch readings of both series.
void ComputedKnots(const uint16_t* P, const uint16_t* Q, int s, int c, Knots& K) {
  // Readings 6 and 7 form one 16-bit scale, high byte first. For example, P[6] = 1 and P[7] = 44
  // give 300.
  const int SP = P[6] * 256 + P[7];
  const int SQ = Q[6] * 256 + Q[7];
  int A[6];
  int B[6];
  // A holds the first six readings of P scaled by SP / 255 and rounded. For example, P[i] = 128
  // with SP = 255 gives trunc(128.5) = 128.
  for (int i = 0; i < 6; ++i)
    A[i] = static_cast<int>(
        static_cast<double>(static_cast<float>(P[i]) * static_cast<float>(SP)) / 255.0 + 0.5);
  // B[0] takes SQ itself, where A[0] scales P[0]. Q[0] only selects the case in MakeGammaTable.
  B[0] = SQ;
  for (int i = 1; i < 6; ++i)
    B[i] = static_cast<int>(
        static_cast<double>(static_cast<float>(Q[i]) * static_cast<float>(SQ)) / 255.0 + 0.5);
  // Reading 8 is a percentage factor, with 0 treated as 100 %. For example, 90 scales by 0.9.
  const float fP = P[8] != 0 ? static_cast<float>(P[8]) / 100.0f : 1.0f;
  const float fQ = Q[8] != 0 ? static_cast<float>(Q[8]) / 100.0f : 1.0f;
  float D[6];
  for (int i = 0; i < 6; ++i) {
    const float b = static_cast<float>(B[i]) * fQ;
    const float a = static_cast<float>(A[i]) * fP;
    D[i] = b - a;
  }
  // G = D[0] is the reference difference. Each H[i] measures how far D[i] lies below it on 0..255:
  // H = (G - D[i]) * 255 / G + 0.5. For example, G = 100 and D[i] = 60 give trunc(102.5) = 102.
  const float G = D[0];
  uint16_t H[6];
  for (int i = 0; i < 6; ++i) {
    // A zero G would divide by zero, so every H becomes 0.
    if (G == 0.0f) {
      H[i] = 0;
      continue;
    }
    const float diff = G - D[i];
    const double v = static_cast<double>(diff) * 255.0 / static_cast<double>(G) + 0.5;
    // A tiny G makes v huge: it is taken through 64 bits, never cast out of range.
    const auto low = static_cast<uint16_t>(static_cast<uint64_t>(TruncClamped64(v)) & 0xFFFFu);
    // Values above 255 clamp to 255. A negative v from -1 to -65280 keeps low 16 bits of 256 or
    // more, so it also gives 255.
    H[i] = low > 255 ? 255 : low;
  }
  const uint8_t* inside = ext_ubConvTableInside_Cedar[c];
  // The six H values give the knots at positions 0, 1, 4, 6, 8 and 10 through the colour's row of
  // the inside table. The other knots are filled in between.
  K[0] = inside[H[0]];
  K[1] = inside[H[1]];
  K[4] = inside[H[2]];
  K[6] = inside[H[3]];
  K[8] = inside[H[4]];
  K[10] = inside[H[5]];
  auto diff = [&K](int hi, int lo) { return static_cast<float>(static_cast<int>(K[hi]) - K[lo]); };
  // K2 lies a third of the way from K1 to K4, K3 halfway from K2 to K4, and K5, K7 and K9 halfway
  // between their neighbours. Example: K1 = 10 and K4 = 40 give K2 = 20 and K3 = 30.
  K[2] = Trunc16(static_cast<double>(diff(4, 1) / 3.0f + K[1]) + 0.5);
  K[3] = Trunc16(static_cast<double>(diff(4, 2) * 0.5f + K[2]) + 0.5);
  K[5] = Trunc16(static_cast<double>(diff(6, 4) * 0.5f + K[4]) + 0.5);
  K[7] = Trunc16(static_cast<double>(diff(8, 6) * 0.5f + K[6]) + 0.5);
  K[9] = Trunc16(static_cast<double>(diff(10, 8) * 0.5f + K[8]) + 0.5);

  // The knots lie at the series' own positions; re-space them to 0 %, 10 %, ..., 100 %.
  const uint8_t* b = ext_ubConvTableBase_Cedar[s][c];
  // E draws the knots as line segments over 0..100, with knot i at position b[i]. Integer division
  // truncates each step toward zero. Every tenth point then becomes the new knot. Example: b[1] =
  // 16, K0 = 0 and K1 = 32 give E[10] = 10 * 32 / 16 = 20, so the new K1 is 20.
  int32_t E[101] = {};
  E[0] = K[0];
  for (int i = 0; i < 10; ++i) {
    const int32_t span = b[i + 1] - b[i];
    const int32_t rise = static_cast<int32_t>(K[i + 1]) - K[i];
    for (int x = b[i] + 1; x <= b[i + 1]; ++x) E[x] = K[i] + ((x - b[i]) * rise) / span;
  }
  for (int j = 0; j <= 10; ++j) K[j] = static_cast<uint16_t>(E[10 * j]);
}

// The target line in mode 0, its end bent to meet the response maximum R.
void TargetLine(uint16_t W, uint16_t K0, float R, float (&T)[kGammaLevels]) {
  // Before the bend, T rises linearly from K0 at level 0 to W at level 255. A W below K0 gives a
  // falling line.
  const double rise = static_cast<double>(static_cast<float>(W - K0));
  for (int j = 0; j < kGammaLevels; ++j)
    T[j] = static_cast<float>(static_cast<double>(static_cast<float>(j) / 255.0f) * rise + K0);
  // 256 * 80 / 100 truncates to 204.
  constexpr int e = 256 * 80 / 100;
  const float F = T[e];
  int a = e;
  float v = F;
  // When the line at 204 already exceeds the response maximum R, the bend starts at the highest
  // level from 203 down to 51 whose T is below R. If there is none, it starts at 204 with value R,
  // and the tail is flat at R.
  if (F > R) {
    v = R;
    for (int k = e - 1; k >= 51; --k) {
      if (T[k] < R) {
        a = k;
        v = T[k];
        break;
      }
    }
  }
  const float steps = static_cast<float>(255 - a);
  // The tail from a to 255 is redrawn straight from v to R, so T[255] equals R. Example: a = 204,
  // v = 120 and R = 140 give T[255] = 51 * 20 / 51 + 120 = 140.
  for (int n = 0; n <= 255 - a; ++n) T[a + n] = static_cast<float>(n) * (R - v) / steps + v;
}

// The target line in mode 3: straight, to 70 % of W.
void SaveLine(uint16_t W, uint16_t K0, float (&T)[kGammaLevels]) {
  // Example: W = 140 and K0 = 0 give a line ending at T[255] = 98. There is no bend toward the
  // response maximum.
  const double rise = static_cast<double>(static_cast<float>(W) * 70.0f / 100.0f - K0);
  for (int j = 0; j < kGammaLevels; ++j)
    T[j] = static_cast<float>(static_cast<double>(static_cast<float>(j) / 255.0f) * rise + K0);
}

void MakeGammaTable(const GammaVariant& variant, const uint16_t* P, const uint16_t* Q, void* out,
                    int entrySize, int count, int s, int c, int m) {
  // Any unusable argument returns with out untouched.
  if (P == nullptr || Q == nullptr || out == nullptr || count <= 0) return;
  if (s < 0 || s > 1 || c < 0 || c > 3 || (m != 0 && m != 3)) return;
  if (entrySize != 1 && entrySize != 2) return;

  Knots K = {};
  // Case A: both first readings are 255. The knots are readings 1..10 of the chosen series, with
  // K0 forced to 0.
  if (P[0] == 255 && Q[0] == 255) {
    const uint16_t* own = s == 1 ? Q : P;
    K[0] = 0;
    for (int i = 1; i < kGammaKnots; ++i) K[i] = own[i];
  } else if (P[0] == 255 || Q[0] == 255) {
    LineKnots(variant.lineTarget[s][c], K);
  } else {
    ComputedKnots(P, Q, s, c, K);
  }

  float knots[kGammaKnots];
  for (int i = 0; i < kGammaKnots; ++i) knots[i] = static_cast<float>(K[i]);
  float S[kGammaLevels];
  // S is the modelled response at each of the 256 levels, already clipped to 0..255.
  CorrectSpline(knots, S, kGammaLevels);

  float T[kGammaLevels];
  const uint16_t W = variant.maxTarget[s][c];
  if (m == 0)
    TargetLine(W, K[0], S[255], T);
  else
    SaveLine(W, K[0], T);

  // Inversion: for each level j the table holds the first level i whose response reaches T[j]. The
  // form !(S[i] >= T[j]) also steps past NaN. Level 0 always maps to 0, and level 255 maps to 255
  // in mode 0. Any other result of 0 becomes 1, so no other input maps to 0. When no level reaches
  // T[j], the search ends at 256, which is stored as 255.
  uint8_t table[kGammaLevels];
  for (int j = 0; j < kGammaLevels; ++j) {
    int i = 0;
    while (i < kGammaLevels && !(S[i] >= T[j])) ++i;
    if (j == 0)
      table[j] = 0;
    else if (m == 0 && j == 255)
      table[j] = 255;
    else
      table[j] = static_cast<uint8_t>(i == 0 ? 1 : i > 255 ? 255 : i);
  }

  // At most 256 entries are written. With entrySize 2, each byte is widened to one uint16_t.
  const int n = count < kGammaLevels ? count : kGammaLevels;
  if (entrySize == 1) {
    std::memcpy(out, table, static_cast<size_t>(n));
  } else {
    auto* wide = static_cast<uint16_t*>(out);
    for (int j = 0; j < n; ++j) wide[j] = table[j];
  }
}

}  // namespace

// Natural cubic spline in the usual two steps: the second derivatives y2 by
// forward elimination and back substitution of the tridiagonal system (with
// y2 = 0 at both ends), then each value from the two knots around it:
//   a = (x_hi - x) / h, b = (x - x_lo) / h, h = x_hi - x_lo,
//   y = a y_lo + b y_hi + ((a^3 - a) y2_lo + (b^3 - b) y2_hi) h^2 / 6.
void CorrectSpline(const float* knots, float* values, int count) {
  if (knots == nullptr || values == nullptr || count <= 0) return;
  if (count > kGammaLevels) count = kGammaLevels;
  constexpr int n = kGammaKnots;
  float x[n];
  // The 11 knots sit evenly at 0, 25.5, 51, ..., 255, all exact in float, so sig below is exactly
  // 0.5.
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i) * 255.0f / 10.0f;
  const float* y = knots;

  float y2[n];
  float u[n];
  y2[0] = 0.0f;
  u[0] = 0.0f;
  for (int i = 1; i < n - 1; ++i) {
    const float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const float p = sig * y2[i - 1] + 2.0f;
    y2[i] = (sig - 1.0f) / p;
    const float d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6.0f * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  y2[n - 1] = 0.0f;
  // Back substitution. At k = 0 it computes 0 * y2[1] + u[0], which keeps the natural end
  // condition y2[0] = 0.
  for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];

  for (int xi = 0; xi < count; ++xi) {
    const float xv = static_cast<float>(xi);
    int hi = 1;
    while (hi < n - 1 && x[hi] < xv) ++hi;
    const int lo = hi - 1;
    const float h = x[hi] - x[lo];
    const float a = (x[hi] - xv) / h;
    const float b = (xv - x[lo]) / h;
    float v = a * y[lo] + b * y[hi] +
              ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6.0f;
    // The spline's overshoot between knots is clipped to 0..255.
    if (v < 0.0f) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    values[xi] = v;
  }
}

// Both the Case B line and the target maximum come from the Cedar table.
void QxMakeGammaTableAlder(const uint16_t* P, const uint16_t* Q, void* out, int entrySize,
                           int count, int s, int c, int m) {
  MakeGammaTable({ext_uwCalTarget_Cedar, ext_uwCalTarget_Cedar}, P, Q, out, entrySize, count, s, c,
                 m);
}

// Both the Case B line and the target maximum come from the Larch table.
void QxMakeGammaTableBirch(const uint16_t* P, const uint16_t* Q, void* out, int entrySize,
                           int count, int s, int c, int m) {
  MakeGammaTable({ext_uwCalTarget_Larch, ext_uwCalTarget_Larch}, P, Q, out, entrySize, count, s, c,
                 m);
}

// Case B takes its line from the Cedar2 targets for every type; only the
// target maximum of type 9 differs.
void QxMakeGammaTableNoCalculateModel(const uint16_t* P, const uint16_t* Q, void* out,
                                      int entrySize, int count, int s, int c, int m,
                                      int modelType) {
  const uint16_t(*maxTarget)[4] =
      modelType == 9 ? ext_uwCalTarget_RowanModel : ext_uwCalTarget_Cedar2Model;
  MakeGammaTable({ext_uwCalTarget_Cedar2Model, maxTarget}, P, Q, out, entrySize, count, s, c, m);
}

}  // namespace calibration
