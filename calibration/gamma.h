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
void QxMakeGammaTableAlder(const uint16_t* P, const uint16_t* Q, void* out, int entrySize,
                           int count, int s, int c, int m);
void QxMakeGammaTableBirch(const uint16_t* P, const uint16_t* Q, void* out, int entrySize,
                           int count, int s, int c, int m);
void QxMakeGammaTableNoCalculateModel(const uint16_t* P, const uint16_t* Q, void* out,
                                      int entrySize, int count, int s, int c, int m, int modelType);

}  // namespace calibration
