/*
 * Test helpers that split a filter's fax output into header, pages and tail, decode each G3 page
 * with netpbm's g3topbm, and build the bitmap each page is expected to become. ParseFaxStream
 * reads from the first WIDTH or PUTDATA command page after page. DecodeG3 unpacks g3topbm's P4
 * output into a Bitmap. Header and RasterPage make the input pages, ExpectedFaxPage copies their
 * pixels by a Placement onto a white bitmap, and FirstDifference compares that bitmap with the
 * decoded one.
 */
#include "tests/fax/fax_support.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/program.h"

namespace faxtest {

namespace {

// Accepts digits only, so a sign or an empty number makes the caller treat the stream as
// malformed.
bool ReadNumber(const std::string& s, std::size_t* pos, long* value) {
  std::size_t start = *pos;
  while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') ++*pos;
  if (*pos == start) return false;
  *value = std::strtol(s.substr(start, *pos - start).c_str(), nullptr, 10);
  return true;
}

// Advances pos only on a match; compare clips at the end of s, so a cut-off text does not match.
bool Expect(const std::string& s, std::size_t* pos, const std::string& text) {
  if (s.compare(*pos, text.size(), text) != 0) return false;
  *pos += text.size();
  return true;
}

}  // namespace

FaxStream ParseFaxStream(const std::string& out) {
  FaxStream stream;
  std::size_t width = out.find("\x1bWIDTH[");
  std::size_t data = out.find("\x1bPUTDATA[");
  // npos is the largest size_t, so min picks whichever command comes first and stays npos only
  // when neither is present.
  std::size_t pos = std::min(width, data);
  if (pos == std::string::npos) {
    stream.header = out;
    const std::string jobEnd = "\x1b%-12345X";
    // With no pages, the end sequence is split off as the tail only when the output is longer than
    // it.
    if (out.size() > jobEnd.size() && out.ends_with(jobEnd)) {
      stream.header.resize(out.size() - jobEnd.size());
      stream.tail = jobEnd;
    }
    stream.wellFormed = true;
    return stream;
  }
  stream.header = out.substr(0, pos);
  // Each page is an optional WIDTH[n] line and then PUTDATA[len,<len bytes>]. A broken page
  // returns early with wellFormed still false; the loop ends where no PUTDATA follows, and the
  // rest becomes the tail.
  for (;;) {
    FaxPage page;
    std::size_t at = pos;
    if (Expect(out, &at, "\x1bWIDTH[")) {
      if (!ReadNumber(out, &at, &page.widthLine) || !Expect(out, &at, "]\n")) return stream;
    }
    long length = 0;
    if (!Expect(out, &at, "\x1bPUTDATA[")) break;
    if (!ReadNumber(out, &at, &length) || !Expect(out, &at, ",")) return stream;
    // The declared length must fit in what is left of the output before the payload is cut out.
    if (at + static_cast<std::size_t>(length) > out.size()) return stream;
    page.g3 = out.substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    if (!Expect(out, &at, "]\n")) return stream;
    stream.pages.push_back(std::move(page));
    pos = at;
  }
  stream.tail = out.substr(pos);
  stream.wellFormed = true;
  return stream;
}

Bitmap WhiteBitmap(long width, long height) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.bits.assign(static_cast<std::size_t>(width * height), 0);
  return b;
}

Bitmap DecodeG3(const std::string& g3, bool* ok, std::string* diagnostics) {
  testsupport::RunOptions run;
  run.program = "/usr/bin/g3topbm";
  run.args = {testsupport::TempFile(g3, ".g3")};
  testsupport::RunResult r = testsupport::RunProgram(run);
  *ok = false;
  if (diagnostics) *diagnostics = r.err;
  Bitmap b;
  std::istringstream in(r.out);
  std::string magic;
  in >> magic >> b.width >> b.height;
  // Skips the single whitespace byte after the height, where the P4 bits begin.
  in.get();
  // Any failure returns with ok still false.
  if (r.exitStatus != 0 || magic != "P4" || b.width <= 0 || b.height <= 0) return b;
  // P4 rows are padded to whole bytes: 1728 pixels take 216 bytes, 1730 take 217.
  long rowBytes = (b.width + 7) / 8;
  std::string packed(static_cast<std::size_t>(rowBytes * b.height), '\0');
  in.read(packed.data(), static_cast<std::streamsize>(packed.size()));
  if (in.gcount() != static_cast<std::streamsize>(packed.size())) return b;
  b.bits.resize(static_cast<std::size_t>(b.width * b.height));
  for (long y = 0; y < b.height; ++y)
    for (long x = 0; x < b.width; ++x)
      b.Set(x, y,
            (static_cast<unsigned char>(packed[static_cast<std::size_t>(y * rowBytes + x / 8)]) >>
             (7 - x % 8)) &
                1);
  *ok = true;
  return b;
}

namespace {

// Rows cycle through the line shapes a fax page must carry: all black, all
// white, black at the start, black at the end, and text-like runs.
bool PatternInk(unsigned x, unsigned y, unsigned width) {
  // Rows repeat every five lines: y = 7 is case 2, black in its first 37 pixels.
  switch (y % 5) {
    case 0:
      return true;
    case 1:
      return false;
    case 2:
      return x < 37 || (x / 3 + y) % 11 == 0;
    case 3:
      return x + 29 >= width || (x * 7 + y) % 13 < 2;
    default:
      return (((x / (1 + y % 7)) * 2654435761u + y * 40503u) >> 13) % 4 == 0;
  }
}

bool RasterBlack(const testsupport::Page& page, long x, long y) {
  const cups_page_header2_t& h = page.header;
  const unsigned char* row = page.pixels.data() + y * h.cupsBytesPerLine;
  // In 8-bit rows a level of 128 or more is black and pixels past cupsWidth are white; in 1-bit
  // rows a set bit is black.
  if (h.cupsBitsPerColor == 8) return x < static_cast<long>(h.cupsWidth) && row[x] >= 128;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace

cups_page_header2_t Header(unsigned width, unsigned rows, unsigned bits, unsigned pageW,
                           unsigned pageH, unsigned bottom, unsigned topMargin) {
  cups_page_header2_t h = testsupport::MakeHeader(width, rows, bits, 200);
  h.PageSize[0] = pageW;
  h.PageSize[1] = pageH;
  h.ImagingBoundingBox[0] = 0;
  h.ImagingBoundingBox[1] = bottom;
  h.ImagingBoundingBox[2] = pageW;
  // The margins are in points, with the top edge of the box lying topMargin below the page height.
  h.ImagingBoundingBox[3] = pageH - topMargin;
  return h;
}

testsupport::Page RasterPage(const PageCase& c) {
  unsigned width = c.header.cupsWidth;
  bool grey = c.header.cupsBitsPerColor == 8;
  return testsupport::MakePage(c.header, [&](unsigned x, unsigned y) -> unsigned char {
    bool black = c.ink == Ink::Black || (c.ink == Ink::Pattern && PatternInk(x, y, width)) ||
                 (c.ink == Ink::Alternate && (x + y) % 2 == 0);
    if (!grey) return black ? 1 : 0;
    // Grey levels on both sides of the threshold.
    return static_cast<unsigned char>(black ? 128 + (x * 3 + y) % 128 : (x + y * 5) % 128);
  });
}

Bitmap ExpectedFaxPage(const testsupport::Page& page, long faxWidth, const Placement& p) {
  // The expected page always has cupsHeight lines, also when the Placement keeps fewer rows.
  Bitmap b = WhiteBitmap(faxWidth, page.header.cupsHeight);
  for (long line = 0; line < p.rows; ++line)
    for (long k = 0; k < p.copyBytes * 8; ++k)
      b.Set(p.dstByte * 8 + k, line, RasterBlack(page, p.cropFrom * 8 + k, p.skipTop + line));
  return b;
}

std::string FirstDifference(const Bitmap& got, const Bitmap& want) {
  std::ostringstream s;
  // A size mismatch is reported before any pixel is compared.
  if (got.width != want.width || got.height != want.height) {
    s << "size " << got.width << "x" << got.height << ", expected " << want.width << "x"
      << want.height;
    return s.str();
  }
  for (long y = 0; y < want.height; ++y)
    for (long x = 0; x < want.width; ++x)
      if (got.At(x, y) != want.At(x, y)) {
        s << "pixel (" << x << "," << y << ") is " << (got.At(x, y) ? "black" : "white");
        return s.str();
      }
  return "";
}

}  // namespace faxtest
