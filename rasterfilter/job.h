// The raster filter's job object: the per-job state record `sdata`, the
// settings and buffers of one job, and the operation table that switches
// between print and fax. The job driver owns one job and hands it to every
// stage; a stage reads and writes only the job it is handed.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rasterfilter/halftone_matrices.h"

// pageFlags bits.
inline constexpr int16_t blankPage = 0x1;
inline constexpr int16_t blankSaved = 0x2;
inline constexpr int16_t fillerPage = 0x4;
inline constexpr int16_t skipBlank = 0x8;
inline constexpr int16_t driverDuplex = 0x100;
inline constexpr int16_t storedPage = 0x200;
inline constexpr int16_t duplexCopies = 0x400;
inline constexpr int16_t fillerLoop = 0x800;

// imageFlags bits.
inline constexpr int16_t rotate = 0x2;
inline constexpr int16_t expandAfter = 0x8;
inline constexpr int16_t expandBefore = 0x10;

// The job's state record, passed to every operation. Sizes are 16-bit as on
// the wire; pages that do not fit are refused before they are read.
struct sdata {
  int16_t pageRows;
  int16_t bandIndex;
  int16_t pageFlags;
  int16_t pagesPerCopy;
  // Page counts never wrap, however long the job: a count that wrapped would
  // begin the job a second time or lose the duplex order.
  int64_t printedPages;
  int64_t pageCount;
  int64_t duplexPageNo;
  int16_t imageFlags;
  int16_t collate;
  int16_t expandRows;
  int16_t expandWidth;
  int16_t pageWidth;
  int16_t resolution;
  uint16_t leftMargin;
  int16_t lineWidth;
  int16_t lineCount;
  int16_t rotateStored;
  ppd_file_t* ppd;  // the job's PPD (read by variant A's per-page decisions)
};

// Result of an operation that stopped at a safe point because of a cancel;
// it travels back to the job driver, which ends the job.
inline constexpr short kCancelled = -2;

// Model language codes.
inline constexpr int kModelUnknown = 0;
inline constexpr int kModelGray = 3;
inline constexpr int kModelInk = 4;
inline constexpr int kModelOther = 5;
inline constexpr int kModelFax = 10;

// The output block buffer: row records collect here until a block is sent.
inline constexpr long kBlockDataMax = 16384;
inline constexpr long kBlockStorage = 16448;
inline constexpr long kBlockRecordsMax = 128;

struct SendBuffer {
  unsigned char* buf;
  long bufLen;
  long blockLines;
  long pageLines;
};

// The row encoder's state: the row, its record, the seed it is encoded against.
struct CompData {
  unsigned char* line;
  uint16_t lineBytes;
  unsigned char* comp;
  uint16_t compLen;
  unsigned char* seed;
  uint16_t seedBytes;
  unsigned char* cmd;
};

struct PaperEntry {
  char name[64];
  int16_t length;
  int16_t width;
};
inline constexpr int kPaperArraySize = 64;

// A page image kept for later (driver duplex), with the header it was read
// with, so that it is sent with its own geometry whatever page is current.
struct HeldPage {
  std::unique_ptr<unsigned char[]> image;
  cups_page_header2_t header{};

  explicit operator bool() const { return image != nullptr; }
  void Release() { image.reset(); }
};

// A buffer kept from page to page; it grows and is never shrunk.
struct KeptBuffer {
  std::unique_ptr<unsigned char[]> storage;
  unsigned long long capacity = 0;
};

// The current fax page's buffers, all inside one allocation that is not
// cleared up front: code stream (4 x D bytes), staging line, then the fax
// page image (cupsHeight lines of gFAXMAX_WIDTH_BYTE bytes, each written
// whole as the page is read), D = cupsHeight x gFAXMAX_WIDTH_BYTE.
struct FaxComp {
  long stageSize;
  unsigned char* stageLine;
  int16_t copyBytes;
  unsigned char* codes;
};

// Fax line widths in pixels.
inline constexpr int16_t kFaxWidthNarrow = 1728;
inline constexpr int16_t kFaxWidthB4 = 2048;
inline constexpr int16_t kFaxWidthA3 = 2432;

// Pixels per row of the halftoner's threshold table: a matrix row twice.
inline constexpr long kThresholdChunk = 64;

struct RasterJob;

using BeginJobFn = short (*)(cups_page_header2_t* header, ppd_file_t* ppd, RasterJob* job);
using EndJobFn = short (*)(RasterJob* job);
using BeginPageFn = short (*)(cups_page_header2_t* header, RasterJob* job, long page);
using EndPageFn = short (*)(cups_page_header2_t* header, RasterJob* job);
using SendBandFn = short (*)(cups_page_header2_t* header, RasterJob* job);
using SendDataFn = short (*)(RasterJob* job);

struct FunctionTable {
  BeginJobFn beginJob;
  EndJobFn endJob;
  BeginPageFn beginPage;
  EndPageFn endPage;
  SendBandFn sendBand;
  SendDataFn sendData;
};

// The six operation slots, filled by the job driver for the job's model
// language; the one switch between print and fax.
extern FunctionTable fun_table;

// One job: `sdata` and everything the stages keep while the job runs.
struct RasterJob : sdata {
  RasterJob() : sdata{} {}
  ~RasterJob() { FreeSettings(); }
  RasterJob(const RasterJob&) = delete;
  RasterJob& operator=(const RasterJob&) = delete;

  // The job's arguments: user and title, each cut to 80 bytes.
  const char* gLoginUserName = nullptr;
  const char* gLogJobName = nullptr;
  int model_language = kModelUnknown;

  // Settings: the job's CUPS options, then the PPD's defaults.
  int num_options = 0;
  cups_option_t* options = nullptr;
  ppd_file_t* thisPPD = nullptr;
  void FreeSettings() {
    if (options) cupsFreeOptions(num_options, options);
    options = nullptr;
    num_options = 0;
    thisPPD = nullptr;
  }

  // Paper table (sorted PPD sizes) and the encoder's left margin in bytes.
  PaperEntry paperArray[kPaperArraySize] = {};
  int16_t margins[4] = {};

  // Halftoning: the LUT folder, the current matrix (built-in or loaded from
  // a LUT file) and its thresholds laid out for the halftoner.
  std::string lutfolderpath;
  const unsigned char* pMatrixRow = nullptr;
  long lMatrixRow = kMatrixSide;
  std::unique_ptr<unsigned char[]> loadedMatrix;
  short matrixFromFile = 0;
  alignas(16) unsigned char thresholds[kMatrixSide][kThresholdChunk] = {};

  // Block buffer, row encoder and variant A's page-size tally.
  SendBuffer send_buf = {};
  CompData compData = {};
  long pageSizeTally = 0;
  std::unique_ptr<unsigned char[]> sendStorage;
  std::unique_ptr<unsigned char[]> compStorage;
  std::unique_ptr<unsigned char[]> cmdStorage;

  // Band memory: the page image (Planes).
  unsigned char* Planes = nullptr;
  unsigned long long planesSize = 0;
  KeptBuffer planesBuffer;
  // A page halftoned and encoded as it was read: the row records, one after
  // another, and where each row's record ends; the last row read, which is
  // the seed of the next strip's first row; the strip being read and its
  // packed rows.
  bool recordsAsRead = false;
  std::vector<unsigned char> pageRecords;
  std::vector<uint32_t> recordEnds;
  std::vector<unsigned char> lastRow;
  KeptBuffer halftoneBuffer;
  KeptBuffer stripBuffer;

  // Driver duplex: held pages and the copies loop counter.
  HeldPage oddPagePtr;
  HeldPage evenPagePtr;
  int gloopCnt = 0;

  // Fax: line width and the current page.
  int16_t gFAXMAX_WIDTH = kFaxWidthNarrow;
  int16_t gFAXMAX_WIDTH_BYTE = kFaxWidthNarrow / 8;
  long lFAXDataCnt = 0;
  FaxComp faxcomp = {};
  // The page's one allocation (code stream, staging line, page image), the
  // image within it, and whether the image is ready to encode.
  std::unique_ptr<unsigned char[]> faxStorage;
  unsigned char* faxImage = nullptr;
  bool faxPagePrepared = false;

  // The printer job has begun (its header is on the way): a cancel from
  // then on ends it with the cancel filler and the job trailer.
  bool jobBegun = false;
};

// True when a record of `n` bytes starts a new block: it would not fit the
// block's data, or a gray page's rows start a new block every 128 records.
inline bool BlockFull(const RasterJob* job, long n) {
  return job->send_buf.bufLen + n > kBlockDataMax ||
         (job->model_language == kModelGray && job->send_buf.pageLines % kBlockRecordsMax == 0);
}
