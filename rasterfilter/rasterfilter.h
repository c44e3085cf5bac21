// The raster filter's job driver: the per-job state record, the operation
// table that switches between print and fax, and the page loop.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include <csignal>
#include <cstdint>
#include <cstring>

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

// The job's state record, owned by SendRasterDoc and passed to every
// operation. Sizes are 16-bit as on the wire; pages that do not fit are
// refused before they are read (CheckPageGeometry).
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

// Model language codes.
inline constexpr int kModelUnknown = 0;
inline constexpr int kModelGray = 3;
inline constexpr int kModelInk = 4;
inline constexpr int kModelOther = 5;
inline constexpr int kModelFax = 10;

using BeginJobFn = short (*)(cups_page_header2_t* header, ppd_file_t* ppd, sdata* job);
using EndJobFn = short (*)();
using BeginPageFn = short (*)(cups_page_header2_t* header, sdata* job, long page);
using EndPageFn = short (*)(cups_page_header2_t* header, sdata* job);
using SendBandFn = short (*)(cups_page_header2_t* header, sdata* job);
using SendDataFn = short (*)();

struct FunctionTable {
  BeginJobFn beginJob;
  EndJobFn endJob;
  BeginPageFn beginPage;
  EndPageFn endPage;
  SendBandFn sendBand;
  SendDataFn sendData;
};

extern char* gLoginUserName;
extern char* gLogJobName;
extern int model_language;
extern FunctionTable fun_table;
extern int gGetStatusMode;

// Set by the SIGTERM handler; the page path calls CheckCancel() at safe
// points and the cancel sequence runs there.
extern volatile std::sig_atomic_t gCancelRequested;

int RasterFilterMain(int argc, char* argv[]);
short SendRasterDoc(cups_raster_t* raster, ppd_file_t* ppd);
short BeginPageData(ppd_file_t* ppd, cups_page_header2_t* header, long page, sdata* job);
short SendPageData(cups_raster_t* raster, ppd_file_t* ppd, cups_page_header2_t* header, long page,
                   sdata* job);
short EndPageData(cups_page_header2_t* header, sdata* job);
void CancelJob(int signal);
int GetModel(ppd_file_t* ppd);
int GetModelType(ppd_file_t* ppd);
// True when the PPD has the attribute and its value contains `part`.
bool PpdAttrContains(ppd_file_t* ppd, const char* keyword, const char* part);
// Reports "ERROR: Sending line No.<row> failed!".
void ReportSendingLineFailed(long row);
int SetFunctionTable();
void ResetFunctionTable();

// Runs the cancel sequence when SIGTERM arrived during a page (does not
// return then); otherwise returns at once.
void CheckCancel();

// Whether the page's rows are expanded: an expand bit is set and the page
// is 8-bit (1-bit pages are never expanded).
bool ExpandsPage(const cups_page_header2_t* header, const sdata* job);

// Fills the page geometry of `job` (pageRows, pageWidth, expandRows,
// expandWidth, lineWidth, lineCount) from this page's header and the job's
// expansion bits.
void RefreshPageGeometry(const cups_page_header2_t* header, sdata* job);

// The header's enumerated fields as the integers they are on the wire: a
// raster may hold any value there, which an enum load would not allow.
inline unsigned RawHeaderField(const void* field) {
  unsigned value;
  std::memcpy(&value, field, sizeof value);
  return value;
}
inline unsigned HeaderDuplex(const cups_page_header2_t* h) { return RawHeaderField(&h->Duplex); }
inline unsigned HeaderTumble(const cups_page_header2_t* h) { return RawHeaderField(&h->Tumble); }
inline unsigned HeaderColorSpace(const cups_page_header2_t* h) {
  return RawHeaderField(&h->cupsColorSpace);
}

// The most copies a page may ask for, as CUPS allows by default.
inline constexpr unsigned kMaxCopies = 9999;

// Bytes the band buffer needs for the page in every stage: the rows as read,
// their packed 1-bit form, and the expanded image when the page is expanded.
// Computed from the header, as CheckPageGeometry checks it.
unsigned long long BandBufferBytes(const cups_page_header2_t* header, const sdata* job);

// Checks that the page's sizes fit the 16-bit design and the print path.
// Returns nullptr when the page can be processed, else the message to report
// after "ERROR: " (with its line end).
const char* CheckPageGeometry(const cups_page_header2_t* header, const sdata* job);
