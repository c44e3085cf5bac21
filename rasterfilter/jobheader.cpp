// The PJL job header that sets the printer up for a print job, and the job
// trailer.
#include "rasterfilter/jobheader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/output.h"
#include "rasterfilter/blankduplex.h"
#include "rasterfilter/geometry.h"
#include "rasterfilter/halftone.h"
#include "rasterfilter/options.h"
#include "rasterfilter/secure.h"
#include "rasterfilter/sendbuf.h"
#include "rasterfilter/variant.h"
#include "statuslib/pjl.h"

namespace {

// Written right after the switch to PCL in MBeginJob, before the duplex code.
constexpr const char* kPrinterReset =
    "\x1b"
    "E";
// The media type text that follows carries its own line end; a Postcard job writes this prefix a
// second time.
constexpr const char* kMediaTypeLine = "@PJL SET MEDIATYPE=";

// Leading decimal number of a setting, as atoi does, narrowed to 16 bits.
int16_t SettingValue(const char* value) {
  // Out-of-range values wrap when narrowed: "70000" gives 4464. A setting with no leading number
  // gives 0.
  return static_cast<int16_t>(std::atoi(value));
}

// Media type texts of cupsMediaType 2 to 12; every other type is plain paper.
constexpr const char* kMediaTypeTexts[] = {
    "THIN\n",     "THICK\n",   "THICK2\n",   "BOND\n",  "TRANSPARENCY\n", "ENVELOPES\n",
    "ENVTHICK\n", "ENVTHIN\n", "RECYCLED\n", "LABEL\n", "POSTCARD\n"};

// Indexed from type 2: type 3 gives "THICK\n". Types 0, 1 and anything above 12 give "REGULAR\n".
const char* MediaTypeText(const cups_page_header2_t* header) {
  unsigned type = header->cupsMediaType;
  return type >= 2 && type <= 12 ? kMediaTypeTexts[type - 2] : "REGULAR\n";
}

// Inclusive bounds that callers check a setting against.
struct Limits {
  int16_t minimum;
  int16_t maximum;
};

// Limits of a PPD custom option's parameter: the parameter's own, `noParam`
// when the custom option lacks it, 0 and 0 without the custom option.
Limits CustomLimits(ppd_file_t* ppd, const char* option, const char* param, Limits noParam) {
  // Without a PPD or without the custom option the limits are {0, 0}. With those limits a density
  // can then only be 0, and any sleep time other than 0 becomes 5.
  ppd_coption_t* custom = ppd ? ppdFindCustomOption(ppd, option) : nullptr;
  if (!custom) return {0, 0};
  ppd_cparam_t* cparam = ppdFindCustomParam(custom, param);
  if (!cparam) return noParam;
  switch (cparam->type) {
    case PPD_CUSTOM_CURVE:
    case PPD_CUSTOM_INVCURVE:
    case PPD_CUSTOM_POINTS:
    case PPD_CUSTOM_REAL:
      // Real-valued limits are truncated toward zero: -6.5 becomes -6.
      return {static_cast<int16_t>(cparam->minimum.custom_real),
              static_cast<int16_t>(cparam->maximum.custom_real)};
    default:
      return {static_cast<int16_t>(cparam->minimum.custom_int),
              static_cast<int16_t>(cparam->maximum.custom_int)};
  }
}

// The resolution lines (variant B) and the expansion bits.
short SendResolution(ppd_file_t* ppd, RasterJob* job) {
  // Variant A writes nothing here and only marks a 300x600dpi job on model 8 for expansion.
  // Variant B answers 300dpi, 600dpi and 2400x600dpi directly. Any other value, such as "1200dpi",
  // asks for 600 and sets an expansion bit. A failed write returns 1.
  const char* resolution = GetOption(job, "QXResolution");
  bool model8 = ppd && ppd->model_number == 8;
  if constexpr (kVariantA) {
    if (resolution && std::strcmp(resolution, "300x600dpi") == 0 && model8)
      job->imageFlags |= expandAfter;
    return 0;
  }
  if (!resolution) return 0;
  if (std::strcmp(resolution, "300dpi") == 0)
    return prn::Printf("@PJL SET RESOLUTION = 300\n") != 0;
  if (std::strcmp(resolution, "600dpi") == 0)
    return prn::Printf("@PJL SET RESOLUTION = 600\n") != 0;
  if (std::strcmp(resolution, "2400x600dpi") == 0) {
    if (prn::Printf("@PJL SET RESOLUTION = 1200\n") != 0) return 1;
    return prn::Printf("@PJL SET PAPERFEEDSPEED = FULL\n") != 0;
  }
  // On model 8 the rows are expanded after halftoning, on other models before it.
  job->imageFlags |= model8 ? expandAfter : expandBefore;
  return prn::Printf("@PJL SET RESOLUTION = 600\n") != 0;
}

// Both lines are always written, with ON only for the chosen improvement; one setting turns on at
// most one of them.
short SendImprovementAndTransfer(const RasterJob* job) {
  const char* improve = GetOption(job, "QXImproveOutput");
  bool lessCurl = improve && std::strcmp(improve, "QXLessPaperCurl") == 0;
  bool fixIntensity = improve && std::strcmp(improve, "QXFixIntensity") == 0;
  if (prn::Printf("@PJL SET LESSPAPERCURL=%s", lessCurl ? "ON\n" : "OFF\n") != 0) return 1;
  if (prn::Printf("@PJL SET FIXINTENSITYUP=%s", fixIntensity ? "ON\n" : "OFF\n") != 0) return 1;

  if (GetOption(job, "QXReduceGhost") &&
      prn::Printf("@PJL SET TRANSFERLEVELUP=%s",
                  OptionIs(job, "QXReduceGhost", "ON") ? "ON\n" : "OFF\n") != 0)
    return 1;
  if (prn::Printf("@PJL SET TRANSFERLEVELUP=%s", "ON\n") != 0) return 1;

  // A humidity level outside -2..2 sends no line. An absent or non-numeric setting sends level 0.
  const char* humidity = GetOption(job, "com.tarsel.print.PrintSettings.humiditylevel");
  int16_t level = humidity ? SettingValue(humidity) : 0;
  if (level >= -2 && level <= 2 && prn::Printf("@PJL TRANSFERLEVEL=%d\n", level) != 0) return 1;
  return 0;
}

// Picks one of three codes: one when the header's duplex value is not 1, and otherwise one for
// tumble and one for no tumble. The extra 270MM code is sent only with the full paper table.
short SendDuplexAndPaperCode(cups_page_header2_t* header, const char* paper) {
  const char* duplex = HeaderDuplex(header) != 1 ? "\x1b&l0S"
                       : HeaderTumble(header)    ? "\x1b&l2S"
                                                 : "\x1b&l1S";
  if (prn::Write(duplex) != 0) return 1;
  if (kFullPaperTable && std::strcmp(paper, "270MM") == 0 && prn::Write("\x1b&l1043A") != 0)
    return 1;
  return 0;
}

}  // namespace

// Sends nothing when QXDensityAdjustment has no value, or when the density mode is absent or
// "Default". An out-of-range mode such as "9" with limits -6..6 sends 0. The same value goes to
// both lines, and the result is 1 only when a write fails.
short GetDensityAdjustment(const RasterJob* job, ppd_file_t* ppd) {
  if (!GetOption(job, "QXDensityAdjustment")) return 0;
  Limits limits = CustomLimits(ppd, "QXDensityAdjustment", "Density", {-6, 6});
  const char* mode = GetOption(job, "com.tarsel.print.PrintSettings.densitymode");
  if (!mode || std::strcmp(mode, "Default") == 0) return 0;
  int16_t v = SettingValue(mode);
  if (v < limits.minimum || v > limits.maximum) v = 0;
  if (prn::Printf("@PJL SET DENSITY = %d\n", v) != 0) return 1;
  if (prn::Printf("@PJL SET DEVBIASADJUST = %d\n", v) != 0) return 1;
  return 0;
}

// Without a QXSleepTime value the time 1 is still sent. With one, a missing or "Default" mode, or
// no sleep value, sends nothing. A time outside the limits, such as "90" against 1..60, becomes 5.
short GetSleepMode(const RasterJob* job, ppd_file_t* ppd) {
  int16_t t = 1;
  if (GetOption(job, "QXSleepTime")) {
    Limits limits = CustomLimits(ppd, "QXSleepTime", "Time", {1, 60});
    const char* mode = GetOption(job, "com.tarsel.print.PrintSettings.sleepmode");
    const char* sleep = GetOption(job, "com.tarsel.print.PrintSettings.sleep");
    if (!mode || std::strcmp(mode, "Default") == 0 || !sleep) return 0;
    t = SettingValue(sleep);
    if (t < limits.minimum || t > limits.maximum) t = 5;
  }
  if (prn::Printf("@PJL DEFAULT AUTOSLEEP = ON\n") != 0) return 1;
  if (prn::Printf("@PJL DEFAULT TIMEOUTSLEEP = %d\n", t) != 0) return 1;
  if (prn::Printf("@PJL SET AUTOSLEEP = ON\n") != 0) return 1;
  if (prn::Printf("@PJL SET TIMEOUTSLEEP = %d\n", t) != 0) return 1;
  return 0;
}

short MBeginJob(cups_page_header2_t* header, ppd_file_t* ppd, RasterJob* job) {
  // Cleared first because SendResolution and the QXReverse setting only add bits to it.
  job->imageFlags = 0;
  job->ppd = ppd;

  if (prn::Write(kUelPjl) != 0) return 1;
  SecureFunc(job, ppd);
  if (StartJobLogFunc(job->gLoginUserName, job->gLogJobName) != 0) return 1;
  FunctionLock(job, ppd);

  if (SendResolution(ppd, job) != 0) return 1;
  // The page sizes and the row geometry, which follows the expansion bits.
  RefreshPageGeometry(header, job);
  // The margin follows the rows actually sent.
  bool expanded = ExpandsPage(header, job);

  if (const char* toner = GetOption(job, "TonerSaveMode")) {
    if (prn::Printf("@PJL SET ECONOMODE = %s\n", std::strcmp(toner, "ON") == 0 ? "ON" : "OFF") != 0)
      return 1;
  }
  if (SendImprovementAndTransfer(job) != 0) return 1;
  if (prn::Write(kMediaTypeLine) != 0 || prn::Write(MediaTypeText(header)) != 0) return 1;
  if (GetDensityAdjustment(job, ppd) == 1) return 1;
  if (GetSleepMode(job, ppd) == 1) return 1;

  // Local time written as fourteen digits, year first through seconds.
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  if (prn::Printf("@PJL SET JOBTIME = \"%04d%02d%02d%02d%02d%02d\"\n", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) != 0)
    return 1;
  if (prn::Printf("@PJL SET ORIENTATION = PORTRAIT\n") != 0) return 1;

  // Stays USERDEF unless a PPD size fits. PageSize[1] goes in as the length and PageSize[0] as the
  // width, each narrowed to 16 bits.
  const char* paper = "USERDEF";
  int16_t excess = 0;
  checkSendCUPSPaper(job, &paper, static_cast<int16_t>(header->PageSize[1]),
                     static_cast<int16_t>(header->PageSize[0]), &excess);
  job->leftMargin = static_cast<uint16_t>(header->Margins[0]);
  // Doubled for an expanded page, so 600 becomes 1200. Both this and leftMargin must be set before
  // GetMargins reads them.
  job->resolution =
      static_cast<int16_t>(expanded ? 2 * header->HWResolution[1] : header->HWResolution[1]);
  GetMargins(job, excess);
  if (prn::Printf("@PJL SET PAPER = %s\n", paper) != 0) return 1;
  if (OptionIs(job, "media", "Postcard") &&
      (prn::Write(kMediaTypeLine) != 0 || prn::Write("THICK\n") != 0))
    return 1;
  if (prn::Printf("@PJL SET PAGEPROTECT = AUTO\n") != 0) return 1;

  // Any value outside OptionIsSet's false words, such as "True", turns collation on.
  job->collate = OptionIsSet(job, "collate") ? 1 : 0;
  job->pageFlags = 0;
  job->duplexPageNo = 0;
  driverDuplexModelFlag(ppd, header, job);
  sendDriverDuplexCommad(job);

  if (prn::Printf("@PJL ENTER LANGUAGE = PCL\n") != 0 || prn::Write(kPrinterReset) != 0) return 1;
  if (SendDuplexAndPaperCode(header, paper) != 0) return 1;

  if (OptionIs(job, "QXReverse", "ON")) job->imageFlags |= rotate;
  job->printedPages = 0;
  job->pageCount = 0;
  // With duplex value 1, an odd count of 3 or more is rounded up to even, so 5 becomes 6 while 1
  // stays 1. Without the setting the count is -1.
  if (const char* pages = GetOption(job, "com.apple.print.PrintSettings.PMTotalBeginPages..n.")) {
    int16_t n = SettingValue(pages);
    if (HeaderDuplex(header) == 1 && n % 2 != 0 && n >= 3) ++n;
    job->pagesPerCopy = n;
  } else {
    job->pagesPerCopy = -1;
  }
  // Added after pageFlags was reset, so the driver duplex calls above cannot clear it.
  if (OptionIs(job, "QXSkipBlank", "ON")) job->pageFlags |= skipBlank;

  // The matrix kept in matrixFromFile is released by MEndJob.
  SetHalftoneMatrix(header, job, &job->matrixFromFile);
  return 0;
}

// If the first UEL write fails, the log end and the closing UEL are skipped and the result is 1.
// The job's memory is released in every case.
short MEndJob(RasterJob* job) {
  short result = 0;
  if (prn::Write(kUelPjl) != 0) {
    result = 1;
  } else {
    EndJobLogFunc(job->gLogJobName);
    if (prn::Write(kUel) != 0) result = 1;
  }
  // Released whatever the printer took: the job ends here either way.
  FreeBlankPageMemory();
  FreePMatrixRow(job, job->matrixFromFile);
  DisposeCompMemory(job);
  return result;
}
