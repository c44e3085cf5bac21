// Not yet built: the mode-1030 row encoder.
#include "rasterfilter/encode1030.h"

long pageSizeTally = 0;
short EncodeLine1030(sdata*) { return 0; }
void checkOptByte(char*, short, short, unsigned short*) {}
void setCommand(const char*, unsigned char*, short) {}
void TallyRecordSize(long*) {}
long CompBufferSize(long lineWidth) { return lineWidth * 5 / 8 + 64; }
