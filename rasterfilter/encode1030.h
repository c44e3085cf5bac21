// The mode-1030 row encoder and variant A's page-size tally.
#pragma once

#include <cstdint>

#include "rasterfilter/rasterfilter.h"

short EncodeLine1030(sdata* job);
void checkOptByte(char* cmd, short offset, short count, unsigned short* length);
void setCommand(const char* cmd, unsigned char* destination, short length);
void TallyRecordSize(long* length);
extern long pageSizeTally;

// Size of `comp` (and `cmd`) for rows of lineWidth pixels: large enough for
// the worst row the encoder can produce, margin command and reset-seed copy
// included.
long CompBufferSize(long lineWidth);
