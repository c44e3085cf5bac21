// Gamma tables of the colour models: from a colour's tone-response readings
// of the two series to the 256-entry table that maps an input level to the
// dither level the printer needs to reproduce it.
#pragma once

#include <cstdint>

namespace calibration {

// P and Q are the colour's 11 readings of the "600" and "capt" series; out
// receives count entries of entrySize bytes (the cache builder asks for 256
// entries of one byte). s is the series (0 "600", 1 "capt"), c the colour
// (0 cyan .. 3 black), m the mode (0, or 3 for the toner-save caches).
// Entries of one byte, or of two (uint16_t, host order); at most 256 are
// written. Out is left untouched for a missing argument, a series, colour
// or mode out of range, or another entry size.
void QxMakeGammaTableAlder(const uint16_t* P, const uint16_t* Q, void* out, int entrySize,
                           int count, int s, int c, int m);
void QxMakeGammaTableBirch(const uint16_t* P, const uint16_t* Q, void* out, int entrySize,
                           int count, int s, int c, int m);
void QxMakeGammaTableNoCalculateModel(const uint16_t* P, const uint16_t* Q, void* out,
                                      int entrySize, int count, int s, int c, int m, int modelType);

// The natural cubic spline through the 11 knot values at the positions
// i x 255 / 10, evaluated at x = 0, 1, ..., count - 1 (count at most 256)
// and clamped to 0..255. Single precision throughout.
void CorrectSpline(const float* knots, float* values, int count);

inline constexpr int kGammaKnots = 11;
inline constexpr int kGammaLevels = 256;

// Target maximum on the internal density scale, [series][colour].
extern const uint16_t ext_uwCalTarget_Cedar[2][4];
extern const uint16_t ext_uwCalTarget_Larch[2][4];
extern const uint16_t ext_uwCalTarget_Cedar2Model[2][4];
extern const uint16_t ext_uwCalTarget_RowanModel[2][4];

// Input positions (0..100) of the eleven computed points, [series][colour],
// and the normalised reading -> internal density conversion, [colour]. The
// variants share one copy of each.
extern const uint8_t ext_ubConvTableBase_Cedar[2][4][kGammaKnots];
extern const uint8_t ext_ubConvTableInside_Cedar[4][kGammaLevels];
inline constexpr const auto& ext_ubConvTableBase_Larch = ext_ubConvTableBase_Cedar;
inline constexpr const auto& ext_ubConvTableBase_Cedar2Model = ext_ubConvTableBase_Cedar;
inline constexpr const auto& ext_ubConvTableInside_Larch = ext_ubConvTableInside_Cedar;
inline constexpr const auto& ext_ubConvTableInside_Cedar2Model = ext_ubConvTableInside_Cedar;

}  // namespace calibration
