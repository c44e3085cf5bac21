// Output block buffer, band buffer, encoder buffers and byte utilities.
#include "rasterfilter/sendbuf.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "rasterfilter/encode1030.h"
#include "statuslib/output.h"

SendBuffer send_buf = {};
CompData compData = {};
unsigned char* Planes = nullptr;
unsigned char* HalftonedPlanes = nullptr;

namespace {

std::unique_ptr<unsigned char[]> sendStorage;
std::unique_ptr<unsigned char[]> planesStorage;
std::unique_ptr<unsigned char[]> halftoneStorage;
std::unique_ptr<unsigned char[]> stripStorage;
std::unique_ptr<unsigned char[]> compStorage;
std::unique_ptr<unsigned char[]> cmdStorage;

unsigned long long planesCapacity = 0;
unsigned long long halftoneCapacity = 0;
unsigned long long stripCapacity = 0;

// Grows a kept buffer to at least `size` bytes; its contents are not kept.
unsigned char* Reserve(std::unique_ptr<unsigned char[]>& storage, unsigned long long& capacity,
                       unsigned long long size) {
  if (!storage || capacity < size) {
    storage.reset();
    capacity = 0;
    storage.reset(new (std::nothrow) unsigned char[size]);
    if (storage) capacity = size;
  }
  return storage.get();
}

unsigned long long planesSize = 0;

// The page buffer is kept from page to page: fresh memory of a page's size
// costs a page fault per 4 KiB, more than zeroing the kept buffer.
bool AllocatePlanes(unsigned long long size, bool zero) {
  Reserve(planesStorage, planesCapacity, size);
  Planes = planesStorage.get();
  planesSize = Planes ? size : 0;
  if (!Planes) {
    status::Error("Insufficient memory!\n");
    return false;
  }
  if (zero) std::memset(Planes, 0, size);
  return true;
}

}  // namespace

short CreateSendBuf(sdata*) {
  if (model_language == kModelFax) return 1;
  if (model_language == kModelUnknown) {
    status::Error("Unknown printer model.\n");
    return 1;
  }
  sendStorage.reset(new (std::nothrow) unsigned char[kBlockStorage]);
  if (!sendStorage) {
    status::Error("Insufficient memory!\n");
    return 1;
  }
  send_buf = {sendStorage.get(), 0, 0, 0};
  return 0;
}

void DestroySendBuf() {
  if (model_language == kModelUnknown || model_language == kModelFax) return;
  sendStorage.reset();
  send_buf = {};
}

void ResetSendBuf() {
  send_buf.bufLen = 0;
  send_buf.blockLines = 0;
  send_buf.pageLines = 0;
}

bool BlockFull(long n) {
  return send_buf.bufLen + n > kBlockDataMax ||
         (model_language == kModelGray && send_buf.pageLines % kBlockRecordsMax == 0);
}

short SaveDumb(long* length, const unsigned char* data) {
  long n = *length;
  if (BlockFull(n) && fun_table.sendData) {
    short result = fun_table.sendData();
    if (result != 0) {
      status::Error("Sending data failed!\n");
      return result;
    }
  }
  copyData(data, send_buf.buf + send_buf.bufLen, static_cast<short>(n));
  send_buf.bufLen += n;
  send_buf.blockLines += 1;
  send_buf.pageLines += 1;
  return 0;
}

short FlushBuf() { return fun_table.sendData ? fun_table.sendData() : 0; }

short MSendData() {
  if (send_buf.bufLen == 0) return 0;
  if (prn::Printf("%ldw%c%c", send_buf.bufLen + 2, 0, static_cast<int>(send_buf.blockLines & 0xFF)) != 0)
    return 1;
  if (prn::Write(send_buf.buf, static_cast<std::size_t>(send_buf.bufLen)) != 0) return 1;
  send_buf.blockLines = 0;
  send_buf.bufLen = 0;
  return 0;
}

void sendNULLData() {
  static const unsigned char zeros[16384] = {};
  prn::Write(zeros, sizeof zeros);
}

short CreateBandBuf(long bytesPerLine, long rows) {
  if (bytesPerLine == 0) {
    status::Printf("Invalid Parameter(s).\n");
    return 1;
  }
  long rows16 = static_cast<int16_t>(rows);
  if (bytesPerLine < 0 || rows16 < 0) {
    status::Error("Insufficient memory!\n");
    return 1;
  }
  return AllocatePlanes(static_cast<unsigned long long>(bytesPerLine) * rows16, true) ? 0 : 1;
}

short CreateBandBuf2(const cups_page_header2_t* header, const sdata* job, bool filledByRead) {
  return AllocatePlanes(BandBufferBytes(header, job), !filledByRead) ? 0 : 1;
}

void ClearBandBufAfter(unsigned long long from) {
  if (Planes && from < planesSize) std::memset(Planes + from, 0, planesSize - from);
}

void DestroyBandBuf() {
  Planes = nullptr;
  planesSize = 0;
  HalftonedPlanes = nullptr;
}

unsigned char* HalftoneReadBuf(unsigned long long size) {
  return Reserve(halftoneStorage, halftoneCapacity, size);
}

unsigned char* StripReadBuf(unsigned long long size) {
  return Reserve(stripStorage, stripCapacity, size);
}

short AllocateCompMemory(long lineWidth, long lineCount) {
  if (lineWidth == 0 || lineCount == 0) return 0;
  long size = CompBufferSize(lineWidth);
  compStorage.reset(new (std::nothrow) unsigned char[size]);
  cmdStorage.reset(new (std::nothrow) unsigned char[size]);
  if (!compStorage || !cmdStorage) {
    compStorage.reset();
    cmdStorage.reset();
    compData.comp = compData.cmd = nullptr;
    status::Error("Insufficient memory!\n");
    return 1;
  }
  compData.comp = compStorage.get();
  compData.cmd = cmdStorage.get();
  return 0;
}

void DisposeCompMemory() {
  compStorage.reset();
  cmdStorage.reset();
  compData = {};
}

void DisposGrayMemory() {}

uint64_t TranslMotorolaLong(uint64_t value) { return __builtin_bswap64(value); }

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
