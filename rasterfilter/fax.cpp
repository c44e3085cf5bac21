// Fax output of the multifunction model: a PJL job in the printer's fax
// language with the sender, date, resolution, numbers to dial and each page
// as one block of Modified Huffman (ITU-T T.4) coded lines.
#include "rasterfilter/fax.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/output.h"
#include "platform/text.h"
#include "rasterfilter/geometry.h"
#include "rasterfilter/options.h"
#include "statuslib/events.h"
#include "statuslib/pjl.h"

const FaxTypeRow faxType[3] = {
    {612, 1008, kFaxWidthNarrow},
    {729, 1032, kFaxWidthB4},
    {842, 1250, kFaxWidthA3},
};

namespace {

constexpr const char* kFaxArrayKey = "com.tarsel.print.PrintSettings.faxarray..a.%d";
constexpr std::size_t kUserNameBytes = 20;
// The fax resolution in pixels (and rows) per inch.
constexpr long kFaxDpi = 200;
constexpr long kPointsPerInch = 72;
// Margin the printer keeps at the top and bottom of a fax page, in points.
constexpr long kFaxMarginPoints = 12;
// Content width kept of a page on the 1728-pixel line: the middle 1600 pixels.
constexpr long kNarrowContentBytes = 200;

// A page is read from the raster a strip of rows at a time: at most this many
// rows, and at most this many bytes unless one row is larger.
constexpr long kStripRows = 48;
constexpr long kStripBytes = 256 * 1024;

// One Modified Huffman code: its length in bits and its bits, right-aligned.
struct MhCode {
  uint8_t len;
  uint16_t bits;
};

consteval MhCode C(const char* text) {
  MhCode code{0, 0};
  for (const char* p = text; *p; ++p) {
    code.bits = static_cast<uint16_t>((code.bits << 1) | (*p == '1' ? 1 : 0));
    ++code.len;
  }
  return code;
}

constexpr MhCode kWhiteTerm[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};

constexpr MhCode kBlackTerm[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Make-up codes for 64, 128, ... 1728 (index run / 64 - 1).
constexpr MhCode kWhiteMakeUp[27] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),  C("00110111"),
    C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),  C("011001100"), C("011001101"),
    C("011010010"), C("011010011"), C("011010100"), C("011010101"), C("011010110"), C("011010111"),
    C("011011000"), C("011011001"), C("011011010"), C("011011011"), C("010011000"), C("010011001"),
    C("010011010"), C("011000"),    C("010011011"),
};

constexpr MhCode kBlackMakeUp[27] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"),  C("000000110100"),  C("000000110101"),  C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"),
};

// Extended make-up codes for 1792, 1856, ... 2560, shared by both colours.
constexpr MhCode kExtendedMakeUp[13] = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"), C("000000011100"),
    C("000000011101"), C("000000011110"), C("000000011111"),
};

constexpr MhCode kEol = C("000000000001");
constexpr long kMaxMakeUp = 2560;
constexpr long kMaxColourMakeUp = 1728;

MhCode CodeFor(unsigned char colour, long run) {
  if (run < 64) return colour ? kBlackTerm[run] : kWhiteTerm[run];
  if (run <= kMaxColourMakeUp)
    return colour ? kBlackMakeUp[run / 64 - 1] : kWhiteMakeUp[run / 64 - 1];
  return kExtendedMakeUp[run / 64 - 28];
}

// The coder's bit writer: pending bits stay in a register and only whole
// bytes are stored, so the stream can run over image bytes already encoded.
// It starts at bit `bit` of out[length], keeping the bits before it.
struct BitWriter {
  unsigned char* out;
  long length;
  uint32_t acc;
  int pending;

  BitWriter(unsigned char* codes, long at, short bit)
      : out(codes), length(at), acc(bit ? codes[at] >> (8 - bit) : 0), pending(bit) {}

  void Put(MhCode code) {
    acc = (acc << code.len) | code.bits;
    pending += code.len;
    while (pending >= 8) {
      pending -= 8;
      out[length++] = static_cast<unsigned char>(acc >> pending);
    }
  }
  // Stores the partly filled byte, its free bits clear; the position is
  // the whole bytes written and the bits used of that byte.
  void Store(long* at, short* bit) const {
    if (pending > 0) out[length] = static_cast<unsigned char>(acc << (8 - pending));
    *at = length;
    *bit = static_cast<short>(pending);
  }
};

// Writes the codes of one run: the 2560 make-up once for very long runs,
// the make-up for the multiple of 64, then the terminating code.
template <class Put>
void EncodeRun(unsigned char colour, long run, Put put) {
  if (run >= kMaxMakeUp) {
    put(CodeFor(colour, kMaxMakeUp));
    run -= kMaxMakeUp;
  }
  if (run >= 64) {
    put(CodeFor(colour, run - run % 64));
    run %= 64;
  }
  put(CodeFor(colour, run));
}

// Run length of `colour` in a line of lineBytes bytes from byte/bit on.
long RunLength(const unsigned char* line, long lineBytes, unsigned char colour, long* byte,
               short* bit) {
  const unsigned char other = colour ? 0xFF : 0x00;
  long b = *byte;
  int first = *bit;
  long run = 0;
  while (b < lineBytes) {
    // Bits set where the pixel is of the other colour, from `first` on.
    auto diff = static_cast<uint8_t>((line[b] ^ other) & (0xFFu >> first));
    if (diff == 0) {
      run += 8 - first;
      first = 0;
      ++b;
      continue;
    }
    int pos = std::countl_zero(diff);
    run += pos - first;
    first = pos;
    break;
  }
  if (b >= lineBytes) first = 0;
  *byte = b;
  *bit = static_cast<short>(first);
  return run;
}

void ReleasePage(RasterJob* job) {
  job->faxStorage.reset();
  job->faxImage = nullptr;
  job->faxPagePrepared = false;
  job->faxcomp = FaxComp{};
}

bool IsUnsafeByte(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == ']';
}

// The user name as it goes into the bracketed USERNAME command: at most 20
// bytes, never half a UTF-8 character, with "]" and control characters
// turned into spaces so the command cannot be ended early.
std::string SenderName(const char* user) {
  std::string name = user ? user : "";
  name.resize(platform::Utf8CutLength(name, kUserNameBytes));
  for (char& c : name)
    if (IsUnsafeByte(static_cast<unsigned char>(c))) c = ' ';
  return name;
}

// Writes the dial lines of one number; a number that could end the bracketed
// command is reported and skipped. Returns 1 on a failed write.
short DialNumber(const char* number) {
  for (const char* p = number; *p; ++p) {
    if (IsUnsafeByte(static_cast<unsigned char>(*p))) {
      cupsmsg::Printf(
          "%sFax number \"%s\" is not dialled: a fax number must not contain \"]\" or "
          "control characters.\n",
          kErrorPrefix, cupsmsg::Clean(number).c_str());
      return 0;
    }
  }
  if (prn::Printf("\033DIALNUM[%s]\n", number) != 0) return 1;
  if (prn::Write("\x1bSENDFAX[]\n") != 0) return 1;
  return 0;
}

int16_t ChooseLineWidth(const cups_page_header2_t* header, ppd_file_t* ppd) {
  if (!PpdAttrContains(ppd, "APPrinterIconPath", "QXInk") || ppd->model_number != 10)
    return kFaxWidthNarrow;
  bool hasA3 = false;
  for (int i = 0; i < ppd->num_sizes; ++i)
    if (std::strcmp(ppd->sizes[i].name, "QxA3") == 0) hasA3 = true;
  if (!hasA3) return kFaxWidthNarrow;
  auto width = static_cast<int16_t>(header->PageSize[0]);
  auto height = static_cast<int16_t>(header->PageSize[1]);
  for (const FaxTypeRow& row : faxType)
    if (row.maxWidth >= width && row.maxHeight >= height) return row.faxWidth;
  return kFaxWidthNarrow;
}

bool WantsSenderLine(ppd_file_t* ppd) {
  int type = GetModelType(ppd);
  int model = ppd->model_number;
  switch (type) {
    case kModelOther:
      return model > 4;
    case kModelInk:
      return model > 14;
    case kModelGray:
      return PpdAttrContains(ppd, "APPrinterIconPath", "QXSInk") ? model > 1 : model > 7;
    default:
      return false;
  }
}

// Packs an 8-bit K row into 1-bit pixels: 128 and darker are black.
void PackGreyRow(const unsigned char* grey, long pixels, unsigned char* out) {
  long full = pixels / 8;
  for (long i = 0; i < full; ++i, grey += 8) {
    unsigned v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 1) | (grey[k] >> 7);
    out[i] = static_cast<unsigned char>(v);
  }
  if (long rest = pixels % 8) {
    unsigned v = 0;
    for (long k = 0; k < rest; ++k) v |= static_cast<unsigned>(grey[k] >> 7) << (7 - k);
    out[full] = static_cast<unsigned char>(v);
  }
}

// Where the rows of a raster page go on the fax page: the image has one line
// per raster row; the content moves up by the rows skipped at the top, and
// lines without content are white.
struct FaxLayout {
  long rows = 0;         // image lines, cupsHeight
  long skipTop = 0;      // raster rows above the content
  long contentRows = 0;  // raster rows that carry content (none when 0 or less)
  bool fill = false;     // the rows' pixels can be taken (K, 1 or 8 bits)
  bool grey = false;     // 8-bit rows, packed to 1 bit through the staging line
  long greyPixels = 0;   // pixels of an 8-bit row that are packed
  long cropFrom = 0;     // first 1-bit byte of a row that is kept
  long copyBytes = 0;    // 1-bit bytes of a row that are kept
  long lineOffset = 0;   // byte of the fax line they go to, centring them
};

FaxLayout PageLayout(const RasterJob* job, const cups_page_header2_t* header) {
  const long lineBytes = job->gFAXMAX_WIDTH_BYTE;
  const long bytesPerLine = header->cupsBytesPerLine;
  FaxLayout layout;
  layout.rows = header->cupsHeight;
  layout.contentRows = layout.rows;
  auto top = static_cast<int16_t>(header->PageSize[1] - header->ImagingBoundingBox[3]);
  if (top <= 11) {
    layout.skipTop = (kFaxMarginPoints - top) * kFaxDpi / kPointsPerInch;
    layout.contentRows -= layout.skipTop;
  }
  auto bottom = static_cast<int16_t>(header->ImagingBoundingBox[1]);
  if (bottom >= 0 && bottom <= 11)
    layout.contentRows -= (kFaxMarginPoints - bottom) * kFaxDpi / kPointsPerInch;

  layout.grey = header->cupsBitsPerColor == 8;
  layout.fill = HeaderColorSpace(header) == CUPS_CSPACE_K && layout.contentRows > 0 &&
                (layout.grey || header->cupsBitsPerColor == 1);
  if (!layout.fill) return layout;
  // 8-bit rows are packed to 1 bit in the staging line first; cropping then
  // counts 1-bit bytes for both depths.
  layout.greyPixels = std::min<long>(header->cupsWidth, bytesPerLine);
  long w = layout.grey ? (layout.greyPixels + 7) / 8 : bytesPerLine;
  long limit = kNarrowContentBytes;
  if (job->gFAXMAX_WIDTH != kFaxWidthNarrow) {
    limit = ((static_cast<int16_t>(header->PageSize[0]) - 18) / kPointsPerInch) * kFaxDpi / 8;
    limit = std::clamp(limit, 0L, lineBytes);
  }
  if (w > limit) {
    layout.cropFrom = (w - limit) / 2;
    w = limit;
  }
  layout.copyBytes = w;
  layout.lineOffset = (lineBytes - w) / 2;
  return layout;
}

// Allocates the page's storage for the header. Nothing in it is cleared: the
// coder only stores into the code stream, and every image line is written
// whole as its row comes (PutRow, FinishImage).
bool AllocatePage(RasterJob* job, const cups_page_header2_t* header, const FaxLayout& layout) {
  const long imageSize = layout.rows * job->gFAXMAX_WIDTH_BYTE;
  const long stageSize = PackedRowBytes(header->cupsWidth);
  job->faxStorage.reset(new (std::nothrow) unsigned char[stageSize + 5 * imageSize]);
  if (!job->faxStorage) {
    ReleasePage(job);
    cupsmsg::Error("Insufficient memory!\n");
    return false;
  }
  FaxComp& faxcomp = job->faxcomp;
  faxcomp.codes = job->faxStorage.get();
  faxcomp.stageLine = faxcomp.codes + 4 * imageSize;
  faxcomp.stageSize = stageSize;
  faxcomp.copyBytes = static_cast<int16_t>(layout.copyBytes);
  job->faxImage = faxcomp.stageLine + stageSize;
  return true;
}

// Writes the image line of raster row `row` (of the page's cupsBytesPerLine
// bytes at `src`, or none): its content, or white.
void PutRow(RasterJob* job, const FaxLayout& layout, long row, const unsigned char* src) {
  const long lineBytes = job->gFAXMAX_WIDTH_BYTE;
  const long line = row - layout.skipTop;
  if (line < 0) return;
  unsigned char* to = job->faxImage + line * lineBytes;
  std::memset(to, 0, static_cast<std::size_t>(lineBytes));
  if (!src || !layout.fill || line >= layout.contentRows) return;
  const unsigned char* from = src + layout.cropFrom;
  if (layout.grey) {
    PackGreyRow(src, layout.greyPixels, job->faxcomp.stageLine);
    from = job->faxcomp.stageLine + layout.cropFrom;
  }
  std::memcpy(to + layout.lineOffset, from, static_cast<std::size_t>(layout.copyBytes));
}

// Clears the last image lines, which no raster row reaches once the content
// has moved up, and marks the image ready to encode.
void FinishImage(RasterJob* job, const FaxLayout& layout) {
  const long lineBytes = job->gFAXMAX_WIDTH_BYTE;
  const long first = std::max(0L, layout.rows - layout.skipTop);
  std::memset(job->faxImage + first * lineBytes, 0,
              static_cast<std::size_t>((layout.rows - first) * lineBytes));
  job->faxPagePrepared = true;
}

}  // namespace

bool UsableFaxNumber(const char* number) {
  return number && *number && std::strcmp(number, "NULL") != 0;
}

const char* GetDateTime_FAX(long time) {
  static char text[1024];
  std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  localtime_r(&t, &local);
  std::snprintf(text, sizeof text, "%02d/%02d/%04d(%02d:%02d:%02d)", local.tm_mday,
                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

short MBeginJob_FAX(cups_page_header2_t* header, ppd_file_t* ppd, RasterJob* job) {
  if (!header || !ppd || !job) return 1;
  job->pageWidth = static_cast<int16_t>(header->cupsWidth);
  job->pageRows = static_cast<int16_t>(header->cupsHeight);

  job->gFAXMAX_WIDTH = ChooseLineWidth(header, ppd);
  job->gFAXMAX_WIDTH_BYTE = static_cast<int16_t>(job->gFAXMAX_WIDTH / 8);

  if (prn::Write(kUelPjl) != 0) return 1;
  std::string_view language = job->gFAXMAX_WIDTH > kFaxWidthNarrow ? "@PJL ENTER LANGUAGE=FCLEX\n"
                                                                   : "@PJL ENTER LANGUAGE=FCL\n";
  if (prn::Write(language) != 0) return static_cast<short>(language.size());
  if (WantsSenderLine(ppd) &&
      prn::Printf("\x1bUSERNAME[%s]\n", SenderName(job->gLoginUserName).c_str()) != 0)
    return 1;
  if (prn::Printf("\033DATE[%s\t2]\n", GetDateTime_FAX(static_cast<long>(std::time(nullptr)))) != 0)
    return 1;
  if (prn::Write("\x1bRESOLUTION[FINE]\n") != 0) return 1;

  const char* number = GetOption(job, kFaxNumKey);
  if (UsableFaxNumber(number) && DialNumber(number) != 0) return 1;

  const char* countText = GetOption(job, kCountKey);
  if (!countText) return 0;
  auto count = static_cast<int16_t>(std::strtol(countText, nullptr, 10));
  if (count < 0) return 1;
  for (int i = 0; i < count; ++i) {
    char key[96];
    std::snprintf(key, sizeof key, kFaxArrayKey, i);
    const char* entry = GetOption(job, key);
    if (UsableFaxNumber(entry) && DialNumber(entry) != 0) return 1;
  }
  return 0;
}

short MBeginPage_FAX(cups_page_header2_t*, RasterJob*, long) {
  return 0;
}

short ReadPage_FAX(RasterJob* job, cups_raster_t* raster, cups_page_header2_t* header) {
  ReleasePage(job);
  job->lFAXDataCnt = 0;
  if (!raster || !header) return 2;
  const long rows = header->cupsHeight;
  const long bytesPerLine = header->cupsBytesPerLine;
  // No rows to read: MSendBandData_FAX refuses a page without width and
  // sends nothing for a page without lines.
  if (rows == 0 || header->cupsWidth == 0 || bytesPerLine == 0) return 0;
  const long stripRows = std::clamp(kStripBytes / bytesPerLine, 1L, kStripRows);
  std::unique_ptr<unsigned char[]> strip(
      new (std::nothrow) unsigned char[stripRows * bytesPerLine]);
  if (!strip) {
    cupsmsg::Error("Insufficient memory!\n");
    return 1;
  }
  const FaxLayout layout = PageLayout(job, header);
  if (!AllocatePage(job, header, layout)) return 1;
  for (long first = 0; first < rows; first += stripRows) {
    const long count = std::min(stripRows, rows - first);
    if (cupsRasterReadPixels(raster, strip.get(), static_cast<unsigned>(count * bytesPerLine)) ==
        0) {
      ReleasePage(job);
      return 2;
    }
    for (long k = 0; k < count; ++k) PutRow(job, layout, first + k, strip.get() + k * bytesPerLine);
    if (CheckCancel()) {
      ReleasePage(job);
      return kCancelled;
    }
  }
  FinishImage(job, layout);
  return 0;
}

short MSendBandData_FAX(cups_page_header2_t* header, RasterJob* job) {
  if (!header || !job || header->cupsWidth == 0) {
    cupsmsg::Error("Invalid Parameter(s).\n");
    return 1;
  }
  job->lFAXDataCnt = 0;
  const long rows = header->cupsHeight;
  // A page without lines has nothing to send.
  if (rows == 0) return 0;
  if (!job->faxPagePrepared) {
    cupsmsg::Error("Invalid Parameter(s).\n");
    return 1;
  }
  RawToG3(job->gFAXMAX_WIDTH, static_cast<int>(rows), job->faxImage, job->faxcomp.codes,
          &job->lFAXDataCnt, 1);
  // The page goes out whole now, so a printer that takes no more data fails
  // this page rather than passing unnoticed.
  if (SendPage_FAX(job, &job->faxcomp, header) != 0 || prn::Flush() != 0) {
    if (!prn::Interrupted())
      cupsmsg::Printf("%sSending fax page %lld failed!\n", kErrorPrefix,
                      static_cast<long long>(job->pageCount));
    return 1;
  }
  return 0;
}

short SendPage_FAX(RasterJob* job, FaxComp* page, cups_page_header2_t*) {
  if (job->lFAXDataCnt == 0 || !page || !page->codes) return 0;
  if (job->gFAXMAX_WIDTH == kFaxWidthB4 || job->gFAXMAX_WIDTH == kFaxWidthA3) {
    if (prn::Printf("\x1bWIDTH[%ld", static_cast<long>(job->gFAXMAX_WIDTH)) != 0) return 1;
    if (prn::Write("]\n") != 0) return 1;
  }
  if (prn::Printf("\x1bPUTDATA[%ld,", job->lFAXDataCnt) != 0) return 1;
  if (prn::Write(page->codes, static_cast<std::size_t>(job->lFAXDataCnt)) != 0) return 1;
  if (prn::Write("]\n") != 0) return 1;
  return 0;
}

short MEndPage_FAX(cups_page_header2_t*, RasterJob* job) {
  ReleasePage(job);
  return 0;
}

short MEndJob_FAX(RasterJob*) {
  return prn::Write(kUel) != 0 ? 1 : 0;
}

short MSendData_FAX(RasterJob*) {
  return 0;
}

void putEOL(unsigned char* codes, long* length, short* bit) {
  BitWriter writer(codes, *length, *bit);
  writer.Put(kEol);
  writer.Store(length, bit);
}

long get_run_length(const RasterJob* job, const unsigned char* image, unsigned char colour,
                    long* byte, short* bit) {
  return RunLength(image, job->gFAXMAX_WIDTH_BYTE, colour, byte, bit);
}

long WriteMem(unsigned char* at, unsigned char colour, long run, short* bit) {
  BitWriter writer(at, 0, *bit);
  writer.Put(CodeFor(colour, run));
  long advanced = 0;
  writer.Store(&advanced, bit);
  return advanced;
}

void Encode(unsigned char* codes, long* length, unsigned char colour, long run, short* bit) {
  BitWriter writer(codes, *length, *bit);
  EncodeRun(colour, run, [&writer](MhCode code) { writer.Put(code); });
  writer.Store(length, bit);
}

short RawToG3(int width, int rows, const unsigned char* image, unsigned char* codes, long* length,
              short finish) {
  const long lineBytes = width / 8;
  const long linePixels = lineBytes * 8;
  // One writer for the page: the same bits as putEOL and Encode one code
  // after another, without storing the partly filled byte each time.
  BitWriter writer(codes, 0, 0);
  auto put = [&writer](MhCode code) { writer.Put(code); };
  writer.Put(kEol);
  for (int row = 0; row < rows; ++row, image += lineBytes) {
    unsigned char colour = 0;
    long byte = 0;
    short pixel = 0;
    for (long done = 0; done < linePixels; colour ^= 1) {
      long run = RunLength(image, lineBytes, colour, &byte, &pixel);
      EncodeRun(colour, run, put);
      done += run;
    }
    writer.Put(kEol);
  }
  if (finish)
    for (int i = 0; i < 5; ++i) writer.Put(kEol);
  long n = 0;
  short bit = 0;
  writer.Store(&n, &bit);
  // The partly filled last byte.
  *length = n + (bit != 0 ? 1 : 0);
  return 1;
}
