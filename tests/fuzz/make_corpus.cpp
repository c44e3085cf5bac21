// Writes the seed inputs of the raster fuzz targets:
//   raster_fuzz_make_corpus tests/fuzz/corpus/raster
// Each seed is the two selector bytes (PPD, job options; see
// raster_fuzz_input.h) and a compressed CUPS raster stream, so that large
// white pages stay small. Seeds named "regress-" and "copies-" are inputs that
// once crashed, hung or misprinted; "copies-" ones ask for a very large number
// of copies and get a short time limit in the corpus test.
#include <cups/raster.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fuzz/raster_fuzz_input.h"
#include "tests/support/raster_writer.h"

using namespace rasterfuzz;
using testsupport::MakeHeader;

namespace {

// Ink of pixel (x, y): 0 white to 255 black; 1-bit pages print any non-zero.
using Ink = std::function<unsigned char(unsigned x, unsigned y)>;

ssize_t Append(void* context, unsigned char* data, size_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
  return static_cast<ssize_t>(length);
}

// A header field stored as the raw 32-bit value a raster may carry, also one
// outside its enumeration.
void SetRaw(void* field, uint32_t value) {
  std::memcpy(field, &value, sizeof value);
}

class Raster {
 public:
  Raster() : raster_(cupsRasterOpenIO(Append, &bytes_, CUPS_RASTER_WRITE_COMPRESSED)) {
    if (!raster_) throw std::runtime_error("cupsRasterOpenIO failed");
  }
  ~Raster() {
    if (raster_) cupsRasterClose(raster_);
  }
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;

  // Writes the page header and its first `rows` rows (all by default).
  Raster& Page(cups_page_header2_t header, const Ink& ink, long rows = -1) {
    if (!cupsRasterWriteHeader2(raster_, &header))
      throw std::runtime_error("cupsRasterWriteHeader2 failed");
    if (rows < 0) rows = header.cupsHeight;
    const unsigned bitsPerPixel = header.cupsBitsPerPixel;
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    for (unsigned y = 0; y < static_cast<unsigned>(rows); ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (unsigned x = 0; x < header.cupsWidth; ++x) {
        unsigned char v = ink(x, y);
        if (bitsPerPixel == 8) {
          row[x] = v;
        } else if (v && (x * bitsPerPixel) / 8 < row.size()) {
          row[(x * bitsPerPixel) / 8] |=
              static_cast<unsigned char>(0x80 >> ((x * bitsPerPixel) % 8));
        }
      }
      if (cupsRasterWritePixels(raster_, row.data(), static_cast<unsigned>(row.size())) == 0)
        throw std::runtime_error("cupsRasterWritePixels failed");
    }
    return *this;
  }

  std::string Close() {
    cupsRasterClose(raster_);
    raster_ = nullptr;
    return bytes_;
  }

 private:
  std::string bytes_;
  cups_raster_t* raster_;
};

unsigned char White(unsigned, unsigned) {
  return 0;
}

// Text-like lines in bands, a grey ramp between them: rows repeat within a
// band, so the compressed stream stays small.
unsigned char Text(unsigned x, unsigned y) {
  unsigned band = y / 12;
  if (band % 3 == 0) return ((x / 5 + band) % 4 != 3 && (y % 12) < 8) ? 255 : 0;
  if (band % 3 == 1) return static_cast<unsigned char>((x * 7) & 0xFF);
  return 0;
}

// A shape of its own per page number, not symmetric under a half turn.
Ink Numbered(unsigned n) {
  return [n](unsigned x, unsigned y) -> unsigned char {
    return ((y / 4) % (n + 2) == 0 && x < 20 + 9 * n) || (x / 16 == n && y < 10) ? 255 : 0;
  };
}

cups_page_header2_t Header(unsigned width, unsigned height, unsigned bits, unsigned dpi) {
  return MakeHeader(width, height, bits, dpi);
}

// A small page of a duplex job at 1200 dpi across: the filter then does the
// duplex itself.
cups_page_header2_t DuplexHeader(unsigned bits, unsigned copies) {
  cups_page_header2_t h = MakeHeader(128, 48, bits, 1200);
  h.HWResolution[1] = 600;
  h.PageSize[0] = 612;
  h.PageSize[1] = 792;
  h.Duplex = CUPS_TRUE;
  h.NumCopies = copies;
  return h;
}

// A 1-bit page 8 pixels wide and 20000 rows tall, with the given
// cupsBitsPerPixel (the row is as many bytes as 8 such pixels need).
cups_page_header2_t TallNarrow(unsigned bitsPerPixel, unsigned rowCount) {
  cups_page_header2_t h = MakeHeader(8, 20000, 1, 600);
  h.cupsBitsPerPixel = bitsPerPixel;
  h.cupsBytesPerLine = (8 * bitsPerPixel + 7) / 8;
  h.cupsRowCount = rowCount;
  return h;
}

// A black row now and then on a white page.
unsigned char SparseRows(unsigned, unsigned y) {
  return y % 997 == 0 ? 255 : 0;
}

// One black pixel a row, each row further right.
unsigned char Steps(unsigned x, unsigned y) {
  return x == y * 1000 ? 255 : 0;
}

// 32767 x 32767 8-bit pixels declared, three rows written: the stream ends
// after 2.8 KB.
std::string HugePageRaster() {
  return Raster().Page(MakeHeader(32767, 32767, 8, 600), Steps, 3).Close();
}

struct Seed {
  std::string name;
  Ppd ppd;
  Options options;
  std::function<std::string()> raster;
};

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  auto add = [&seeds](std::string name, Ppd ppd, Options options,
                      std::function<std::string()> raster) {
    seeds.push_back({std::move(name), ppd, options, std::move(raster)});
  };

  // Jobs as they come from CUPS.
  add("print-8bit-text", kGrayPpd, kPlain,
      [] { return Raster().Page(Header(320, 144, 8, 600), Text).Close(); });
  add("print-1bit", kPlainPpd, kPlain,
      [] { return Raster().Page(Header(320, 144, 1, 600), Numbered(1)).Close(); });
  add("print-8bit-300x600-model8", kModel8Ppd, kExpand300x600, [] {
    cups_page_header2_t h = Header(160, 144, 8, 300);
    h.HWResolution[1] = 600;
    return Raster().Page(h, Text).Close();
  });
  add("print-8bit-reverse", kSecurePpd, kReverse,
      [] { return Raster().Page(Header(200, 96, 8, 600), Numbered(2)).Close(); });
  add("print-1bit-odd-width-reverse", kGrayPpd, kReverse,
      [] { return Raster().Page(Header(203, 96, 1, 600), Numbered(3)).Close(); });
  add("print-8bit-150dpi", kLimitsPpd, kPlain,
      [] { return Raster().Page(Header(120, 96, 8, 150), Text).Close(); });
  add("print-8bit-300dpi-text-halftone", kNoParamPpd, kLowResolutionText,
      [] { return Raster().Page(Header(150, 96, 8, 300), Text).Close(); });
  add("print-skip-blank-3pages", kGrayPpd, kSkipBlank, [] {
    cups_page_header2_t h = Header(96, 48, 8, 600);
    return Raster().Page(h, Numbered(1)).Page(h, White).Page(h, Numbered(3)).Close();
  });
  add("print-collate-2copies-2pages", kGrayPpd, kCollate, [] {
    cups_page_header2_t h = Header(96, 48, 8, 600);
    h.NumCopies = 2;
    return Raster().Page(h, Numbered(1)).Page(h, Numbered(2)).Close();
  });
  add("print-2page-job", kGrayPpd, kPlain, [] {
    cups_page_header2_t h = Header(256, 96, 8, 600);
    return Raster().Page(h, Text).Page(h, Numbered(2)).Close();
  });
  add("driver-duplex-3pages-2copies", kGrayPpd, kDuplex1200, [] {
    cups_page_header2_t h = DuplexHeader(8, 2);
    return Raster().Page(h, Numbered(1)).Page(h, Numbered(2)).Page(h, Numbered(3)).Close();
  });
  add("driver-duplex-1bit-tumble-collate", kGrayPpd, kDuplex1200Collate, [] {
    cups_page_header2_t h = DuplexHeader(1, 2);
    h.Tumble = CUPS_TRUE;
    return Raster().Page(h, Numbered(1)).Page(h, Numbered(2)).Close();
  });
  add("driver-duplex-skip-blank-filler", kGrayPpd, kSkipBlankFiller, [] {
    cups_page_header2_t h = DuplexHeader(8, 1);
    return Raster()
        .Page(h, Numbered(1))
        .Page(h, Numbered(2))
        .Page(h, White)
        .Page(h, Numbered(4))
        .Close();
  });
  add("fax-8bit", kFaxPpd, kFaxOne,
      [] { return Raster().Page(Header(400, 300, 8, 200), Text).Close(); });
  add("fax-1bit-a4-wide-list", kFaxWidePpd, kFaxList, [] {
    cups_page_header2_t h = Header(1654, 2339, 1, 200);
    h.PageSize[0] = 595;
    h.PageSize[1] = 842;
    return Raster().Page(h, Numbered(5)).Close();
  });

  // A Legal page at 1200 dpi, 1-bit, with the 300 x 600 dpi setting that
  // expands 8-bit pages.
  add("regress-legal-1bit-1200dpi-300x600", kModel8Ppd, kExpand300x600, [] {
    cups_page_header2_t h = Header(10200, 16800, 1, 1200);
    h.PageSize[0] = 612;
    h.PageSize[1] = 1008;
    return Raster()
        .Page(h,
              [](unsigned x, unsigned y) -> unsigned char {
                return (y % 2000 < 40 && x < 9000) ? 1 : 0;
              })
        .Close();
  });
  // Tall 1-bit pages 8 pixels wide: odd row counts, odd bits per pixel.
  add("regress-tall-1bit-8px-rowcount7", kModel8Ppd, kExpand300x600,
      [] { return Raster().Page(TallNarrow(1, 7), SparseRows).Close(); });
  add("regress-tall-1bit-8px-plain", kGrayPpd, kPlain,
      [] { return Raster().Page(TallNarrow(1, 1), SparseRows).Close(); });
  add("regress-tall-1bit-8px-bpp3-rowcount9", kGrayPpd, kExpand300x600,
      [] { return Raster().Page(TallNarrow(3, 9), SparseRows).Close(); });
  add("regress-tall-1bit-8px-bpp3-fax", kFaxPpd, kFaxOne,
      [] { return Raster().Page(TallNarrow(3, 3), SparseRows).Close(); });
  add("regress-tall-1bit-8px-bpp5-fax", kFaxWidePpd, kFaxList,
      [] { return Raster().Page(TallNarrow(5, 5), SparseRows).Close(); });
  // Copies far beyond what a printer job holds, with driver duplex.
  for (uint32_t copies : {2147483647u, 4294967295u, 10000u}) {
    add("copies-" + std::to_string(copies) + "-driver-duplex", kGrayPpd, kDuplex1200, [copies] {
      cups_page_header2_t h = DuplexHeader(8, copies);
      return Raster().Page(h, Numbered(1)).Page(h, Numbered(2)).Page(h, Numbered(3)).Close();
    });
  }
  // Enumerated header fields outside their enumerations.
  add("regress-duplex-7", kGrayPpd, kDuplex1200, [] {
    cups_page_header2_t h = DuplexHeader(8, 1);
    SetRaw(&h.Duplex, 7);
    return Raster().Page(h, Numbered(1)).Page(h, Numbered(2)).Close();
  });
  add("regress-tumble-80000000", kGrayPpd, kDuplex1200, [] {
    cups_page_header2_t h = DuplexHeader(8, 1);
    SetRaw(&h.Tumble, 0x80000000u);
    return Raster().Page(h, Numbered(1)).Page(h, Numbered(2)).Close();
  });
  for (Options options : {kPlain, kFaxOne}) {
    add(std::string("regress-colorspace-999") + (options == kFaxOne ? "-fax" : ""),
        options == kFaxOne ? kFaxPpd : kGrayPpd, options, [] {
          cups_page_header2_t h = Header(96, 48, 8, 600);
          SetRaw(&h.cupsColorSpace, 999);
          return Raster().Page(h, Numbered(1)).Close();
        });
  }
  // Raster streams that end inside a page.
  add("regress-ends-inside-page", kGrayPpd, kPlain, [] {
    std::string raster = Raster().Page(Header(256, 240, 8, 600), Text).Close();
    raster.resize(raster.size() - raster.size() / 8);
    return raster;
  });
  add("regress-ends-inside-second-page-driver-duplex", kGrayPpd, kDuplex1200, [] {
    cups_page_header2_t h = DuplexHeader(8, 2);
    return Raster().Page(h, Numbered(1)).Page(h, Numbered(2), 20).Close();
  });
  // A job that fails on its second page, its first page held for the back
  // side of the sheet.
  add("regress-driver-duplex-second-page-refused", kGrayPpd, kDuplex1200, [] {
    cups_page_header2_t narrow = DuplexHeader(8, 1);
    narrow.cupsWidth = narrow.cupsBytesPerLine = 2;
    return Raster().Page(DuplexHeader(8, 1), Numbered(1)).Page(narrow, Numbered(2)).Close();
  });
  // A page header declaring 32767 x 32767 8-bit pixels in a 2.8 KB stream.
  add("regress-huge-8bit-page-short-stream", kGrayPpd, kPlain, HugePageRaster);
  add("regress-huge-8bit-page-short-stream-fax", kFaxPpd, kFaxOne, HugePageRaster);
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const Seed& seed : Seeds()) {
    std::string bytes;
    bytes += static_cast<char>(seed.ppd);
    bytes += static_cast<char>(seed.options);
    bytes += seed.raster();
    std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], seed.name.c_str());
      return 1;
    }
    std::printf("%-50s %7zu bytes\n", seed.name.c_str(), bytes.size());
  }
  return 0;
}
