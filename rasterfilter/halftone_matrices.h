// The eight threshold matrices built into the filter and the names of the
// LUT files that may replace them, both indexed by the matrix index.
#pragma once

#include <array>

inline constexpr int kMatrixSide = 32;
inline constexpr int kMatrixCount = 8;
inline constexpr int kLutNameSlot = 32;

using HalftoneMatrix = std::array<unsigned char, kMatrixSide * kMatrixSide>;

extern const HalftoneMatrix matrix300_Graphics;
extern const HalftoneMatrix matrix300_Text;
extern const HalftoneMatrix matrix300x600_Graphics;
extern const HalftoneMatrix matrix300x600_Text;
extern const HalftoneMatrix matrix600_Graphics;
extern const HalftoneMatrix matrix600_Text;
extern const HalftoneMatrix matrixUX1200_Graphics;
extern const HalftoneMatrix matrixUX1200_Text;

extern const HalftoneMatrix* const kBuiltinMatrices[kMatrixCount];
extern const char kLutFileNames[kMatrixCount][kLutNameSlot];
