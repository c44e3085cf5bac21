// Page commands, imaging of the page image and transmission of its rows.
#include "rasterfilter/page.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/output.h"
#include "rasterfilter/blankduplex.h"
#include "rasterfilter/encode1030.h"
#include "rasterfilter/expand.h"
#include "rasterfilter/geometry.h"
#include "rasterfilter/halftone.h"
#include "rasterfilter/options.h"
#include "rasterfilter/sendbuf.h"
#include "rasterfilter/variant.h"
#include "statuslib/events.h"

namespace {

constexpr long kCancelCheckRows = 128;
// Variant A keeps the 300 x 600 expansion only for pages below this size.
constexpr long kExpandedPageLimit = 819200;

bool Expanded(const sdata* job) {
  return (job->imageFlags & (expandAfter | expandBefore)) != 0;
}

// Variant A's 300 x 600 expansion: the resolution asks for it and the model is 8.
bool WantsExpandAfter(const RasterJob* job) {
  return OptionIs(job, "QXResolution", "300x600dpi") && job->ppd && job->ppd->model_number == 8;
}

// A white row to stand as the seed for a row that was never stored.
constexpr unsigned char kWhiteRow[4096] = {};

constexpr unsigned char kSameRecord = 0x00;
constexpr unsigned char kBlankRecord = 0xFF;

// Chooses and stores (or, in variant A's trial, tallies) the record of every
// row of the band. Returns 0, 1 once printer data could not be written, or
// kCancelled at a cancel.
template <bool kTrial>
short EncodeRows(cups_page_header2_t* header, RasterJob* job, unsigned char* band, long rows) {
  CompData& compData = job->compData;
  const long lineBytes = compData.lineBytes;
  // At 150 dpi across the printer is told to print every row twice.
  const bool repeat = !kTrial && header->HWResolution[0] == 150;
  for (long r = 0; r < rows; ++r) {
    if (r % kCancelCheckRows == 0) {
      if (CheckCancel()) return kCancelled;
      // Once a write failed nothing more of the page may go out.
      if (!kTrial && prn::Failed()) return 1;
    }
    unsigned char* row = band + r * lineBytes;
    compData.line = row;
    const unsigned char* record = nullptr;
    long length = RecordFor1030(job, r == 0 && job->bandIndex == 0, &record);
    if (length == 0) return 1;
    if constexpr (kTrial) {
      TallyRecordSize(job, &length);
    } else {
      if (SaveDumb(job, &length, record) != 0) return 1;
      long one = 1;
      if (repeat && SaveDumb(job, &one, &kSameRecord) != 0) return 1;
    }
    compData.seed = row;
    compData.seedBytes = static_cast<uint16_t>(lineBytes);
  }
  return prn::Failed() ? 1 : 0;
}

// Sends the records of a page encoded as it was read, as EncodeRows would
// have stored them.
short SendRecordsAsRead(cups_page_header2_t* header, RasterJob* job) {
  const bool repeat = header->HWResolution[0] == 150;
  const unsigned char* records = job->pageRecords.data();
  uint32_t start = 0;
  for (std::size_t r = 0; r < job->recordEnds.size(); ++r) {
    if (r % kCancelCheckRows == 0) {
      if (CheckCancel()) return kCancelled;
      if (prn::Failed()) return 1;
    }
    long length = job->recordEnds[r] - start;
    if (SaveDumb(job, &length, records + start) != 0) return 1;
    long one = 1;
    if (repeat && SaveDumb(job, &one, &kSameRecord) != 0) return 1;
    start = job->recordEnds[r];
  }
  return prn::Failed() ? 1 : 0;
}

}  // namespace

short EncodeRowsAsRead(cups_page_header2_t* header, RasterJob* job, const unsigned char* rows,
                       const unsigned char* white, long first, long count) {
  CompData& compData = job->compData;
  const long lineBytes = PackedRowBytes(header->cupsWidth);
  if (first == 0) {
    job->pageRecords.clear();
    job->recordEnds.clear();
    job->lastRow.assign(static_cast<std::size_t>(lineBytes), 0);
    if (AllocateCompMemory(job, job->lineWidth, job->lineCount) != 0) return 1;
    compData.lineBytes = static_cast<uint16_t>(lineBytes);
    compData.seed = nullptr;
  }
  // The block buffer counts the page's records as it stores them: a row
  // begins a block's seed anew where that count is a multiple of 128.
  const long recordsPerRow = header->HWResolution[0] == 150 ? 2 : 1;
  for (long i = 0; i < count; ++i) {
    const long r = first + i;
    const unsigned char* row = rows + i * lineBytes;
    const unsigned char* record = &kBlankRecord;
    long length = 1;
    if (white[i]) {
      // The record the blank test chooses for a white row.
      row = kWhiteRow;
    } else {
      job->send_buf.pageLines = r * recordsPerRow;
      compData.line = const_cast<unsigned char*>(row);
      length = RecordFor1030(job, r == 0 && job->bandIndex == 0, &record, true);
      if (length == 0) return 1;
    }
    job->pageRecords.insert(job->pageRecords.end(), record, record + length);
    job->recordEnds.push_back(static_cast<uint32_t>(job->pageRecords.size()));
    compData.seed = const_cast<unsigned char*>(row);
    compData.seedBytes = static_cast<uint16_t>(lineBytes);
  }
  // The strip's rows are overwritten by the next strip: the seed moves out.
  if (compData.seed && compData.seed != kWhiteRow) {
    std::memcpy(job->lastRow.data(), compData.seed, static_cast<std::size_t>(lineBytes));
    compData.seed = job->lastRow.data();
  }
  ResetSendBuf(job);
  job->recordsAsRead = true;
  return 0;
}

namespace {

// Moves 1-bit rows from the raster's stride to the padded stride of the
// encoder, zeroing the padding, so that the blank test sees every byte.
void RepackRows(unsigned char* band, long rows, long fromStride, long toStride, long usedBytes) {
  long keep = std::min(usedBytes, fromStride);
  auto move = [&](long r) {
    unsigned char* to = band + r * toStride;
    std::memmove(to, band + r * fromStride, static_cast<std::size_t>(keep));
    std::memset(to + keep, 0, static_cast<std::size_t>(toStride - keep));
  };
  // Narrower rows move down from the top, wider ones up from the bottom.
  if (toStride <= fromStride) {
    for (long r = 0; r < rows; ++r) move(r);
  } else {
    for (long r = rows - 1; r >= 0; --r) move(r);
  }
}

constexpr unsigned char ReverseBits(unsigned char b) {
  b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Writes row `from` turned end for end (width bits) into `to`.
void TurnRow(const unsigned char* from, unsigned char* to, long width, long stride) {
  long used = (width + 7) / 8;
  unsigned shift = static_cast<unsigned>(used * 8 - width);
  for (long i = 0; i < used; ++i) to[i] = ReverseBits(from[used - 1 - i]);
  if (shift) {
    for (long i = 0; i < used; ++i) {
      unsigned next = i + 1 < used ? to[i + 1] : 0;
      to[i] = static_cast<unsigned char>((to[i] << shift) | (next >> (8 - shift)));
    }
  }
  std::memset(to + used, 0, static_cast<std::size_t>(stride - used));
}

// Turns a packed 1-bit page by 180 degrees, bit by bit.
bool TurnPackedPage(unsigned char* band, long rows, long width, long stride) {
  std::unique_ptr<unsigned char[]> a(new (std::nothrow) unsigned char[2 * stride]);
  if (!a) {
    cupsmsg::Error("Insufficient memory!\n");
    return false;
  }
  unsigned char* top = a.get();
  unsigned char* bottom = a.get() + stride;
  for (long r = 0, s = rows - 1; r <= s; ++r, --s) {
    TurnRow(band + r * stride, top, width, stride);
    TurnRow(band + s * stride, bottom, width, stride);
    std::memcpy(band + s * stride, top, static_cast<std::size_t>(stride));
    if (r != s) std::memcpy(band + r * stride, bottom, static_cast<std::size_t>(stride));
  }
  return true;
}

// Expansion and halftoning of an 8-bit page into lineCount 1-bit rows of
// lineBytes bytes. Returns 0 or 1; a failed step has reported itself.
short ImagePage(cups_page_header2_t* header, RasterJob* job, unsigned char* band) {
  if (Expanded(job) && expandXaxis(job, header, band) != 0) return 1;
  if ((job->imageFlags & expandBefore) && expandYaxis(job, header, band) != 0) return 1;
  if (DitheringHalftonePixMap(job, header, band) != 0) {
    ReportSendingLineFailed(job->pageRows);
    return 1;
  }
  if ((job->imageFlags & expandAfter) && expandYaxis(job, header, band) != 0) return 1;
  return 0;
}

// Variant A's trial: the size the expanded page would have on the wire.
short TrialEncodeExpandedPage(cups_page_header2_t* header, RasterJob* job) {
  long size = static_cast<long>(job->expandRows) * job->expandWidth;
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[size + 1]());
  if (!copy) {
    cupsmsg::Error("Insufficient memory!\n");
    return 0;
  }
  if (header->cupsBitsPerColor != 8) {
    cupsmsg::Error("Unsupported data format!\n");
    return 0;
  }
  std::memcpy(copy.get(), job->Planes,
              static_cast<std::size_t>(job->pageRows) * header->cupsBytesPerLine);
  job->compData.lineBytes = static_cast<uint16_t>(PackedRowBytes(job->expandWidth));
  if (ImagePage(header, job, copy.get()) != 0) return 0;
  return EncodeRows<true>(header, job, copy.get(), job->lineCount) == kCancelled ? kCancelled : 0;
}

void WriteResolutionPair(const char* dpi) {
  prn::Printf("\x1b&u%sD\x1b*t%sR", dpi, dpi);
}

// Variant A's per-page resolution: expansion decision, matrix, margins and
// the PCL resolution commands.
short VariantAPageResolution(cups_page_header2_t* header, RasterJob* job) {
  // The band buffer was allocated by the flags as they stand now; expand
  // only into a buffer that was sized for it.
  bool bufferExpanded = Expanded(job);
  job->imageFlags = static_cast<int16_t>(job->imageFlags & ~expandAfter);
  if (WantsExpandAfter(job) && header->cupsBitsPerColor == 8 && bufferExpanded)
    job->imageFlags = static_cast<int16_t>(job->imageFlags | expandAfter);
  RefreshPageGeometry(header, job);
  ResetSendBuf(job);
  if (AllocateCompMemory(job, job->lineWidth, job->lineCount) != 0) return 1;
  job->pageSizeTally = 0;
  if ((job->imageFlags & expandAfter) && TrialEncodeExpandedPage(header, job) == kCancelled)
    return kCancelled;
  // The trial counted blocks it never stored.
  ResetSendBuf(job);
  DisposeCompMemory(job);
  if (job->pageSizeTally > kExpandedPageLimit)
    job->imageFlags = static_cast<int16_t>(job->imageFlags & ~expandAfter);
  RefreshPageGeometry(header, job);
  bool expanded = (job->imageFlags & expandAfter) != 0;
  job->resolution =
      static_cast<int16_t>(expanded ? 2 * header->HWResolution[1] : header->HWResolution[1]);

  SetHalftoneMatrix(header, job, &job->matrixFromFile);
  const char* pjlName = nullptr;
  int16_t excess = 0;
  checkSendCUPSPaper(job, &pjlName, static_cast<int16_t>(header->PageSize[1]),
                     static_cast<int16_t>(header->PageSize[0]), &excess);
  GetMargins(job, excess);

  const char* resolution = GetOption(job, "QXResolution");
  if (!resolution) return 0;
  if (std::strcmp(resolution, "300dpi") == 0) {
    WriteResolutionPair("300");
  } else if (std::strcmp(resolution, "300x600dpi") == 0) {
    // 300 only when the page's expansion was wanted but dropped.
    WriteResolutionPair(WantsExpandAfter(job) && !expanded ? "300" : "600");
  } else if (std::strcmp(resolution, "2400x600dpi") == 0) {
    WriteResolutionPair("1200");
  } else {
    WriteResolutionPair("600");
  }
  return prn::Failed() ? 1 : 0;
}

}  // namespace

void SetNextPageExpansion(RasterJob* job) {
  if constexpr (kVariantA) {
    if (WantsExpandAfter(job))
      job->imageFlags = static_cast<int16_t>(job->imageFlags | expandAfter);
  }
}

short SendPaperFeed_1030(const RasterJob* job, long page) {
  if (page != 1 && page != 2) return 0;
  const char* first = OptionIsSet(job, "AP_FIRSTPAGE_ManualFeed")
                          ? "Manual"
                          : GetOption(job, "AP_FIRSTPAGE_InputSlot");
  const char* source = OptionIsSet(job, "ManualFeed") ? "Manual" : GetOption(job, "QXInputSlot");
  const char* chosen = nullptr;
  if (page == 1) {
    chosen = first ? first : source;
  } else {
    if (!first) return 0;
    chosen = source;
  }
  static constexpr struct {
    const char* name;
    const char* command;
  } kSources[] = {{"Tray1", "\x1b&l1h1001H"},
                  {"Tray2", "\x1b&l5h1001H"},
                  {"Tray3", "\x1b&l8h1001H"},
                  {"MPTray", "\x1b&l4h1001H"},
                  {"Manual", "\x1b&l2H"}};
  const char* command = "\x1b&l7H";
  for (const auto& s : kSources)
    if (chosen && std::strcmp(chosen, s.name) == 0) command = s.command;
  return prn::Write(command) != 0 ? 1 : 0;
}

short MBeginPage(cups_page_header2_t* header, RasterJob* job, long page) {
  if (BeginSkipBlankPage(header, job) == 1) return 0;
  if constexpr (kVariantA) {
    short result = VariantAPageResolution(header, job);
    if (result != 0) return result == kCancelled ? kCancelled : 1;
  }
  short held = BeginDriverDuplex(header, job);
  if (held < 0) return 1;
  if (held == 1) return 0;
  if (BeginDriverDXCollate(header, job) != 0) return 1;
  if (SendPaperFeed_1030(job, page) != 0) return 1;
  int copies = (job->pageFlags & driverDuplex) ? 1 : static_cast<int>(header->NumCopies);
  if (prn::Printf("\x1b&l%dX", copies) != 0) return 1;
  if (prn::Write("\x1b*b1030m") != 0) return 1;
  ResetSendBuf(job);
  if (AllocateCompMemory(job, job->lineWidth, job->lineCount) != 0) return 1;
  return 0;
}

short MSendBandData(cups_page_header2_t* header, RasterJob* job) {
  if (job->pageFlags & blankPage) return 0;
  if ((job->pageFlags & driverDuplex) && !(job->pageFlags & storedPage) &&
      checkdriverduplexPage(job) == 1)
    return 0;
  CompData& compData = job->compData;
  if (!compData.comp) return 1;
  if (header->cupsBitsPerColor == 8 && job->recordsAsRead &&
      !(job->pageFlags & (storedPage | fillerPage))) {
    // The page just read was encoded as it was read; it is sent unturned and
    // unexpanded, its flags being those it was read with.
    if (CheckCancel()) return kCancelled;
    return SendRecordsAsRead(header, job);
  }
  unsigned char* const Planes = job->Planes;
  if (!Planes) return 1;
  long rows = job->pageRows;
  if (header->cupsBitsPerColor == 8) {
    if (job->imageFlags & rotate) ReverseProcess(Planes, header->cupsBytesPerLine, rows);
    if (CheckCancel()) return kCancelled;
    compData.lineBytes =
        static_cast<uint16_t>(PackedRowBytes(Expanded(job) ? job->expandWidth : header->cupsWidth));
    if (ImagePage(header, job, Planes) != 0) return 1;
  } else if (header->cupsBitsPerColor == 1) {
    // Rows are taken as read; expansion never applies to 1-bit pages.
    long lineBytes = PackedRowBytes(header->cupsWidth);
    compData.lineBytes = static_cast<uint16_t>(lineBytes);
    RepackRows(Planes, rows, header->cupsBytesPerLine, lineBytes, (header->cupsWidth + 7) / 8);
    if ((job->imageFlags & rotate) && !TurnPackedPage(Planes, rows, header->cupsWidth, lineBytes))
      return 1;
  } else {
    cupsmsg::Error("Unsupported data format!\n");
    return 0;
  }
  if (CheckCancel()) return kCancelled;
  return EncodeRows<false>(header, job, Planes, job->lineCount);
}

void ReverseProcess(unsigned char* image, long bytesPerLine, long rows) {
  if (!image || bytesPerLine <= 0 || rows <= 0) return;
  std::reverse(image, image + bytesPerLine * rows);
}

short EndPageCommand(RasterJob* job) {
  short result = FlushBuf(job) != 0 ? 1 : 0;
  if (prn::Write("\f") != 0) return 1;
  DisposeCompMemory(job);
  return result;
}

short MEndPage(cups_page_header2_t* header, RasterJob* job) {
  short result = 0;
  if (job->pageFlags & driverDuplex) {
    result = EndPageDriverDuplex(header, job);
  } else {
    if (!(job->pageFlags & blankPage)) result = EndPageCommand(job);
    if (!(job->pageFlags & fillerPage)) {
      short filler = SendBlankPageEND(job, header);
      if (result == 0) result = filler;
    }
  }
  SetNextPageExpansion(job);
  return prn::Failed() ? 1 : result;
}
