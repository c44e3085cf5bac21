// Settings lookup, paper table and margins.
#include "rasterfilter/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rasterfilter/job.h"
#include "rasterfilter/variant.h"
#include "tests/support/program.h"

// Built against the full and the five-row paper table; the suites are named apart.
#if TARSEL_VARIANT == 2
#define SUITE(name) name
#else
// The five-row build adds a suffix to each suite name, so its results stay apart from the full
// table's.
#define SUITE(name) name##FiveRowTable
#endif

namespace {

// Makes PpdPtr call ppdClose when it goes out of scope.
struct PpdCloser {
  void operator()(ppd_file_t* p) const { ppdClose(p); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

// Adds the PPD header and a Gray DefaultColorSpace in front of the body; the pointer is null if
// the file does not open, which callers check.
PpdPtr OpenPpd(const std::string& body) {
  std::string path =
      testsupport::TempFile("*PPD-Adobe: \"4.3\"\n*DefaultColorSpace: Gray\n" + body, ".ppd");
  return PpdPtr(ppdOpenFile(path.c_str()));
}

// The five sizes are listed out of order, and A4 and A5 have fractional dimensions, to test the
// sort and how it rounds; QXReverse defaults to ON.
const char* kSizes =
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: Letter\n"
    "*PageSize Legal: \"\"\n*PageSize A4: \"\"\n*PageSize Letter: \"\"\n*PageSize A5: \"\"\n"
    "*PageSize Executive: \"\"\n"
    "*CloseUI: *PageSize\n"
    "*PaperDimension Legal: \"612 1008\"\n*PaperDimension A4: \"595.3 841.9\"\n"
    "*PaperDimension Letter: \"612 792\"\n*PaperDimension A5: \"419.5 595.3\"\n"
    "*PaperDimension Executive: \"522 756\"\n"
    "*ImageableArea Legal: \"0 0 612 1008\"\n*ImageableArea A4: \"0 0 595 842\"\n"
    "*ImageableArea Letter: \"0 0 612 792\"\n*ImageableArea A5: \"0 0 419 595\"\n"
    "*ImageableArea Executive: \"0 0 522 756\"\n"
    "*OpenUI *QXReverse: PickOne\n*DefaultQXReverse: ON\n*QXReverse ON: \"\"\n*QXReverse OFF: "
    "\"\"\n"
    "*CloseUI: *QXReverse\n";

// SetThisPPD is called again after each ParseOptions, so GetOption sees the new job options ahead
// of the PPD default.
TEST(SUITE(Options), JobOptionWinsOverPpdDefault) {
  PpdPtr ppd = OpenPpd(kSizes);
  ASSERT_TRUE(ppd);
  RasterJob job;
  ParseOptions(&job, "");
  SetThisPPD(&job, ppd.get());
  EXPECT_STREQ(GetOption(&job, "QXReverse"), "ON");
  EXPECT_EQ(GetOption(&job, "NoSuchOption"), nullptr);
  EXPECT_EQ(GetOption(&job, nullptr), nullptr);
  ParseOptions(&job, "QXReverse=OFF ManualFeed=False collate=true");
  SetThisPPD(&job, ppd.get());
  EXPECT_STREQ(GetOption(&job, "QXReverse"), "OFF");
  // OptionIsSet treats "False" as not set and "true" as set.
  EXPECT_FALSE(OptionIsSet(&job, "ManualFeed"));
  EXPECT_TRUE(OptionIsSet(&job, "collate"));
  FreeOptions(&job);
}

// Widths come out truncated: A5's 419.5 becomes 419 and A4's length 841.9 becomes 841; an entry
// with an empty name ends the array.
TEST(SUITE(PaperTable), SortsByWidthThenLengthAndPicksSmallestHoldingPaper) {
  PpdPtr ppd = OpenPpd(kSizes);
  ASSERT_TRUE(ppd);
  RasterJob job;
  sortPaperResult(&job, ppd.get());
  const char* order[] = {"A5", "Executive", "A4", "Letter", "Legal", ""};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(job.paperArray[i].name, order[i]) << i;
  EXPECT_EQ(job.paperArray[0].width, 419);
  EXPECT_EQ(job.paperArray[2].length, 841);

  // Names come back in upper case; 600x1000 gets LEGAL with excess 612 - 600 = 12, and 700 wide is
  // wider than every paper, so USERDEF gets (612 - 700) * 5 = -440.
  struct {
    int16_t length, width;
    const char* name;
    int16_t excess;
  } cases[] = {
      {792, 612, "LETTER", 0},
      {841, 595, "A4", 0},
      {1000, 600, "LEGAL", 12},
      // The five-row table knows neither: the next larger known paper holds them.
      {595, 419, kFullPaperTable ? "A5" : "A4", kFullPaperTable ? 0 : 595 - 419},
      {756, 522, kFullPaperTable ? "EXECUTIVE" : "A4", kFullPaperTable ? 0 : 595 - 522},
      {800, 700, "USERDEF", (612 - 700) * 5},
  };
  for (auto c : cases) {
    const char* name = nullptr;
    // The excess starts at -1 so that a call which leaves it unset shows up.
    int16_t excess = -1;
    checkSendCUPSPaper(&job, &name, c.length, c.width, &excess);
    EXPECT_STREQ(name, c.name) << c.width << "x" << c.length;
    EXPECT_EQ(excess, c.excess) << c.width << "x" << c.length;
  }
}

// margins[0] and margins[1] are always equal and margins[2] is 0; at 600 dpi a left margin of 0
// with no excess gives -10, so a fixed printer offset is subtracted, and the result grows with
// resolution and with excess.
TEST(SUITE(Margins), PointsToBytesAfterThePrinterOffset) {
  struct {
    uint16_t left;
    int16_t excess;
    int16_t res;
    int16_t margin;
  } cases[] = {
      {12, 0, 600, 3},  {0, 0, 600, -10}, {12, 0, 300, 2},
      {12, 0, 1200, 5}, {0, 34, 600, 8},  {12, 0, 150, 1},
  };
  for (auto c : cases) {
    RasterJob job;
    job.leftMargin = c.left;
    job.resolution = c.res;
    GetMargins(&job, c.excess);
    EXPECT_EQ(job.margins[0], c.margin) << c.left << " " << c.excess << " " << c.res;
    EXPECT_EQ(job.margins[1], c.margin);
    EXPECT_EQ(job.margins[2], 0);
  }
}

}  // namespace
