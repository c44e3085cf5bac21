// A multi-page 8-bit job of mixed page sizes, each page taller than one read
// strip or not, through the variant B filters: pages of only white and black
// come back bit for bit, and grey pages as the whole page halftoned at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "rasterfilter/halftone.h"
#include "rasterfilter/halftone_matrices.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;

namespace {

struct Sheet {
  unsigned width, height;
  bool grey;
};

unsigned char Value(const Sheet& s, unsigned x, unsigned y) {
  unsigned v = (x + 3) * 2654435761u ^ (y + s.width) * 2246822519u;
  v ^= v >> 15;
  if (s.grey) return static_cast<unsigned char>(v >> 8);
  return (v >> 9) % 3 == 0 ? 255 : 0;
}

Page MakeSheet(const Sheet& s) {
  cups_page_header2_t h = MakeHeader(s.width, s.height, 8, 600);
  h.PageSize[0] = 612;  // Letter: no left margin command
  h.PageSize[1] = 792;
  return MakePage(h, [&s](unsigned x, unsigned y) { return Value(s, x, y); });
}

// A job with the matrix the filters choose for the test PPD without options.
const RasterJob& DefaultMatrixJob() {
  static RasterJob job;
  if (!job.pMatrixRow) SetHalftoneMatrix(nullptr, &job, nullptr);
  return job;
}

// The page's rows of (width + 7) / 8 bytes as it should print.
std::vector<uint8_t> Expected(const Sheet& s) {
  const std::size_t used = (s.width + 7) / 8;
  std::vector<uint8_t> rows(used * s.height, 0);
  if (!s.grey) {
    for (unsigned y = 0; y < s.height; ++y)
      for (unsigned x = 0; x < s.width; ++x)
        if (Value(s, x, y) == 255) rows[y * used + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return rows;
  }
  std::vector<unsigned char> band(static_cast<std::size_t>(s.width) * s.height + 1);
  for (unsigned y = 0; y < s.height; ++y)
    for (unsigned x = 0; x < s.width; ++x) band[y * s.width + x] = Value(s, x, y);
  EXPECT_EQ(HalftonePixMap(&DefaultMatrixJob(), s.height, band.data(), s.width), 0);
  const std::size_t stride = (used + 3) / 4 * 4;
  for (unsigned y = 0; y < s.height; ++y)
    std::copy_n(band.begin() + y * stride, used, rows.begin() + y * used);
  return rows;
}

RunResult RunFilter(const char* filter, const char* options, const std::string& input,
                    const std::string& root) {
  RunOptions run;
  run.program = BinPath(filter);
  run.args = FilterArgs(options);
  run.input = input;
  run.env["PPD"] = FixturePath("gray.ppd");
  run.env["TARSEL_ROOT"] = root;  // no halftone LUT files
  return RunProgram(run);
}

jobdecode::Job Decode(const std::string& out) {
  return jobdecode::DecodeJob(std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

}  // namespace

TEST(ReadAhead, MixedPagesComeBackAsTheWholePageHalftonedAtOnce) {
  // The filters' choice for this PPD without options, installed here too.
  RasterJob job;
  ASSERT_EQ(SetHalftoneMatrix(nullptr, &job, nullptr), 0);
  ASSERT_EQ(job.pMatrixRow, matrix600_Graphics.data());
  // Heights around the 48-row strips and the 32-row matrix period; widths
  // with and without a partial word or byte; smaller pages between larger.
  const std::vector<Sheet> sheets = {
      {1000, 230, true}, {203, 45, false}, {1500, 260, false}, {37, 7, true},
      {1601, 333, true}, {640, 100, true}, {999, 101, false},
  };
  std::vector<Page> pages;
  for (const Sheet& s : sheets) pages.push_back(MakeSheet(s));
  const std::string input = WriteRaster(pages);
  const std::string root = TempDir();

  // Skipping blank pages keeps each page's 8-bit image: those pages are
  // halftoned whole as they are sent.
  for (const char* filter : {"rastertoselda", "rastertoteklo"}) {
    for (const char* options : {"", "QXSkipBlank=ON"}) {
      const std::string what = std::string(filter) + " " + options;
      RunResult r = RunFilter(filter, options, input, root);
      ASSERT_EQ(r.exitStatus, 0) << what << r.err;
      jobdecode::Job job = Decode(r.out);
      ASSERT_EQ(job.pages.size(), sheets.size()) << what;
      for (std::size_t i = 0; i < sheets.size(); ++i) {
        const Sheet& s = sheets[i];
        const jobdecode::Page& p = job.pages[i];
        const long used = (s.width + 7) / 8;
        ASSERT_EQ(p.rows, static_cast<long>(s.height)) << what << " page " << i + 1;
        ASSERT_GE(p.widthBytes, used) << what << " page " << i + 1;
        std::vector<uint8_t> rows;
        long padding = 0;
        for (long y = 0; y < p.rows; ++y) {
          auto row = p.bits.begin() + y * p.widthBytes;
          rows.insert(rows.end(), row, row + used);
          padding += std::count(row + used, row + p.widthBytes, 0) - (p.widthBytes - used);
        }
        EXPECT_EQ(padding, 0) << what << " page " << i + 1 << ": the padding is white";
        EXPECT_TRUE(rows == Expected(s)) << what << " page " << i + 1;
      }
    }
  }
}

TEST(ReadAhead, ARasterEndingInsideAPageFailsThatPageAndEndsTheJob) {
  // The last page spans several strips; the stream ends in its fourth, just
  // before its last byte, or right after its header.
  const Sheet last{1601, 333, true};
  const std::string whole = WriteRaster({MakeSheet({640, 100, true}), MakeSheet(last)});
  const std::size_t pixels = static_cast<std::size_t>(last.width) * last.height;
  const std::string root = TempDir();
  auto output = [&](std::size_t cut) {
    RunResult r = RunFilter("rastertoselda", "", whole.substr(0, whole.size() - cut), root);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: Page 2 is incomplete"), std::string::npos) << r.err;
    return r.out;
  };
  // The job header holds the time; the pages follow the language switch.
  auto pages = [](const std::string& out) { return out.substr(out.find("ENTER LANGUAGE")); };
  const std::string atHeader = output(pixels);
  jobdecode::Job job = Decode(atHeader);
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(job.pages[0].rows, 100);
  // The job still ends with its trailer.
  EXPECT_NE(atHeader.find("@PJL EOJ"), std::string::npos);
  EXPECT_EQ(pages(output(pixels - 150 * last.width)), pages(atHeader));
  EXPECT_EQ(pages(output(1)), pages(atHeader));
}
