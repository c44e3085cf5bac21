#include "rasterfilter/bytes.h"

#include <cstring>

uint64_t TranslMotorolaLong(uint64_t value) {
  return __builtin_bswap64(value);
}

long NumericLength(long n) {
  long digits = n < 0 ? 2 : 1;
  unsigned long v = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  while (v >= 10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

void copyData(const unsigned char* source, unsigned char* destination, short n) {
  if (n > 0) std::memcpy(destination, source, static_cast<std::size_t>(n));
}

void invertData(const unsigned char* source, unsigned char* destination, short n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, source + i, 8);
    w = ~w;
    std::memcpy(destination + i, &w, 8);
  }
  for (; i < n; ++i) destination[i] = static_cast<unsigned char>(~source[i]);
}

short checkZero(const unsigned char* row, short n) {
  if (n <= 1) return 1;
  int tested = 2 * (n / 2);
  int i = 0;
  uint64_t acc = 0;
  for (; i + 8 <= tested; i += 8) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    acc |= w;
  }
  for (; i < tested; ++i) acc |= row[i];
  return acc == 0 ? 1 : 0;
}
