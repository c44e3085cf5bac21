// Blank-page skipping with filler pages and driver duplex: which pages go
// out, in which order and turned or not, told apart by their row data.
#include <gtest/gtest.h>

#include "tests/page/jobstream.h"

using namespace testsupport;
using namespace pagetest;

namespace {

// A 64 by 24 pixel, 8-bit page at the given resolution on Letter (612 by 792 points); duplex,
// tumble and copy count are the only fields the tests vary through it.
cups_page_header2_t Header(unsigned dpi, bool duplex, bool tumble = false, unsigned copies = 1) {
  cups_page_header2_t h = MakeHeader(64, 24, 8, dpi);
  h.PageSize[0] = 612;
  h.PageSize[1] = 792;
  h.Duplex = duplex ? CUPS_TRUE : CUPS_FALSE;
  h.Tumble = tumble ? CUPS_TRUE : CUPS_FALSE;
  h.NumCopies = copies;
  return h;
}

// Page n: a pattern of its own, not symmetric under a half turn.
Page Numbered(const cups_page_header2_t& h, unsigned n) {
  // A pixel is inked when (x+1)*(y+n) is a multiple of 5+n, or on row n left of x 40; for n = 1,
  // pixel (5, 0) gives 6*1, a multiple of 6. The stripe on row n makes every page's rows differ
  // and keeps a half turn from matching the plain page.
  return MakePage(h, [n](unsigned x, unsigned y) -> unsigned char {
    return ((x + 1) * (y + n) % (5 + n) == 0 || (y == n && x < 40)) ? 255 : 0;
  });
}

// The row data each page sends alone, plain and turned, in a simplex job.
struct References {
  // Entry i holds page i+1, the numbering Names uses.
  std::vector<std::string> plain, turned;
  std::string white;
};

// A run that fails or yields anything but one page records a test failure and gives "", which then
// names no page.
std::string DataOfSingle(const Page& page, const std::string& options = "") {
  RunResult r = RunFilter("rastertoselda", {page}, options);
  JobStream job = ParseJob(r.out);
  EXPECT_TRUE(job.ok && job.pages.size() == 1) << job.error;
  return job.pages.empty() ? "" : job.pages[0].data;
}

References MakeReferences(unsigned dpi, unsigned count) {
  References refs;
  cups_page_header2_t simplex = Header(dpi, false);
  for (unsigned n = 1; n <= count; ++n) {
    refs.plain.push_back(DataOfSingle(Numbered(simplex, n)));
    // The turned reference is the same page run in simplex with QXReverse=ON.
    refs.turned.push_back(DataOfSingle(Numbered(simplex, n), "QXReverse=ON"));
  }
  // White reference: skipped-page fillers and the white backs of odd pages are named by it.
  refs.white = DataOfSingle(WhitePage(simplex));
  return refs;
}

// Names the pages of a job by their references: "2t" is page 2 turned, "W" white.
std::vector<std::string> Names(const JobStream& job, const References& refs) {
  std::vector<std::string> names;
  for (const StreamPage& p : job.pages) {
    std::string name = "?";
    // Each match overwrites the name, and the white check comes last, so a page equal to the white
    // reference is named W; a page matching nothing stays "?".
    for (std::size_t i = 0; i < refs.plain.size(); ++i) {
      if (p.data == refs.plain[i]) name = std::to_string(i + 1);
      if (p.data == refs.turned[i]) name = std::to_string(i + 1) + "t";
    }
    if (p.data == refs.white) name = "W";
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> Repeat(const std::vector<std::string>& pair, int times) {
  std::vector<std::string> out;
  // Repeat({"2t", "1"}, 3) gives six names, the pair three times.
  for (int i = 0; i < times; ++i) out.insert(out.end(), pair.begin(), pair.end());
  return out;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Pages 1 to count, numbered, except the listed ones, which are white.
std::vector<Page> PagesWithWhite(const cups_page_header2_t& h, unsigned count,
                                 const std::vector<unsigned>& whitePages) {
  std::vector<Page> pages;
  for (unsigned n = 1; n <= count; ++n) {
    // Page numbers in whitePages are 1-based, like n.
    bool white = std::find(whitePages.begin(), whitePages.end(), n) != whitePages.end();
    pages.push_back(white ? WhitePage(h) : Numbered(h, n));
  }
  return pages;
}

// Runs the filter and splits its output; a failed run or stream gives ok false.
JobStream RunJob(const std::vector<Page>& pages, const std::string& options,
                 const std::string& what, const std::string& filter = "rastertoselda") {
  RunResult r = RunFilter(filter, pages, options);
  JobStream job = ParseJob(r.out);
  // A nonzero exit marks the job not ok even when its stream parsed, so callers skip comparing the
  // names of a failed run.
  if (r.exitStatus != 0) {
    ADD_FAILURE() << what << ": exit " << r.exitStatus << "\n" << r.err;
    job.ok = false;
  } else if (!job.ok) {
    ADD_FAILURE() << what << ": " << job.error;
  }
  return job;
}

}  // namespace

TEST(BlankPages, SkippedPagesAndFillerPages) {
  References refs = MakeReferences(600, 8);
  // Appended to options so each copy counts four pages, which is what puts a filler at the end of
  // a copy that lost a page.
  const std::string perCopy4 = " com.apple.print.PrintSettings.PMTotalBeginPages..n.=4";
  struct Case {
    const char* what;
    bool duplex;
    std::string options;
    std::vector<unsigned> whitePages;  // 1-based pages of the job that are white
    std::vector<std::string> expected;
  } cases[] = {
      {"simplex: a white page goes nowhere", false, "QXSkipBlank=ON", {2}, {"1", "3"}},
      {"skipping off", false, "QXSkipBlank=OFF", {2}, {"1", "W", "3"}},
      {"duplex, collate, third page of each copy white: a filler ends each copy",
       true,
       "QXSkipBlank=ON collate=true" + perCopy4,
       {3, 7},
       {"1", "2", "4", "W", "5", "6", "8", "W"}},
      {"no white page, no filler",
       true,
       "QXSkipBlank=ON collate=true" + perCopy4,
       {},
       {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"collate=false counts as absent",
       true,
       "QXSkipBlank=ON collate=false" + perCopy4,
       {3, 7},
       {"1", "2", "4", "5", "6", "8"}},
      {"simplex job: no filler",
       false,
       "QXSkipBlank=ON collate=true" + perCopy4,
       {3, 7},
       {"1", "2", "4", "5", "6", "8"}},
  };
  for (const Case& c : cases) {
    // Cases expecting more than three names run eight pages, the rest three: the simplex skip
    // cases expect two or three names, the copy cases six or eight.
    unsigned count = c.expected.size() > 3 ? 8 : 3;
    JobStream job =
        RunJob(PagesWithWhite(Header(600, c.duplex), count, c.whitePages), c.options, c.what);
    if (job.ok) {
      EXPECT_EQ(Names(job, refs), c.expected) << c.what;
    }
  }
}

TEST(DriverDuplex, SidesComeInPairsBackFirst) {
  References refs = MakeReferences(1200, 4);
  struct Case {
    const char* what;
    unsigned pages;
    bool tumble;
    unsigned copies;
    std::string options;
    std::vector<std::string> expected;
  } cases[] = {
      {"four pages, long edge", 4, false, 1, "", {"2t", "1", "4t", "3"}},
      {"QXReverse has no effect", 4, false, 1, "QXReverse=ON", {"2t", "1", "4t", "3"}},
      {"short edge: nothing turned", 4, true, 1, "", {"2", "1", "4", "3"}},
      {"three uncollated copies", 4, false, 3, "",
       Concat(Repeat({"2t", "1"}, 3), Repeat({"4t", "3"}, 3))},
      {"collated copies are not repeated", 4, false, 3, "collate=true", {"2t", "1", "4t", "3"}},
      // An odd last page is sent as the front of a sheet with a white back.
      {"odd last page", 3, false, 1, "", {"2t", "1", "W", "3"}},
      {"odd last page, three copies", 3, false, 3, "",
       Concat(Repeat({"2t", "1"}, 3), Repeat({"W", "3"}, 3))},
      {"one page", 1, true, 1, "", {"W", "1"}},
  };
  for (const Case& c : cases) {
    cups_page_header2_t h = Header(1200, true, c.tumble, c.copies);
    std::vector<Page> pages;
    for (unsigned n = 1; n <= c.pages; ++n) pages.push_back(Numbered(h, n));
    RunResult r = RunFilter("rastertoselda", pages, c.options);
    ASSERT_EQ(r.exitStatus, 0) << c.what << "\n" << r.err;
    JobStream job = ParseJob(r.out);
    ASSERT_TRUE(job.ok) << c.what << ": " << job.error;
    // Long edge: each sheet's back page is sent first, turned, then its front, so pages 1 to 4
    // give 2t, 1, 4t, 3; uncollated copies repeat each sheet's pair before the next sheet.
    EXPECT_EQ(Names(job, refs), c.expected) << c.what;
    // The two driver-duplex lines sit between the page protection and the language switch.
    EXPECT_NE(job.header.find("@PJL SET PAGEPROTECT = AUTO\n@PJL SET DXBACKSIDEFIRSTSENDMODE=ON\n"
                              "@PJL SET PCLCONPULSORYFFIGNOREMODE=ON\n@PJL ENTER LANGUAGE = PCL\n"),
              std::string::npos)
        << c.what;
    // Every page asks the printer for one copy, since the copies are repeated in the stream
    // itself.
    for (const StreamPage& p : job.pages)
      EXPECT_NE(p.commands.find("\x1b&l1X"), std::string::npos)
          << c.what << ": the filter makes the copies";
    EXPECT_EQ(job.trailer, "\x1b%-12345X@PJL\n@PJL EOJ NAME=\"job\"\n\x1b%-12345X") << c.what;
  }
}

TEST(DriverDuplex, SkippedPagesAndFillerPagesTakeTheirPlaceInThePairs) {
  References refs = MakeReferences(1200, 8);
  const std::string perCopy4 = " com.apple.print.PrintSettings.PMTotalBeginPages..n.=4";
  struct Case {
    const char* what;
    std::string options;
    unsigned pages;
    std::vector<unsigned> whitePages;
    std::vector<std::string> expected;
  } cases[] = {
      // Sides are counted by the printed pages: page 3 is the back of page 1.
      {"a skipped page", "QXSkipBlank=ON", 4, {2}, {"3t", "1", "W", "4"}},
      // Three pages printed per copy: a filler is the back of the held fourth page.
      {"a filler page ends each copy",
       "QXSkipBlank=ON collate=true" + perCopy4,
       8,
       {3, 7},
       {"2t", "1", "W", "4", "6t", "5", "W", "8"}},
  };
  for (const Case& c : cases) {
    JobStream job =
        RunJob(PagesWithWhite(Header(1200, true), c.pages, c.whitePages), c.options, c.what);
    if (job.ok) {
      EXPECT_EQ(Names(job, refs), c.expected) << c.what;
    }
  }
}

TEST(DriverDuplex, VariantAWritesTheResolutionPairOfAHeldPageAgainWhenItIsSent) {
  References refs = MakeReferences(1200, 4);
  JobStream job = RunJob(PagesWithWhite(Header(1200, true), 4, {}), "QXResolution=600dpi",
                         "variant A", "rastertoorvik");
  ASSERT_TRUE(job.ok);
  EXPECT_EQ(Names(job, refs), (std::vector<std::string>{"2t", "1", "4t", "3"}));
  const std::string pair = "\x1b&u600D\x1b*t600R";
  // Page 1 is begun with its pair and held; page 2 goes first, then page 1 as page 2.
  std::vector<std::string> commands;
  for (const StreamPage& p : job.pages) commands.push_back(p.commands);
  // The first and third stream pages carry the resolution pair twice, the second and fourth once,
  // and each is followed by the one-copy command.
  EXPECT_EQ(commands, (std::vector<std::string>{pair + pair + "\x1b&l1X", pair + "\x1b&l1X",
                                                pair + pair + "\x1b&l1X", pair + "\x1b&l1X"}));
}

TEST(DriverDuplex, OnlyAt1200DpiAcross) {
  References refs = MakeReferences(600, 4);
  // Duplex with two copies at 600 dpi: pages stay in order, no backside-first line is written, and
  // page 1 asks the printer for two copies.
  cups_page_header2_t h = Header(600, true, false, 2);
  std::vector<Page> pages;
  for (unsigned n = 1; n <= 4; ++n) pages.push_back(Numbered(h, n));
  RunResult r = RunFilter("rastertoselda", pages);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  JobStream job = ParseJob(r.out);
  ASSERT_TRUE(job.ok) << job.error;
  EXPECT_EQ(Names(job, refs), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(job.header.find("DXBACKSIDEFIRSTSENDMODE"), std::string::npos);
  EXPECT_NE(job.pages.at(0).commands.find("\x1b&l2X"), std::string::npos);
}

TEST(BlankPages, OneInkedByteAtTheVeryEndIsNotBlank) {
  for (unsigned bits : {8u, 1u}) {
    cups_page_header2_t h = Header(600, false);
    h.cupsBitsPerColor = h.cupsBitsPerPixel = bits;
    // Rows round up to whole bytes: 64 pixels at 1 bit need (64+7)/8 = 8 bytes.
    h.cupsBytesPerLine = (h.cupsWidth * bits + 7) / 8;
    Page last = MakePage(h, [&](unsigned x, unsigned y) -> unsigned char {
      // Only the last pixel of the last row is inked, so the page counts as inked only if the
      // blank test reaches the very last byte.
      return (x == h.cupsWidth - 1 && y == h.cupsHeight - 1) ? (bits == 8 ? 255 : 1) : 0;
    });
    RunResult r = RunFilter("rastertoselda", {WhitePage(h), last, WhitePage(h)}, "QXSkipBlank=ON");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    JobStream job = ParseJob(r.out);
    ASSERT_TRUE(job.ok) << job.error;
    // The white pages before and after are skipped, leaving only the inked page.
    EXPECT_EQ(job.pages.size(), 1u) << bits;
  }
}

TEST(DriverDuplex, HeldPagesKeepTheirOwnSize) {
  std::vector<Page> pages;
  for (unsigned n = 1; n <= 3; ++n) {
    cups_page_header2_t h = Header(1200, true);
    // Page n is 32+32n pixels wide and 8+16n rows tall: 64x24, 96x40 and 128x56.
    h.cupsWidth = 32 + 32 * n;
    h.cupsBytesPerLine = h.cupsWidth;
    h.cupsHeight = 8 + 16 * n;
    pages.push_back(Numbered(h, n));
  }
  RunResult r = RunFilter("rastertoselda", pages);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  JobStream job = ParseJob(r.out);
  ASSERT_TRUE(job.ok) << job.error;
  std::vector<int> rows;
  for (const StreamPage& p : job.pages) rows.push_back(p.rows());
  // Output order is 2t, 1, then the white back and page 3; the white back has page 3's 56 rows,
  // and each held page keeps its own height rather than the last header's.
  EXPECT_EQ(rows, (std::vector<int>{40, 24, 56, 56}));
}
