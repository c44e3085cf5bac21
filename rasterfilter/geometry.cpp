#include "rasterfilter/geometry.h"

#include <algorithm>

long PackedRowBytes(long width) {
  return ((width + 7) / 8 + 3) / 4 * 4;
}

long GetExpandDataDelta(long n) {
  return (n + 3) / 4 * 4;
}

bool ExpandsPage(const cups_page_header2_t* header, const sdata* job) {
  return (job->imageFlags & (expandAfter | expandBefore)) && header->cupsBitsPerColor == 8;
}

void RefreshPageGeometry(const cups_page_header2_t* header, sdata* job) {
  job->pageRows = static_cast<int16_t>(header->cupsHeight);
  job->pageWidth = static_cast<int16_t>(header->cupsWidth);
  job->expandRows = static_cast<int16_t>(2 * header->cupsHeight);
  job->expandWidth =
      static_cast<int16_t>(GetExpandDataDelta(2 * static_cast<long>(header->cupsWidth)));
  bool expanded = ExpandsPage(header, job);
  job->lineCount = expanded ? job->expandRows : job->pageRows;
  job->lineWidth = expanded ? job->expandWidth : job->pageWidth;
}

unsigned long long BandBufferBytes(const cups_page_header2_t* header, const sdata* job) {
  const unsigned long long rows = header->cupsHeight;
  const unsigned long long width = header->cupsWidth;
  unsigned long long stride = header->cupsBytesPerLine;
  if (header->cupsBitsPerColor == 1)
    stride = std::max<unsigned long long>(stride, PackedRowBytes(static_cast<long>(width)));
  else
    stride = std::max(stride, width);
  unsigned long long size = rows * stride;
  if (ExpandsPage(header, job)) {
    auto expandedWidth =
        static_cast<unsigned long long>(GetExpandDataDelta(2 * static_cast<long>(width)));
    size = std::max(size, 2 * rows * expandedWidth);
  }
  // One byte of slack past the page image.
  return size + 1;
}

namespace {

// Margin command for the widest margin an int16 holds: byte, 129 count
// extension bytes, data byte.
constexpr long kMaxMarginCommand = 131;

}  // namespace

long RowBytes(long lineWidth) {
  return lineWidth > 0 ? (lineWidth + 7) / 8 : 0;
}

long StrideBytes(long lineWidth) {
  return (RowBytes(lineWidth) + 3) / 4 * 4;
}

long MaxRecordLength(long lineWidth) {
  // Only a literal can outgrow the bytes it covers: by its count extension,
  // and by one byte at offset 0 (the row's first command, the closing one,
  // and a piece after a run, which a run's saving pays for).
  long e = RowBytes(lineWidth);
  return 1 + kMaxMarginCommand + e + 2 + std::min(254L, e / 8) + e / 255;
}

long SeedCopyOffset(long lineWidth) {
  long stride = StrideBytes(lineWidth);
  return std::max(2 * stride + stride / 2, MaxRecordLength(lineWidth));
}

long CompBufferSize(long lineWidth) {
  long design = lineWidth > 0 ? lineWidth * 5 / 8 : 0;
  return std::max(design, SeedCopyOffset(lineWidth) + StrideBytes(lineWidth));
}
