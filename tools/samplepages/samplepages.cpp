// Writes a sample document as CUPS raster (8-bit grey, or 1-bit) on standard
// output: text-like pages, photo-like pages with a grey ramp, blank pages.
//
//   samplepages [-r dpi] [-s Letter|Legal|A4|A5] [-b 8|1] [-n copies] [-d] [-t] kind...
//
// kind is text, photo or blank; -d asks for duplex (long edge), -t for
// tumble (short edge).
#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PaperSize {
  const char* name;
  unsigned width;  // points
  unsigned length;
};

constexpr PaperSize kSizes[] = {
    {"Letter", 612, 792}, {"Legal", 612, 1008}, {"A4", 595, 842}, {"A5", 420, 595}};

// Small deterministic generator, so that the same arguments give the same pages.
struct Rng {
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

using Image = std::vector<unsigned char>;  // 8-bit grey, 255 = black

// Lines of glyph-like shapes in a column with margins: one glyph is a 5 x 7
// cell pattern scaled to the resolution, words are separated by spaces.
void DrawText(Image& img, unsigned w, unsigned h, unsigned dpi, uint32_t seed) {
  Rng rng{seed | 1};
  unsigned cell = dpi / 75 ? dpi / 75 : 1;  // about 10-point type
  unsigned glyphW = 6 * cell;
  unsigned lineH = 12 * cell;
  unsigned margin = dpi * 3 / 4;
  for (unsigned top = margin; top + lineH < h - margin; top += lineH) {
    unsigned x = margin;
    unsigned lineEnd = w - margin - ((rng.Next() % 5 == 0) ? w / 3 : 0);
    while (x + glyphW < lineEnd) {
      unsigned word = 2 + rng.Next() % 8;
      for (unsigned g = 0; g < word && x + glyphW < lineEnd; ++g, x += glyphW) {
        uint32_t bits = rng.Next();
        for (unsigned cy = 0; cy < 7; ++cy)
          for (unsigned cx = 0; cx < 5; ++cx) {
            bool on = ((bits >> ((cy * 5 + cx) % 32)) & 1) &&
                      (cx == 0 || cx == 4 || cy % 3 == 0 || (bits >> 31));
            if (!on) continue;
            for (unsigned py = 0; py < cell; ++py)
              std::memset(&img[static_cast<std::size_t>(top + cy * cell + py) * w + x + cx * cell],
                          255, cell);
          }
      }
      x += glyphW;
    }
  }
}

// A grey ramp across the top and a smooth, textured photo-like area below.
void DrawPhoto(Image& img, unsigned w, unsigned h, unsigned dpi, uint32_t seed) {
  Rng rng{seed | 1};
  unsigned margin = dpi / 2;
  unsigned rampH = dpi;
  for (unsigned y = margin; y < margin + rampH; ++y)
    for (unsigned x = margin; x < w - margin; ++x)
      img[static_cast<std::size_t>(y) * w + x] =
          static_cast<unsigned char>(255 * (x - margin) / (w - 2 * margin));
  double fx = 6.2831853 / w;
  double fy = 6.2831853 / h;
  for (unsigned y = margin + rampH + dpi / 4; y < h - margin; ++y) {
    unsigned char* row = &img[static_cast<std::size_t>(y) * w];
    for (unsigned x = margin; x < w - margin; ++x) {
      double v = 0.5 + 0.25 * std::sin(3 * fx * x + 2 * std::sin(2 * fy * y)) +
                 0.2 * std::cos(5 * fy * y - fx * x) +
                 0.05 * (static_cast<double>(rng.Next() % 256) / 255.0 - 0.5);
      if (v < 0) v = 0;
      if (v > 1) v = 1;
      row[x] = static_cast<unsigned char>(v * 255);
    }
  }
}

void Usage() {
  std::fprintf(stderr,
               "usage: samplepages [-r dpi] [-s Letter|Legal|A4|A5] [-b 8|1] [-n copies] [-d] [-t] "
               "text|photo|blank...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char* argv[]) {
  unsigned dpi = 600;
  unsigned bits = 8;
  unsigned copies = 1;
  bool duplex = false;
  bool tumble = false;
  PaperSize size = kSizes[0];
  int opt;
  while ((opt = getopt(argc, argv, "r:s:b:n:dt")) != -1) {
    switch (opt) {
      case 'r':
        dpi = static_cast<unsigned>(std::atoi(optarg));
        break;
      case 'b':
        bits = static_cast<unsigned>(std::atoi(optarg));
        break;
      case 'n':
        copies = static_cast<unsigned>(std::atoi(optarg));
        break;
      case 'd':
        duplex = true;
        break;
      case 't':
        duplex = tumble = true;
        break;
      case 's': {
        bool found = false;
        for (const PaperSize& s : kSizes)
          if (std::strcmp(s.name, optarg) == 0) size = s, found = true;
        if (!found) Usage();
        break;
      }
      default:
        Usage();
    }
  }
  if (optind >= argc || dpi < 72 || dpi > 1200 || (bits != 8 && bits != 1) || copies < 1) Usage();
  if (isatty(1)) {
    std::fprintf(stderr, "samplepages: standard output is a terminal; redirect it to a file\n");
    return 2;
  }
  cups_raster_t* out = cupsRasterOpen(1, CUPS_RASTER_WRITE_COMPRESSED);
  if (!out) return 1;
  for (int i = optind; i < argc; ++i) {
    std::string kind = argv[i];
    if (kind != "text" && kind != "photo" && kind != "blank") Usage();
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    std::strcpy(h.MediaClass, "PwgRaster");
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", size.name);
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    h.PageSize[0] = size.width;
    h.PageSize[1] = size.length;
    h.ImagingBoundingBox[2] = size.width;
    h.ImagingBoundingBox[3] = size.length;
    h.NumCopies = copies;
    h.Duplex = duplex ? CUPS_TRUE : CUPS_FALSE;
    h.Tumble = tumble ? CUPS_TRUE : CUPS_FALSE;
    h.cupsWidth = size.width * dpi / 72;
    h.cupsHeight = size.length * dpi / 72;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = bits;
    h.cupsBytesPerLine = (h.cupsWidth * bits + 7) / 8;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsNumColors = 1;
    unsigned w = h.cupsWidth;
    unsigned ht = h.cupsHeight;
    Image img(static_cast<std::size_t>(w) * ht, 0);
    if (kind == "text") DrawText(img, w, ht, dpi, 0x9E3779B9u + static_cast<unsigned>(i));
    if (kind == "photo") DrawPhoto(img, w, ht, dpi, 0x85EBCA6Bu + static_cast<unsigned>(i));
    if (!cupsRasterWriteHeader2(out, &h)) return 1;
    std::vector<unsigned char> row(h.cupsBytesPerLine);
    for (unsigned y = 0; y < ht; ++y) {
      const unsigned char* src = &img[static_cast<std::size_t>(y) * w];
      if (bits == 8) {
        std::memcpy(row.data(), src, w);
      } else {
        std::fill(row.begin(), row.end(), 0);
        // 1-bit pages: a plain threshold (the filter sends 1-bit rows as they are).
        for (unsigned x = 0; x < w; ++x)
          if (src[x] >= 128) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
      }
      if (cupsRasterWritePixels(out, row.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
        return 1;
    }
  }
  cupsRasterClose(out);
  return 0;
}
