// A fax sent from the multifunction model's queue: lp with the fax output
// and a number renders the PDF at the fax resolution, the raster filter
// writes a fax stream, and the simulated printer receives it. netpbm's
// g3topbm, a standard G3 decoder, must read every page, and each page must
// show the document's page where poppler's rendering has ink.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/pages.h"
#include "tests/e2e/scheduler.h"
#include "tests/support/program.h"

using namespace testsupport;

namespace {

const std::string kDocument = std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/e2e/document.pdf";

// The G3 data of each page: "\x1bPUTDATA[" length "," data "]\n".
std::vector<std::string> FaxPages(const std::string& stream, std::string* error) {
  std::vector<std::string> pages;
  const std::string mark = "\x1bPUTDATA[";
  for (std::size_t at = stream.find(mark); at != std::string::npos; at = stream.find(mark, at)) {
    at += mark.size();
    std::size_t comma = stream.find(',', at);
    if (comma == std::string::npos) break;
    const std::size_t length = std::stoul(stream.substr(at, comma - at));
    if (comma + 1 + length + 2 > stream.size() || stream.compare(comma + 1 + length, 2, "]\n")) {
      *error = "page " + std::to_string(pages.size() + 1) + ": data not closed by \"]\\n\"";
      return {};
    }
    pages.push_back(stream.substr(comma + 1, length));
    at = comma + 1 + length + 2;
  }
  return pages;
}

}  // namespace

TEST(Fax, FaxJobReachesThePrinterAsG3PagesAStandardDecoderReads) {
  if (std::string missing = e2e::MissingPrerequisite(
          {"/usr/lib/cups/filter/gstoraster", "/usr/bin/g3topbm", "/usr/bin/pdftoppm"});
      !missing.empty())
    GTEST_SKIP() << missing;

  const std::string dir = e2e::TestDir();
  e2e::Package package;
  ASSERT_TRUE(e2e::InstallPackage(dir + "/install", &package));
  e2e::Scheduler cupsd(dir + "/cups");
  cupsd.UsePackage(package);
  ASSERT_TRUE(cupsd.Start());
  const std::string out = e2e::WritableByLp(dir + "/out");
  const std::string scenario = dir + "/printer.scn";
  std::ofstream(scenario) << "bidi 0\n";
  ASSERT_EQ(cupsd.AddQueue("mfp", e2e::SimUri(scenario, out, "fax"),
                           package.Ppd("tarsel-selda-5200mfp.ppd")),
            "");

  std::string error;
  const int job = cupsd.Submit(
      "mfp",
      {"-U", "alice", "-t", "Fax to the office", "-o", "media=A5", "-o", "QXOutput=Facsimile", "-o",
       "com.tarsel.print.PrintSettings.outputmenu=Facsimile", "-o",
       "com.tarsel.print.PrintSettings.faxnum=5551234", kDocument},
      &error);
  ASSERT_GT(job, 0) << error;
  e2e::JobState state = cupsd.WaitForJob(job, 90);
  ASSERT_EQ(state.state, IPP_JSTATE_COMPLETED) << state.message << "\n"
                                               << cupsd.LogExcerpt() << ReadFile(out + "/fax.log");

  const std::string stream = ReadFile(out + "/fax.prn");
  EXPECT_TRUE(stream.starts_with("\x1b%-12345X@PJL\n@PJL ENTER LANGUAGE=FCL\n"))
      << stream.substr(0, 64);
  EXPECT_NE(stream.find("\x1bRESOLUTION[FINE]\n\x1b"
                        "DIALNUM[5551234]\n\x1bSENDFAX[]\n"),
            std::string::npos);
  EXPECT_TRUE(stream.ends_with("]\n\x1b%-12345X"));
  // No status exchange for a fax: nothing but the fax stream reached the
  // printer.
  EXPECT_EQ(stream.find("@PJL USTATUS"), std::string::npos);

  const std::vector<std::string> pages = FaxPages(stream, &error);
  ASSERT_EQ(pages.size(), 4u) << error;
  const std::vector<e2e::Image> reference = e2e::RenderPdf(kDocument, 40, &error);
  ASSERT_EQ(reference.size(), 4u) << error;

  // The raster is the imageable area of the A5 sheet (12 points in from
  // each edge): 396 x 571 points, 1100 x 1586 pixels at 200 dpi, 138 bytes a
  // row, centred on the 216-byte fax line. The fax rows are the raster's.
  constexpr int kContentWidth = 1100, kContentRows = 1586, kLeft = (216 - 138) / 2 * 8;
  constexpr int kSheetWidth = 1167, kSheetRows = 1653, kEdge = 33;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("fax page " + std::to_string(i + 1));
    RunOptions run;
    run.program = "/usr/bin/g3topbm";
    run.input = pages[i];
    run.channels = false;
    RunResult decoded = RunProgram(run);
    ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "") << "the decoder found faults";
    e2e::Image image;
    ASSERT_TRUE(e2e::ReadPnm(decoded.out, &image));
    EXPECT_EQ(image.width, 1728);
    ASSERT_EQ(image.height, kContentRows);
    e2e::Image sheet;
    sheet.width = kSheetWidth;
    sheet.height = kSheetRows;
    sheet.darkness.assign(static_cast<std::size_t>(kSheetWidth) * kSheetRows, 0);
    double outside = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const double v = image.darkness[static_cast<std::size_t>(y) * image.width + x];
        if (x >= kLeft && x < kLeft + kContentWidth) {
          sheet.darkness[static_cast<std::size_t>(y + kEdge) * kSheetWidth + kEdge + x - kLeft] = v;
        } else {
          outside += v;
        }
      }
    }
    EXPECT_EQ(outside, 0) << "ink outside the page's columns";
    EXPECT_EQ(e2e::CompareInk(e2e::Cells(sheet, 23, 33), e2e::Cells(reference[i], 23, 33)), "");
  }
}
