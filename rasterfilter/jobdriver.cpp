// Filter entry, page loop and the choice of the model language.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fdio.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "rasterfilter/encode1030.h"
#include "rasterfilter/expand.h"
#include "rasterfilter/fax.h"
#include "rasterfilter/halftone.h"
#include "rasterfilter/jobheader.h"
#include "rasterfilter/options.h"
#include "rasterfilter/page.h"
#include "rasterfilter/rasterfilter.h"
#include "rasterfilter/sendbuf.h"
#include "rasterfilter/statushooks.h"
#include "rasterfilter/variant.h"
#include "statuslib/output.h"

char* gLoginUserName = nullptr;
char* gLogJobName = nullptr;
int model_language = kModelUnknown;
FunctionTable fun_table = {};
int gGetStatusMode = 0;
volatile std::sig_atomic_t gCancelRequested = 0;

namespace {

constexpr std::size_t kNameLimit = 80;

// Cuts a job argument to at most 80 bytes in place without splitting a
// UTF-8 character.
void CutArgument(char* text) { text[platform::Utf8CutLength(text, kNameLimit)] = '\0'; }

// The LUT folder: "/Library/Printers/" + Manufacturer + "/LUT/" below the
// system root. A Manufacturer that could leave the printers folder (a '/',
// "..", a control character) or make the path too long gives an empty path,
// so halftoning falls back to the built-in matrix.
std::string BuildLutFolderPath(ppd_file_t* ppd) {
  std::string path = "/Library/Printers/";
  ppd_attr_t* attr = ppdFindAttr(ppd, "Manufacturer", nullptr);
  if (attr && attr->value && *attr->value) {
    std::string_view maker = attr->value;
    bool unsafe = maker == ".." || maker.find('/') != std::string_view::npos;
    for (char c : maker) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) unsafe = true;
    }
    path += std::string(maker) + "/LUT/";
    if (unsafe || path.size() >= kLutPathLimit) return {};
  }
  return platform::RootedPath(path);
}

void OnSigterm(int) { gCancelRequested = 1; }

// Set once the printer job has begun (its header is on the way): a cancel
// from then on ends it with the cancel filler and the job trailer.
bool jobBegun = false;
// A cancel gives a printer that has stalled this long to take the cancel
// sequence, so the filter ends within a second of SIGTERM.
constexpr double kCancelWriteSeconds = 0.8;

bool CancelRequested() { return gCancelRequested != 0; }

// A job whose printer data could not all be written fails, and says so once.
short WriteFailed() {
  status::Error("The printer data could not be written: the job is incomplete.\n");
  return 1;
}

// The raster stream's reader: waits for the spooler with poll, so a cancel is
// noticed while no data comes; the read then fails and the caller's cancel
// check ends the job.
ssize_t ReadRaster(void* context, unsigned char* buffer, size_t length) {
  int fd = *static_cast<int*>(context);
  ssize_t n = platform::ReadWaiting(fd, buffer, length, nullptr, CancelRequested);
  if (n < 0 && CancelRequested()) errno = ECANCELED;
  return n;
}

struct RasterCloser {
  void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};
struct PpdCloser {
  void operator()(ppd_file_t* p) const { ppdClose(p); }
};

}  // namespace

void CancelJob(int) {
  gCancelRequested = 0;
  std::signal(SIGTERM, SIG_IGN);
  prn::SetWaitHook(nullptr);
  prn::LimitWaiting(kCancelWriteSeconds);
  int mode = gGetStatusMode;
  // Before the job began nothing went to the printer, and nothing is owed.
  if (jobBegun) sendNULLData();
  if (mode > 0) CancelStatusStep();
  if (jobBegun && fun_table.endJob) fun_table.endJob();
  EndBackChannel(mode);
  prn::Flush();
  DestroySendBuf();
  DestroyBandBuf();
  DisposGrayMemory();
  std::_Exit(0);
}

void CheckCancel() {
  if (gCancelRequested) CancelJob(SIGTERM);
}

int RasterFilterMain(int argc, char* argv[]) {
  // A cancel is only noted here and acted on at the next safe point, from
  // the very start: the default action would end the filter mid-write.
  std::signal(SIGTERM, OnSigterm);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  setupLanguage();
  // A reader that has gone away shows as a failed write, not a dead process.
  std::signal(SIGPIPE, SIG_IGN);
  // While the printer takes no data the writer keeps looking for a cancel.
  prn::SetWaitHook(CheckCancel);

  if (argc < 6 || argc > 7) {
    status::Error("Need arguments: job-id user title copies options [file]\n");
    return 1;
  }
  gLoginUserName = argv[2];
  gLogJobName = argv[3];
  CutArgument(gLoginUserName);
  CutArgument(gLogJobName);

  int fd = 0;
  if (argc == 7) {
    fd = ::open(argv[6], O_RDONLY);
    if (fd < 0) {
      std::perror("ERROR: Unable to open raster file - ");
      ::sleep(1);
      return 1;
    }
  }
  std::unique_ptr<cups_raster_t, RasterCloser> raster(
      cupsRasterOpenIO(ReadRaster, &fd, CUPS_RASTER_READ));
  // The stream's first bytes are read as it opens: a cancel may end the wait.
  CheckCancel();
  if (!raster) {
    status::Error("Opening raster file failed!\n");
    if (fd != 0) ::close(fd);
    return 1;
  }
  const char* ppdPath = std::getenv("PPD");
  std::unique_ptr<ppd_file_t, PpdCloser> ppd(ppdPath ? ppdOpenFile(ppdPath) : nullptr);
  if (!ppd) {
    status::Error("Open PPD file Failed!\n");
    raster.reset();
    if (fd != 0) ::close(fd);
    return 1;
  }

  sortPaperResult(ppd.get());
  lutfolderpath = BuildLutFolderPath(ppd.get());
  ParseOptions(argv[5]);
  SetThisPPD(ppd.get());

  short result = SendRasterDoc(raster.get(), ppd.get());

  FreeOptions();
  ppd.reset();
  raster.reset();
  if (fd != 0) ::close(fd);
  return static_cast<int>(result);
}

short SendRasterDoc(cups_raster_t* raster, ppd_file_t* ppd) {
  if (!raster || !ppd) {
    status::Error("Invalid Parameter(s).\n");
    return 1;
  }
  if (GetModel(ppd) == 0) {
    status::Error("Unknown printer model.\n");
    return 1;
  }
  // Only gray printers have a data sender for their row blocks; without one
  // the rows would never reach the printer.
  if (model_language == kModelInk || model_language == kModelOther) {
    status::Error(
        "Unsupported printer model: the PPD's DefaultColorSpace is not Gray, and this driver "
        "prints only on gray printers.\n");
    return 1;
  }
  int tableResult = SetFunctionTable();
  if (tableResult != 0) {
    status::Error("Setting function table failed!\n");
    return static_cast<short>(tableResult);
  }
  gGetStatusMode = BeginBackChannel();

  sdata job = {};
  short status = 0;
  bool createFailed = CreateSendBuf(&job) != 0 && model_language != kModelFax;
  if (createFailed) {
    status = 1;
  } else {
    cups_page_header2_t header;
    bool haveHeader = cupsRasterReadHeader2(raster, &header) != 0;
    CheckCancel();
    if (haveHeader) {
      for (long page = 1;; ++page) {
        status::Printf("%s%ld\n", kPagePrefix, page);
        status = BeginPageData(ppd, &header, page, &job);
        if (status == 0) status = SendPageData(raster, ppd, &header, page, &job);
        // A page that ends by sending a held or filler page fails with it.
        if (status == 0) status = EndPageData(&header, &job);
        CheckCancel();
        // A failed write of printer data fails the page that made it.
        if (status == 0 && prn::Failed()) status = WriteFailed();
        if (status != 0) break;
        haveHeader = cupsRasterReadHeader2(raster, &header) != 0;
        CheckCancel();
        if (!haveHeader) break;
      }
      // Driver duplex: an odd last page still waits for its back side.
      if (status == 0 && model_language != kModelFax) {
        status = FlushHeldOddPage(&job);
        CheckCancel();
        if (status == 0 && prn::Failed()) status = WriteFailed();
      }
      // Once the job's end is under way a cancel has nothing left to stop.
      std::signal(SIGTERM, SIG_IGN);
      // A job whose end never reached the printer has not been printed.
      short ended = fun_table.endJob ? fun_table.endJob() : 0;
      if (prn::Flush() != 0 || ended != 0) {
        if (status == 0) status = WriteFailed();
      }
    }
  }
  DestroySendBuf();
  ResetFunctionTable();
  EndBackChannel(gGetStatusMode);
  return status;
}

short BeginPageData(ppd_file_t* ppd, cups_page_header2_t* header, long page, sdata* job) {
  if (!header || !ppd) return 0;
  if (page == 1) {
    jobBegun = true;
    short result = fun_table.beginJob ? fun_table.beginJob(header, ppd, job) : 1;
    if (result != 0) {
      status::Error("Initializing printer for new job failed.\n");
      return result;
    }
  }
  ++job->pageCount;
  return 0;
}

bool ExpandsPage(const cups_page_header2_t* header, const sdata* job) {
  return (job->imageFlags & (expandAfter | expandBefore)) && header->cupsBitsPerColor == 8;
}

void RefreshPageGeometry(const cups_page_header2_t* header, sdata* job) {
  job->pageRows = static_cast<int16_t>(header->cupsHeight);
  job->pageWidth = static_cast<int16_t>(header->cupsWidth);
  job->expandRows = static_cast<int16_t>(2 * header->cupsHeight);
  job->expandWidth = static_cast<int16_t>(GetExpandDataDelta(2 * static_cast<long>(header->cupsWidth)));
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
    auto expandedWidth = static_cast<unsigned long long>(GetExpandDataDelta(2 * static_cast<long>(width)));
    size = std::max(size, 2 * rows * expandedWidth);
  }
  // One byte of slack past the page image.
  return size + 1;
}

const char* CheckPageGeometry(const cups_page_header2_t* header, const sdata* job) {
  constexpr unsigned kMax16 = 32767;
  if (header->cupsWidth > kMax16 || header->cupsHeight > kMax16 || header->cupsBytesPerLine > kMax16)
    return "Page too large: width, height and bytes per line must each be at most 32767.\n";
  if (model_language == kModelFax) return nullptr;

  if (header->cupsBitsPerColor != 1 && header->cupsBitsPerColor != 8)
    return "Unsupported data format! Pages must have 1 or 8 bits per color.\n";
  if (HeaderColorSpace(header) != CUPS_CSPACE_K)
    return "Unsupported color space! Pages must be black (cupsColorSpace 3).\n";
  if (header->cupsBitsPerPixel != header->cupsBitsPerColor)
    return "Unsupported data format! Pages must have one color per pixel.\n";
  if (header->NumCopies > kMaxCopies)
    return "Too many copies: a page may ask for at most 9999 copies.\n";
  if (header->cupsHeight == 0) return nullptr;
  if (header->cupsWidth < 4) return "Page too narrow: it must be at least 4 pixels wide.\n";
  long minBytes = header->cupsBitsPerColor == 8 ? header->cupsWidth : (header->cupsWidth + 7) / 8;
  if (static_cast<long>(header->cupsBytesPerLine) < minBytes ||
      (header->cupsBitsPerColor == 8 && header->cupsBytesPerLine != header->cupsWidth))
    return "Bad page header: cupsBytesPerLine does not match cupsWidth.\n";

  long width = header->cupsWidth;
  long rows = header->cupsHeight;
  if (ExpandsPage(header, job)) {
    width = GetExpandDataDelta(2 * width);
    rows = 2 * rows;
    if (width > kMax16 || rows > kMax16)
      return "Page too large for the expanded resolution: twice its width and height must each "
             "be at most 32767.\n";
  }
  if (CompBufferSize(width) > kBlockDataMax)
    return "Page too wide: an encoded row would not fit into one data block.\n";
  return nullptr;
}

namespace {

// Rows read at a time: a strip is halftoned while it is still in cache.
constexpr long kReadStripRows = 48;

// An 8-bit page of variant B is halftoned as it is read when nothing looks at
// its 8-bit image afterwards (no blank test, no driver duplex holding) and it
// is sent as read with the job's matrix (no turn, no expansion); variant A
// chooses its matrix per page.
bool HalftonesWhileReading(const cups_page_header2_t* header, const sdata* job) {
  return !kVariantA && model_language == kModelGray && header->cupsBitsPerColor == 8 &&
         !(job->imageFlags & (rotate | expandAfter | expandBefore)) &&
         !(job->pageFlags & (skipBlank | driverDuplex)) && pMatrixRow != nullptr;
}

enum class StripRead { kDone, kRasterEnded, kHalftoneFailed };

// Reads the page's 8-bit rows strip by strip into `strip` and halftones each
// strip into the packed rows at `halftoned` at once.
StripRead ReadPageHalftoned(cups_raster_t* raster, const cups_page_header2_t* header, long rows,
                            unsigned char* strip, unsigned char* halftoned) {
  const long width = header->cupsWidth;
  for (long first = 0; first < rows; first += kReadStripRows) {
    long count = std::min(kReadStripRows, rows - first);
    if (cupsRasterReadPixels(raster, strip, static_cast<unsigned>(count * width)) == 0) {
      CheckCancel();
      return StripRead::kRasterEnded;
    }
    if (HalftoneBandRows(strip, halftoned, first, count, width) != 0)
      return StripRead::kHalftoneFailed;
    CheckCancel();
  }
  return StripRead::kDone;
}

}  // namespace

short SendPageData(cups_raster_t* raster, ppd_file_t* ppd, cups_page_header2_t* header, long page,
                   sdata* job) {
  if (!raster || !header || !ppd) return 1;
  job->bandIndex = 0;
  if (const char* refusal = CheckPageGeometry(header, job)) {
    status::Error(refusal);
    return 1;
  }
  RefreshPageGeometry(header, job);
  if (gGetStatusMode > 0) startDeviceStatusTimer();

  short status = 0;
  long rowsRead = 0;
  while (rowsRead < static_cast<long>(header->cupsHeight)) {
    long rows = job->pageRows;
    StripRead read = StripRead::kDone;
    const unsigned long long asRead = static_cast<unsigned long long>(rows) * header->cupsBytesPerLine;
    if (model_language == kModelFax) {
      // A fax page becomes fax lines as it is read; it is never held as 8-bit.
      short faxRead = ReadPage_FAX(raster, header);
      if (faxRead == 1) {
        status = 1;
        break;
      }
      if (faxRead == 2) read = StripRead::kRasterEnded;
    } else {
      if (CreateBandBuf2(header, job, true) != 0) {
        status = 1;
        break;
      }
      unsigned char* halftoned = nullptr;
      unsigned char* strip = nullptr;
      if (HalftonesWhileReading(header, job)) {
        halftoned = HalftoneReadBuf(static_cast<unsigned long long>(rows) *
                                    PackedRowBytes(header->cupsWidth));
        strip = StripReadBuf(static_cast<unsigned long long>(kReadStripRows) * header->cupsWidth);
        // Without its buffers the page is read and halftoned whole.
        if (!halftoned || !strip) halftoned = nullptr;
      }
      if (halftoned) {
        read = ReadPageHalftoned(raster, header, rows, strip, halftoned);
      } else if (cupsRasterReadPixels(raster, Planes, static_cast<unsigned>(asRead)) == 0) {
        read = StripRead::kRasterEnded;
      }
      HalftonedPlanes = halftoned;
    }
    CheckCancel();
    if (read == StripRead::kHalftoneFailed) {
      ReportSendingLineFailed(job->pageRows);
      status = 1;
    }
    if (read == StripRead::kRasterEnded) {
      // A page cut short is not printed, and the job must not pass as done.
      status::Printf("%sPage %ld is incomplete: the raster data ended inside it, so it was not "
                     "printed.\n",
                     kErrorPrefix, page);
      status = 1;
    }
    if (read != StripRead::kDone) break;
    ClearBandBufAfter(asRead);
    short result = fun_table.beginPage(header, job, page);
    if (result != 0) {
      status::Error("Initializing the printer for new page failed.\n");
      status = result;
      break;
    }
    result = fun_table.sendBand(header, job);
    if (result != 0) {
      ReportSendingLineFailed(rowsRead);
      status = result;
      break;
    }
    job->bandIndex = static_cast<int16_t>(job->bandIndex + 1);
    rowsRead += job->pageRows;
    CheckCancel();
  }
  // Released on every way out of the loop.
  DestroyBandBuf();
  if (gGetStatusMode > 0) resetDeviceStatusTimer();
  return status;
}

short EndPageData(cups_page_header2_t* header, sdata* job) {
  short result = fun_table.endPage(header, job);
  if (result != 0) return result;
  prn::Flush();
  if (gGetStatusMode > 0) getDeviceStatus(0.0);
  CheckCancel();
  return 0;
}

bool PpdAttrContains(ppd_file_t* ppd, const char* keyword, const char* part) {
  ppd_attr_t* attr = ppdFindAttr(ppd, keyword, nullptr);
  return attr && attr->value && std::strstr(attr->value, part);
}

void ReportSendingLineFailed(long row) {
  status::Printf("%sSending line No.%ld failed!\n", kErrorPrefix, row);
}

int GetModelType(ppd_file_t* ppd) {
  if (!ppdFindAttr(ppd, "DefaultColorSpace", nullptr)) return kModelUnknown;
  if (PpdAttrContains(ppd, "DefaultColorSpace", "Gray")) return kModelGray;
  if (PpdAttrContains(ppd, "APPrinterIconPath", "QXInk")) return kModelInk;
  return kModelOther;
}

int GetModel(ppd_file_t* ppd) {
  model_language = GetModelType(ppd);
  if (model_language == kModelUnknown) return 0;
  if (!ppdFindOption(ppd, "QXOutput")) return 1;
  if (!OptionIs("com.tarsel.print.PrintSettings.outputmenu", "Facsimile")) return 1;
  const char* count = GetOption(kCountKey);
  if (UsableFaxNumber(GetOption(kFaxNumKey)) || (count && std::atoi(count) > 0))
    model_language = kModelFax;
  return 1;
}

int SetFunctionTable() {
  switch (model_language) {
    case kModelFax:
      fun_table = {MBeginJob_FAX, MEndJob_FAX, MBeginPage_FAX, MEndPage_FAX, MSendBandData_FAX,
                   MSendData_FAX};
      return 0;
    case kModelGray:
      fun_table = {MBeginJob, MEndJob, MBeginPage, MEndPage, MSendBandData, MSendData};
      return 0;
    case kModelInk:
    case kModelOther:
      fun_table = {MBeginJob, MEndJob, MBeginPage, MEndPage, MSendBandData, nullptr};
      return 0;
    default:
      return 1;
  }
}

void ResetFunctionTable() { fun_table = {}; }
