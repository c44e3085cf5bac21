// Byte utilities of the print path.
#pragma once

#include <cstdint>

uint64_t TranslMotorolaLong(uint64_t value);
// Characters of `n` written in decimal (a sign counts).
long NumericLength(long n);
void copyData(const unsigned char* source, unsigned char* destination, short n);
void invertData(const unsigned char* source, unsigned char* destination, short n);
// 1 when the first 2 x (n / 2) bytes are zero (and for n <= 1), else 0.
short checkZero(const unsigned char* row, short n);
