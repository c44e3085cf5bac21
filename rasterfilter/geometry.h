// Page geometry shared by the stages: row sizes, the expansion rule, the
// sizes the job keeps for the current page, and the header's fields read as
// the integers they are on the wire.
#pragma once

#include <cups/raster.h>

#include <cstring>

#include "rasterfilter/job.h"

// Bytes per packed 1-bit row of `width` pixels: rounded up to a multiple of 4.
long PackedRowBytes(long width);
// `n` rounded up to a multiple of 4: the width of an expanded row.
long GetExpandDataDelta(long n);

// Whether the page's rows are expanded: an expand bit is set and the page
// is 8-bit (1-bit pages are never expanded).
bool ExpandsPage(const cups_page_header2_t* header, const sdata* job);

// Fills the page geometry of `job` (pageRows, pageWidth, expandRows,
// expandWidth, lineWidth, lineCount) from this page's header and the job's
// expansion bits.
void RefreshPageGeometry(const cups_page_header2_t* header, sdata* job);

// Bytes the band buffer needs for the page in every stage: the rows as read,
// their packed 1-bit form, and the expanded image when the page is expanded.
// Computed from the header, as the page checks see it.
unsigned long long BandBufferBytes(const cups_page_header2_t* header, const sdata* job);

// The header's enumerated fields as the integers they are on the wire: a
// raster may hold any value there, which an enum load would not allow.
inline unsigned RawHeaderField(const void* field) {
  unsigned value;
  std::memcpy(&value, field, sizeof value);
  return value;
}
inline unsigned HeaderDuplex(const cups_page_header2_t* h) {
  return RawHeaderField(&h->Duplex);
}
inline unsigned HeaderTumble(const cups_page_header2_t* h) {
  return RawHeaderField(&h->Tumble);
}
inline unsigned HeaderColorSpace(const cups_page_header2_t* h) {
  return RawHeaderField(&h->cupsColorSpace);
}

// The most copies a page may ask for, as CUPS allows by default.
inline constexpr unsigned kMaxCopies = 9999;

// Bytes of a packed row of lineWidth pixels, and its stride (a multiple of 4).
long RowBytes(long lineWidth);
long StrideBytes(long lineWidth);
// Longest record the row encoder writes for rows of lineWidth pixels, with
// any left margin an int16 can hold.
long MaxRecordLength(long lineWidth);
// Where the encoder keeps a seed that would otherwise lie under its output:
// at the reset-seed copy area, moved up when a record can reach it.
long SeedCopyOffset(long lineWidth);
// Size of the encoder's `comp` (and `cmd`) buffers for rows of lineWidth
// pixels: large enough for the worst row the encoder can produce, margin
// command and reset-seed copy included.
long CompBufferSize(long lineWidth);
