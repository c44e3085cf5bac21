// Output block buffer, band buffer and encoder buffers.
#include "rasterfilter/sendbuf.h"

#include <cstring>
#include <new>

#include "platform/output.h"
#include "rasterfilter/bytes.h"
#include "rasterfilter/geometry.h"

namespace {

// Grows a kept buffer to at least `size` bytes; its contents are not kept.
unsigned char* Reserve(KeptBuffer& kept, unsigned long long size) {
  if (!kept.storage || kept.capacity < size) {
    kept.storage.reset();
    kept.capacity = 0;
    kept.storage.reset(new (std::nothrow) unsigned char[size]);
    if (kept.storage) kept.capacity = size;
  }
  return kept.storage.get();
}

// The page buffer is kept from page to page: fresh memory of a page's size
// costs a page fault per 4 KiB, more than zeroing the kept buffer.
bool AllocatePlanes(RasterJob* job, unsigned long long size, bool zero) {
  job->Planes = Reserve(job->planesBuffer, size);
  job->planesSize = job->Planes ? size : 0;
  if (!job->Planes) {
    cupsmsg::Error("Insufficient memory!\n");
    return false;
  }
  if (zero) std::memset(job->Planes, 0, size);
  return true;
}

}  // namespace

short CreateSendBuf(RasterJob* job) {
  if (job->model_language == kModelFax) return 1;
  if (job->model_language == kModelUnknown) {
    cupsmsg::Error("Unknown printer model.\n");
    return 1;
  }
  job->sendStorage.reset(new (std::nothrow) unsigned char[kBlockStorage]);
  if (!job->sendStorage) {
    cupsmsg::Error("Insufficient memory!\n");
    return 1;
  }
  job->send_buf = {job->sendStorage.get(), 0, 0, 0};
  return 0;
}

void DestroySendBuf(RasterJob* job) {
  if (job->model_language == kModelUnknown || job->model_language == kModelFax) return;
  job->sendStorage.reset();
  job->send_buf = {};
}

void ResetSendBuf(RasterJob* job) {
  job->send_buf.bufLen = 0;
  job->send_buf.blockLines = 0;
  job->send_buf.pageLines = 0;
}

short SaveDumb(RasterJob* job, long* length, const unsigned char* data) {
  long n = *length;
  SendBuffer& sb = job->send_buf;
  if (BlockFull(job, n) && fun_table.sendData) {
    short result = fun_table.sendData(job);
    if (result != 0) {
      if (!prn::Interrupted()) cupsmsg::Error("Sending data failed!\n");
      return result;
    }
  }
  copyData(data, sb.buf + sb.bufLen, static_cast<short>(n));
  sb.bufLen += n;
  sb.blockLines += 1;
  sb.pageLines += 1;
  return 0;
}

short FlushBuf(RasterJob* job) {
  return fun_table.sendData ? fun_table.sendData(job) : 0;
}

short MSendData(RasterJob* job) {
  SendBuffer& sb = job->send_buf;
  if (sb.bufLen == 0) return 0;
  if (prn::Printf("%ldw%c%c", sb.bufLen + 2, 0, static_cast<int>(sb.blockLines & 0xFF)) != 0)
    return 1;
  if (prn::Write(sb.buf, static_cast<std::size_t>(sb.bufLen)) != 0) return 1;
  sb.blockLines = 0;
  sb.bufLen = 0;
  return 0;
}

void sendNULLData() {
  static const unsigned char zeros[16384] = {};
  prn::Write(zeros, sizeof zeros);
}

short CreateBandBuf(RasterJob* job, long bytesPerLine, long rows) {
  if (bytesPerLine == 0) {
    cupsmsg::Printf("Invalid Parameter(s).\n");
    return 1;
  }
  long rows16 = static_cast<int16_t>(rows);
  if (bytesPerLine < 0 || rows16 < 0) {
    cupsmsg::Error("Insufficient memory!\n");
    return 1;
  }
  return AllocatePlanes(job, static_cast<unsigned long long>(bytesPerLine) * rows16, true) ? 0 : 1;
}

short CreateBandBuf2(const cups_page_header2_t* header, RasterJob* job, bool filledByRead) {
  return AllocatePlanes(job, BandBufferBytes(header, job), !filledByRead) ? 0 : 1;
}

void ClearBandBufAfter(RasterJob* job, unsigned long long from) {
  if (job->Planes && from < job->planesSize)
    std::memset(job->Planes + from, 0, job->planesSize - from);
}

void DestroyBandBuf(RasterJob* job) {
  job->Planes = nullptr;
  job->planesSize = 0;
  job->recordsAsRead = false;
}

unsigned char* HalftoneReadBuf(RasterJob* job, unsigned long long size) {
  return Reserve(job->halftoneBuffer, size);
}

unsigned char* StripReadBuf(RasterJob* job, unsigned long long size) {
  return Reserve(job->stripBuffer, size);
}

short AllocateCompMemory(RasterJob* job, long lineWidth, long lineCount) {
  if (lineWidth == 0 || lineCount == 0) return 0;
  long size = CompBufferSize(lineWidth);
  job->compStorage.reset(new (std::nothrow) unsigned char[size]);
  job->cmdStorage.reset(new (std::nothrow) unsigned char[size]);
  if (!job->compStorage || !job->cmdStorage) {
    job->compStorage.reset();
    job->cmdStorage.reset();
    job->compData.comp = job->compData.cmd = nullptr;
    cupsmsg::Error("Insufficient memory!\n");
    return 1;
  }
  job->compData.comp = job->compStorage.get();
  job->compData.cmd = job->cmdStorage.get();
  return 0;
}

void DisposeCompMemory(RasterJob* job) {
  job->compStorage.reset();
  job->cmdStorage.reset();
  job->compData = {};
}

void DisposGrayMemory() {}

void ReportSendingLineFailed(long row) {
  if (!prn::Interrupted()) cupsmsg::Printf("%sSending line No.%ld failed!\n", kErrorPrefix, row);
}
