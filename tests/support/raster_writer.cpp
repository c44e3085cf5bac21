/*
 * Builds small one-channel black pages and turns them into a CUPS raster stream. MakeHeader fills
 * a zeroed header, MakePage packs pixels into rows of cupsBytesPerLine bytes, and WriteRaster
 * writes each header and its pixels through libcups. The output goes to a temporary file, whose
 * bytes are returned.
 */
#include "tests/support/raster_writer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/program.h"

namespace testsupport {

cups_page_header2_t MakeHeader(unsigned width, unsigned height, unsigned bitsPerColor,
                               unsigned dpi) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  std::strcpy(h.MediaClass, "PwgRaster");
  h.HWResolution[0] = dpi;
  h.HWResolution[1] = dpi;
  // Points at 72 per inch with integer division: 4960 pixels at 600 dpi give 4960 * 72 / 600 =
  // 595.
  h.PageSize[0] = width * 72 / dpi;
  h.PageSize[1] = height * 72 / dpi;
  h.ImagingBoundingBox[2] = h.PageSize[0];
  h.ImagingBoundingBox[3] = h.PageSize[1];
  h.NumCopies = 1;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = bitsPerColor;
  h.cupsBitsPerPixel = bitsPerColor;
  // Rounds up to whole bytes: 100 one-bit pixels need 13 bytes.
  h.cupsBytesPerLine = (width * bitsPerColor + 7) / 8;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_K;
  h.cupsNumColors = 1;
  return h;
}

Page MakePage(const cups_page_header2_t& header,
              const std::function<unsigned char(unsigned, unsigned)>& value) {
  // The buffer starts zeroed, so the 1-bit path only sets bits, with bit 7 as the leftmost pixel:
  // x = 9 sets 0x40 in byte 1. Any depth other than 8 takes the 1-bit path.
  Page page{header, std::vector<unsigned char>(static_cast<std::size_t>(header.cupsBytesPerLine) *
                                               header.cupsHeight)};
  for (unsigned y = 0; y < header.cupsHeight; ++y) {
    unsigned char* row = page.pixels.data() + static_cast<std::size_t>(y) * header.cupsBytesPerLine;
    for (unsigned x = 0; x < header.cupsWidth; ++x) {
      unsigned char v = value(x, y);
      if (header.cupsBitsPerColor == 8) {
        row[x] = v;
      } else if (v) {
        row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
      }
    }
  }
  return page;
}

Page WhitePage(const cups_page_header2_t& header) {
  return MakePage(header, [](unsigned, unsigned) { return 0; });
}

std::string WriteRaster(const std::vector<Page>& pages) {
  char path[] = "/tmp/tarsel-raster-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // Unlinked at once, so the file vanishes when the descriptor closes. cupsRasterClose flushes
  // libcups's buffer before the bytes are read back. The header is copied because the write call
  // takes a non-const pointer.
  unlink(path);
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  if (!r) throw std::runtime_error("cupsRasterOpen failed");
  for (const Page& page : pages) {
    cups_page_header2_t h = page.header;
    if (!cupsRasterWriteHeader2(r, &h)) throw std::runtime_error("cupsRasterWriteHeader2 failed");
    if (!page.pixels.empty() &&
        cupsRasterWritePixels(r, const_cast<unsigned char*>(page.pixels.data()),
                              static_cast<unsigned>(page.pixels.size())) == 0)
      throw std::runtime_error("cupsRasterWritePixels failed");
  }
  cupsRasterClose(r);
  std::string bytes = ReadFromStart(fd);
  close(fd);
  return bytes;
}

}  // namespace testsupport
