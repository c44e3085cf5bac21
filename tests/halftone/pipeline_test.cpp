// Halftoning and expansion inside the real filters: a page goes in, the job
// stream is read back by the job-stream decoder (which shares no code with
// the filter), and the rows must be those the page should print as.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "rasterfilter/halftone_matrices.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

Page LetterPage(unsigned width, unsigned height, unsigned dpi,
                const std::function<unsigned char(unsigned, unsigned)>& value) {
  cups_page_header2_t h = MakeHeader(width, height, 8, dpi);
  h.PageSize[0] = 612;  // Letter: no left margin command
  h.PageSize[1] = 792;
  return MakePage(h, value);
}

// Packed rows of (width + 7) / 8 bytes, the bytes that carry pixels.
std::vector<uint8_t> Pack(unsigned width, unsigned height,
                          const std::function<bool(unsigned, unsigned)>& black) {
  const unsigned stride = (width + 7) / 8;
  std::vector<uint8_t> bits(static_cast<std::size_t>(stride) * height, 0);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      if (black(x, y)) bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return bits;
}

// Runs the filter on one page and returns its decoded rows cut to the bytes
// that carry `width` pixels; the padding after them must be white.
std::vector<uint8_t> PrintedRows(const std::string& filter, const Page& page, unsigned width,
                                 unsigned height, const std::string& ppd,
                                 const std::string& options = "", const std::string& root = "") {
  RunOptions run;
  run.program = BinPath(filter);
  run.args = FilterArgs(options);
  run.input = WriteRaster({page});
  run.env["PPD"] = ppd;
  if (!root.empty()) run.env["TARSEL_ROOT"] = root;
  RunResult r = RunProgram(run);
  EXPECT_EQ(r.exitStatus, 0) << filter << r.err;
  jobdecode::Job job =
      jobdecode::DecodeJob(std::span(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size()));
  const long rowBytes = (width + 7) / 8;
  if (job.pages.size() != 1 || job.pages[0].rows != height || job.pages[0].widthBytes < rowBytes) {
    ADD_FAILURE() << filter << ": not one page of " << height << " rows of " << rowBytes
                  << " bytes";
    return {};
  }
  const jobdecode::Page& p = job.pages[0];
  std::vector<uint8_t> rows;
  for (long y = 0; y < p.rows; ++y) {
    auto row = p.bits.begin() + y * p.widthBytes;
    rows.insert(rows.end(), row, row + rowBytes);
    EXPECT_EQ(std::count(row + rowBytes, row + p.widthBytes, 0), p.widthBytes - rowBytes)
        << filter << ": padding of row " << y;
  }
  return rows;
}

// A null maker leaves the PPD without a "Manufacturer" attribute.
std::string Ppd(const char* maker, int model) {
  std::ifstream in(FixturePath("gray.ppd"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto swap = [&text](const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  };
  swap("*Manufacturer: \"Tarsel\"\n",
       maker ? "*Manufacturer: \"" + std::string(maker) + "\"\n" : "");
  swap("*cupsModelNumber: 9", "*cupsModelNumber: " + std::to_string(model));
  return TempFile(text, ".ppd");
}

}  // namespace

TEST(HalftonedPages, UseTheManufacturersLutFileOrTheBuiltinMatrix) {
  const unsigned width = 100, height = 70;  // a word and a tail; two matrix periods and more
  auto grey = [](unsigned x, unsigned y) {
    unsigned v = (x + 1) * 2654435761u ^ (y + 7) * 2246822519u;
    v ^= v >> 15;
    return static_cast<unsigned char>(v >> 8);
  };
  const Page page = LetterPage(width, height, 600, grey);
  auto dithered = [&](const unsigned char* matrix) {
    return Pack(width, height, [&](unsigned x, unsigned y) {
      unsigned v = grey(x, y);
      return v > matrix[(y % 32) * 32 + x % 32] || v == 255;
    });
  };
  std::vector<unsigned char> lut(1024);
  for (int i = 0; i < 1024; ++i)
    lut[i] = static_cast<unsigned char>((i / 32 * 37 + i % 32 * 11) % 256);
  const std::vector<uint8_t> withLut = dithered(lut.data());
  const std::vector<uint8_t> builtin = dithered(matrix600_Graphics.data());
  ASSERT_NE(withLut, builtin);

  const fs::path root = TempDir();
  auto writeLut = [&](const std::string& folder) {
    fs::create_directories(root / folder);
    std::ofstream(root / folder / "0600-G12.bin", std::ios::binary)
        << "QXML00320032" << std::string(lut.begin(), lut.end());
  };
  const std::string ppd = Ppd("Tarsel", 9);
  for (const char* filter : {"rastertoselda", "rastertoteklo", "rastertoorvik"}) {
    EXPECT_TRUE(PrintedRows(filter, page, width, height, ppd, "", root) == builtin)
        << filter << ": no LUT";
    writeLut("Library/Printers/Tarsel/LUT");
    EXPECT_TRUE(PrintedRows(filter, page, width, height, ppd, "", root) == withLut)
        << filter << ": LUT";
    fs::remove_all(root / "Library");
  }

  // Without a manufacturer the files lie in the printers folder itself, and
  // "." names a folder inside it. A manufacturer name that could lead out of
  // the printers folder is not followed, even where the file it names exists.
  struct Maker {
    const char* maker;
    const char* folder;
    bool followed;
  } makers[] = {
      {nullptr, "Library/Printers", true},
      {"", "Library/Printers", true},
      {".", "Library/Printers/LUT", true},
      {"..", "Library/LUT", false},
      {"../Tarsel", "Library/Tarsel/LUT", false},
      {"Tarsel/../Tarsel", "Library/Printers/Tarsel/LUT", false},
  };
  for (const Maker& m : makers) {
    writeLut(m.folder);
    EXPECT_TRUE(PrintedRows("rastertoselda", page, width, height, Ppd(m.maker, 9), "", root) ==
                (m.followed ? withLut : builtin))
        << (m.maker ? m.maker : "no manufacturer");
    fs::remove_all(root / "Library");
  }
}

// The staircase with steps 6 rows high, doubled across with its corners
// smoothed, then down: rows 4, 5 and 11 gain half a pixel. Both expansion
// modes (before halftoning on model 9, after it on model 8) print the same.
TEST(HalftonedPages, ExpandAStaircaseWithSmoothedCorners) {
  const unsigned width = 6, height = 14;
  const Page page = LetterPage(width, height, 300,
                               [](unsigned x, unsigned y) { return x < y / 6 + 2 ? 255 : 0; });
  const int black[] = {4, 4, 4, 4, 5, 5, 6, 6, 6, 6, 6, 7, 8, 8};
  const std::vector<uint8_t> expected = Pack(
      12, 2 * height, [&](unsigned x, unsigned y) { return static_cast<int>(x) < black[y / 2]; });
  struct Case {
    const char* filter;
    int model;
  } cases[] = {
      {"rastertoselda", 9}, {"rastertoselda", 8}, {"rastertoteklo", 9}, {"rastertoorvik", 8}};
  for (const Case& c : cases)
    EXPECT_TRUE(PrintedRows(c.filter, page, 12, 2 * height, Ppd("Tarsel", c.model),
                            "QXResolution=300x600dpi") == expected)
        << c.filter << " model " << c.model;
}
