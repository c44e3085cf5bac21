// The output block buffer, the band buffer and the row encoder's buffers.
#pragma once

#include <cups/raster.h>

#include "rasterfilter/job.h"

short CreateSendBuf(RasterJob* job);
void DestroySendBuf(RasterJob* job);
void ResetSendBuf(RasterJob* job);
// Stores one row record in the block buffer, sending the block first when
// the record starts a new one.
short SaveDumb(RasterJob* job, long* length, const unsigned char* data);
// Sends what the block buffer holds.
short FlushBuf(RasterJob* job);
short MSendData(RasterJob* job);
// The cancel filler: 16384 zero bytes.
void sendNULLData();
short CreateBandBuf(RasterJob* job, long bytesPerLine, long rows);
// The band buffer for the page of `header`, sized by BandBufferBytes. It is
// zeroed unless filledByRead: then the caller reads the page into it and
// calls ClearBandBufAfter once the read succeeded, so that a page whose data
// never comes costs no more memory than what arrived.
short CreateBandBuf2(const cups_page_header2_t* header, RasterJob* job, bool filledByRead = false);
// Zeroes the band buffer from byte `from` to its end.
void ClearBandBufAfter(RasterJob* job, unsigned long long from);
void DestroyBandBuf(RasterJob* job);
// Buffers of at least `size` bytes for a page halftoned while it is read:
// one strip of its packed rows, and of its 8-bit rows. Kept from page to
// page and not cleared; null when they cannot be had.
unsigned char* HalftoneReadBuf(RasterJob* job, unsigned long long size);
unsigned char* StripReadBuf(RasterJob* job, unsigned long long size);
short AllocateCompMemory(RasterJob* job, long lineWidth, long lineCount);
void DisposeCompMemory(RasterJob* job);
void DisposGrayMemory();
// Reports "ERROR: Sending line No.<row> failed!", unless the printer data was
// stopped by a cancel (the failure is then the cancel's).
void ReportSendingLineFailed(long row);
