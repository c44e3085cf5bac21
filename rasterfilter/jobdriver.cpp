// Filter entry, page loop and the choice of the model language.
#include "rasterfilter/jobdriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fdio.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/ppdfile.h"
#include "platform/text.h"
#include "rasterfilter/blankduplex.h"
#include "rasterfilter/fax.h"
#include "rasterfilter/geometry.h"
#include "rasterfilter/halftone.h"
#include "rasterfilter/jobheader.h"
#include "rasterfilter/options.h"
#include "rasterfilter/page.h"
#include "rasterfilter/sendbuf.h"
#include "rasterfilter/statushooks.h"
#include "rasterfilter/variant.h"
#include "statuslib/events.h"
#include "statuslib/status.h"

FunctionTable fun_table = {};

namespace {

constexpr std::size_t kNameLimit = 80;
// A cancel gives a printer that has stalled this long to take the cancel
// sequence, so the filter ends within a second of SIGTERM.
constexpr double kCancelWriteSeconds = 0.8;
// Rows read at a time: a strip is halftoned while it is still in cache.
constexpr long kReadStripRows = 48;

// Cuts a job argument to at most 80 bytes in place without splitting a
// UTF-8 character.
void CutArgument(char* text) {
  text[platform::Utf8CutLength(text, kNameLimit)] = '\0';
}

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

// A job whose printer data could not all be written fails, and says so once
// (unless the data was stopped by a cancel).
short WriteFailed() {
  if (!prn::Interrupted())
    cupsmsg::Error("The printer data could not be written: the job is incomplete.\n");
  return 1;
}

// The raster stream's reader: waits for the spooler with poll, so a cancel is
// noticed while no data comes; the read then fails and the caller's cancel
// check ends the job.
ssize_t ReadRaster(void* context, unsigned char* buffer, size_t length) {
  return platform::ReadWaiting(*static_cast<int*>(context), buffer, length, deviceStatusWaitHook);
}

struct RasterCloser {
  void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};
// The raster file named on the command line, closed with the job.
struct RasterFile {
  int fd = 0;
  ~RasterFile() {
    if (fd > 0) ::close(fd);
  }
};

// An 8-bit page of variant B is halftoned as it is read when nothing looks at
// its 8-bit image afterwards (no blank test, no driver duplex holding) and it
// is sent as read with the job's matrix (no turn, no expansion); variant A
// chooses its matrix per page.
bool HalftonesWhileReading(const cups_page_header2_t* header, const RasterJob* job) {
  return !kVariantA && job->model_language == kModelGray && header->cupsBitsPerColor == 8 &&
         !(job->imageFlags & (rotate | expandAfter | expandBefore)) &&
         !(job->pageFlags & (skipBlank | driverDuplex)) && job->pMatrixRow != nullptr;
}

enum class PageRead { kDone, kRasterEnded, kHalftoneFailed, kNoMemory, kCancelled };

// Reads the page's 8-bit rows strip by strip into `strip`, halftones each
// strip into `packed` and encodes its rows at once, while they are in cache.
PageRead ReadPageHalftoned(RasterJob* job, cups_raster_t* raster, cups_page_header2_t* header,
                           long rows, unsigned char* strip, unsigned char* packed) {
  const long width = header->cupsWidth;
  unsigned char white[kReadStripRows];
  for (long first = 0; first < rows; first += kReadStripRows) {
    long count = std::min(kReadStripRows, rows - first);
    if (cupsRasterReadPixels(raster, strip, static_cast<unsigned>(count * width)) == 0)
      return CheckCancel() ? PageRead::kCancelled : PageRead::kRasterEnded;
    if (HalftoneStripRows(job, strip, packed, first, count, width, white) != 0)
      return PageRead::kHalftoneFailed;
    if (EncodeRowsAsRead(header, job, packed, white, first, count) != 0) return PageRead::kNoMemory;
    if (CheckCancel()) return PageRead::kCancelled;
  }
  return PageRead::kDone;
}

// Reads the page's pixels: a fax page into its fax lines; a print page into
// the band buffer, or halftoned strip by strip when nothing needs its 8-bit
// image.
PageRead ReadPage(RasterJob* job, cups_raster_t* raster, cups_page_header2_t* header) {
  const long rows = job->pageRows;
  if (job->model_language == kModelFax) {
    // A fax page becomes fax lines as it is read; it is never held as 8-bit.
    switch (ReadPage_FAX(job, raster, header)) {
      case 0:
        return PageRead::kDone;
      case 1:
        return PageRead::kNoMemory;
      case kCancelled:
        return PageRead::kCancelled;
      default:
        return CheckCancel() ? PageRead::kCancelled : PageRead::kRasterEnded;
    }
  }
  if (HalftonesWhileReading(header, job)) {
    unsigned char* packed = HalftoneReadBuf(
        job, static_cast<unsigned long long>(kReadStripRows) * PackedRowBytes(header->cupsWidth));
    unsigned char* strip =
        StripReadBuf(job, static_cast<unsigned long long>(kReadStripRows) * header->cupsWidth);
    // Without its buffers the page is read and halftoned whole.
    if (packed && strip) return ReadPageHalftoned(job, raster, header, rows, strip, packed);
  }
  if (CreateBandBuf2(header, job, true) != 0) return PageRead::kNoMemory;
  const unsigned long long asRead =
      static_cast<unsigned long long>(rows) * header->cupsBytesPerLine;
  if (cupsRasterReadPixels(raster, job->Planes, static_cast<unsigned>(asRead)) == 0)
    return CheckCancel() ? PageRead::kCancelled : PageRead::kRasterEnded;
  if (CheckCancel()) return PageRead::kCancelled;
  ClearBandBufAfter(job, asRead);
  return PageRead::kDone;
}

// The pages of the job, from the first header to the job's end. Returns the
// job's status, or kCancelled when a cancel reached a safe point.
short RunPages(cups_raster_t* raster, ppd_file_t* ppd, RasterJob* job) {
  if (CreateSendBuf(job) != 0 && job->model_language != kModelFax) return 1;
  cups_page_header2_t header;
  bool haveHeader = cupsRasterReadHeader2(raster, &header) != 0;
  if (CheckCancel()) return kCancelled;
  // A raster without pages writes nothing to the printer.
  if (!haveHeader) return 0;
  short status = 0;
  for (long page = 1;; ++page) {
    cupsmsg::Printf("%s%ld\n", kPagePrefix, page);
    status = BeginPageData(ppd, &header, page, job);
    if (status == 0) status = SendPageData(raster, ppd, &header, page, job);
    // A page that ends by sending a held or filler page fails with it.
    if (status == 0) status = EndPageData(&header, job);
    if (CheckCancel()) return kCancelled;
    // A failed write of printer data fails the page that made it.
    if (status == 0 && prn::Failed()) status = WriteFailed();
    if (status != 0) break;
    haveHeader = cupsRasterReadHeader2(raster, &header) != 0;
    if (CheckCancel()) return kCancelled;
    if (!haveHeader) break;
  }
  // Driver duplex: an odd last page still waits for its back side.
  if (status == 0 && job->model_language != kModelFax) {
    status = FlushHeldOddPage(job);
    if (CheckCancel()) return kCancelled;
    if (status == 0 && prn::Failed()) status = WriteFailed();
  }
  // Once the job's end is under way a cancel has nothing left to stop.
  std::signal(SIGTERM, SIG_IGN);
  if (CheckCancel()) return kCancelled;
  // A job whose end never reached the printer has not been printed.
  short ended = fun_table.endJob ? fun_table.endJob(job) : 0;
  if ((prn::Flush() != 0 || ended != 0) && status == 0) status = WriteFailed();
  return status;
}

}  // namespace

void CancelJob(RasterJob* job) {
  std::signal(SIGTERM, SIG_IGN);
  TakeCancel();
  // A printer that has stalled gets a moment to take the cancel sequence, no more.
  prn::LimitWaiting(kCancelWriteSeconds);
  int mode = gGetStatusMode;
  // Before the job began nothing went to the printer, and nothing is owed.
  const bool begun = job && job->jobBegun;
  if (begun) sendNULLData();
  if (mode > 0) CancelStatusStep();
  if (begun && fun_table.endJob) fun_table.endJob(job);
  EndBackChannel(mode);
  prn::Flush();
  DisposGrayMemory();
}

int RasterFilterMain(int argc, char* argv[]) {
  // A cancel is only noted here and acted on at the next safe point, from
  // the very start: the default action would end the filter mid-write.
  std::signal(SIGTERM, OnSigterm);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  setupLanguage();
  // A reader that has gone away shows as a failed write, not a dead process.
  std::signal(SIGPIPE, SIG_IGN);
  // While the printer takes no data the writer keeps looking for a cancel,
  // and reports the printer's condition when the status timer asks.
  prn::SetWaitHook(deviceStatusWaitHook);
  // A status update the timer asked for runs at the page path's safe points.
  SetSafePointWork([] { runPendingDeviceStatus(true); });

  if (argc < 6 || argc > 7) {
    cupsmsg::Error("Need arguments: job-id user title copies options [file]\n");
    return 1;
  }
  RasterJob job;
  CutArgument(argv[2]);
  CutArgument(argv[3]);
  job.gLoginUserName = argv[2];
  job.gLogJobName = argv[3];

  RasterFile file;
  if (argc == 7) {
    file.fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
      std::perror("ERROR: Unable to open raster file - ");
      ::sleep(1);
      return 1;
    }
  }
  std::unique_ptr<cups_raster_t, RasterCloser> raster(
      cupsRasterOpenIO(ReadRaster, &file.fd, CUPS_RASTER_READ));
  // The stream's first bytes are read as it opens: a cancel may end the wait.
  if (CheckCancel()) {
    CancelJob(&job);
    return 0;
  }
  if (!raster) {
    cupsmsg::Error("Opening raster file failed!\n");
    return 1;
  }
  bool tooLarge = false;
  platform::PpdFile ppd = platform::OpenPpd(std::getenv("PPD"), &tooLarge);
  if (tooLarge) {
    cupsmsg::Printf("%sThe PPD file has more than %zu entries.\n", kDebugPrefix,
                    platform::kMaxPpdEntries);
  }
  if (!ppd) {
    cupsmsg::Error("Open PPD file Failed!\n");
    return 1;
  }

  sortPaperResult(&job, ppd.get());
  job.lutfolderpath = BuildLutFolderPath(ppd.get());
  ParseOptions(&job, argv[5]);
  SetThisPPD(&job, ppd.get());

  short result = SendRasterDoc(raster.get(), ppd.get(), &job);
  FreeOptions(&job);
  return static_cast<int>(result);
}

short SendRasterDoc(cups_raster_t* raster, ppd_file_t* ppd, RasterJob* job) {
  if (!raster || !ppd || !job) {
    cupsmsg::Error("Invalid Parameter(s).\n");
    return 1;
  }
  if (GetModel(job, ppd) == 0) {
    cupsmsg::Error("Unknown printer model.\n");
    return 1;
  }
  // Only gray printers have a data sender for their row blocks; without one
  // the rows would never reach the printer.
  if (job->model_language == kModelInk || job->model_language == kModelOther) {
    cupsmsg::Error(
        "Unsupported printer model: the PPD's DefaultColorSpace is not Gray, and this driver "
        "prints only on gray printers.\n");
    return 1;
  }
  int tableResult = SetFunctionTable(job);
  if (tableResult != 0) {
    cupsmsg::Error("Setting function table failed!\n");
    return static_cast<short>(tableResult);
  }
  gGetStatusMode = BeginBackChannel(job);

  short status = RunPages(raster, ppd, job);
  // The one way out of a cancelled job.
  if (status == kCancelled) {
    CancelJob(job);
    status = 0;
  } else {
    EndBackChannel(gGetStatusMode);
  }
  DestroySendBuf(job);
  DestroyBandBuf(job);
  ResetFunctionTable();
  return status;
}

short BeginPageData(ppd_file_t* ppd, cups_page_header2_t* header, long page, RasterJob* job) {
  if (!header || !ppd) return 0;
  if (page == 1) {
    job->jobBegun = true;
    short result = fun_table.beginJob ? fun_table.beginJob(header, ppd, job) : 1;
    if (result != 0) {
      if (!prn::Interrupted()) cupsmsg::Error("Initializing printer for new job failed.\n");
      return result;
    }
  }
  ++job->pageCount;
  return 0;
}

const char* CheckPageGeometry(const cups_page_header2_t* header, const RasterJob* job) {
  constexpr unsigned kMax16 = 32767;
  if (header->cupsWidth > kMax16 || header->cupsHeight > kMax16 ||
      header->cupsBytesPerLine > kMax16)
    return "Page too large: width, height and bytes per line must each be at most 32767.\n";
  if (job->model_language == kModelFax) return nullptr;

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

short SendPageData(cups_raster_t* raster, ppd_file_t* ppd, cups_page_header2_t* header, long page,
                   RasterJob* job) {
  if (!raster || !header || !ppd) return 1;
  job->bandIndex = 0;
  if (const char* refusal = CheckPageGeometry(header, job)) {
    cupsmsg::Error(refusal);
    return 1;
  }
  RefreshPageGeometry(header, job);
  if (gGetStatusMode > 0) startDeviceStatusTimer();

  short status = 0;
  long rowsRead = 0;
  // The page is one band: the loop runs once.
  while (rowsRead < static_cast<long>(header->cupsHeight)) {
    PageRead read = ReadPage(job, raster, header);
    if (read == PageRead::kCancelled) {
      status = kCancelled;
      break;
    }
    if (read == PageRead::kNoMemory) {
      status = 1;
      break;
    }
    if (read == PageRead::kHalftoneFailed) {
      ReportSendingLineFailed(job->pageRows);
      status = 1;
      break;
    }
    if (read == PageRead::kRasterEnded) {
      // A page cut short is not printed, and the job must not pass as done.
      cupsmsg::Printf(
          "%sPage %ld is incomplete: the raster data ended inside it, so it was not "
          "printed.\n",
          kErrorPrefix, page);
      status = 1;
      break;
    }
    short result = fun_table.beginPage(header, job, page);
    if (result != 0) {
      if (result != kCancelled && !prn::Interrupted())
        cupsmsg::Error("Initializing the printer for new page failed.\n");
      status = result;
      break;
    }
    result = fun_table.sendBand(header, job);
    if (result != 0) {
      if (result != kCancelled) ReportSendingLineFailed(rowsRead);
      status = result;
      break;
    }
    job->bandIndex = static_cast<int16_t>(job->bandIndex + 1);
    rowsRead += job->pageRows;
    if (CheckCancel()) {
      status = kCancelled;
      break;
    }
  }
  // Released on every way out of the loop.
  DestroyBandBuf(job);
  if (gGetStatusMode > 0) resetDeviceStatusTimer();
  return status;
}

short EndPageData(cups_page_header2_t* header, RasterJob* job) {
  short result = fun_table.endPage(header, job);
  if (result != 0) return result;
  prn::Flush();
  // One status read between pages.
  if (gGetStatusMode > 0) getDeviceStatus(0.0);
  return CheckCancel() ? kCancelled : 0;
}

int GetModel(RasterJob* job, ppd_file_t* ppd) {
  job->model_language = GetModelType(ppd);
  if (job->model_language == kModelUnknown) return 0;
  if (!ppdFindOption(ppd, "QXOutput")) return 1;
  if (!OptionIs(job, "com.tarsel.print.PrintSettings.outputmenu", "Facsimile")) return 1;
  const char* count = GetOption(job, kCountKey);
  if (UsableFaxNumber(GetOption(job, kFaxNumKey)) || (count && std::atoi(count) > 0))
    job->model_language = kModelFax;
  return 1;
}

int SetFunctionTable(const RasterJob* job) {
  switch (job->model_language) {
    case kModelFax:
      fun_table = {MBeginJob_FAX, MEndJob_FAX,       MBeginPage_FAX,
                   MEndPage_FAX,  MSendBandData_FAX, MSendData_FAX};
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

void ResetFunctionTable() {
  fun_table = {};
}
