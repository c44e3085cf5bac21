// The output block buffer, the band buffer, the row encoder's buffers and
// the byte utilities shared by the print path.
#pragma once

#include <cstdint>

#include "rasterfilter/rasterfilter.h"

inline constexpr long kBlockDataMax = 16384;
inline constexpr long kBlockStorage = 16448;
inline constexpr long kBlockRecordsMax = 128;

struct SendBuffer {
  unsigned char* buf;
  long bufLen;
  long blockLines;
  long pageLines;
};

struct CompData {
  unsigned char* line;
  uint16_t lineBytes;
  unsigned char* comp;
  uint16_t compLen;
  unsigned char* seed;
  uint16_t seedBytes;
  unsigned char* cmd;
};

extern SendBuffer send_buf;
extern CompData compData;
extern unsigned char* Planes;
// The packed 1-bit rows of the page just read when it was halftoned strip by
// strip as it was read (its 8-bit image is then not in Planes); null when
// the page in Planes is to be halftoned as it is sent.
extern unsigned char* HalftonedPlanes;

short CreateSendBuf(sdata* job);
void DestroySendBuf();
void ResetSendBuf();
// True when a record of `n` bytes starts a new block: it would not fit the
// block's data, or a gray page's rows start a new block every 128 records.
bool BlockFull(long n);
short SaveDumb(long* length, const unsigned char* data);
short FlushBuf();
short MSendData();
void sendNULLData();
short CreateBandBuf(long bytesPerLine, long rows);
// The band buffer for the page of `header`, sized by BandBufferBytes. It is
// zeroed unless filledByRead: then the caller reads the page into it and
// calls ClearBandBufAfter once the read succeeded, so that a page whose data
// never comes costs no more memory than what arrived.
short CreateBandBuf2(const cups_page_header2_t* header, const sdata* job, bool filledByRead = false);
// Zeroes the band buffer from byte `from` to its end.
void ClearBandBufAfter(unsigned long long from);
void DestroyBandBuf();
// Buffers of at least `size` bytes for a page halftoned while it is read:
// its packed rows, and one strip of its 8-bit rows. Kept from page to page
// and not cleared; null when they cannot be had.
unsigned char* HalftoneReadBuf(unsigned long long size);
unsigned char* StripReadBuf(unsigned long long size);
short AllocateCompMemory(long lineWidth, long lineCount);
void DisposeCompMemory();
void DisposGrayMemory();
uint64_t TranslMotorolaLong(uint64_t value);
long NumericLength(long n);
void copyData(const unsigned char* source, unsigned char* destination, short n);
void invertData(const unsigned char* source, unsigned char* destination, short n);
short checkZero(const unsigned char* row, short n);

