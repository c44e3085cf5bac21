// Page commands and band transmission, run through the raster filters the
// way CUPS runs them.
#include <gtest/gtest.h>

#include <regex>

#include "tests/page/jobstream.h"

using namespace testsupport;
using namespace pagetest;

namespace {

// A Letter page (no left margin command) of width x height pixels.
cups_page_header2_t LetterHeader(unsigned width, unsigned height, unsigned bits = 8,
                                 unsigned dpi = 600) {
  cups_page_header2_t h = MakeHeader(width, height, bits, dpi);
  // 612 x 792 points is Letter; the pixel size stays as given, so the raster and the paper size
  // are set independently.
  h.PageSize[0] = 612;
  h.PageSize[1] = 792;
  return h;
}

Page Ink(const cups_page_header2_t& h) {
  return MakePage(h, [&](unsigned x, unsigned y) -> unsigned char {
    // Deterministic diagonal stripes, plus every fifth row from a third of the width onward. The
    // value is 255 at 8 bits and 1 at 1 bit, so one pattern serves both depths.
    bool on = (x * 7 + y * 3) % 11 < 4 || (y % 5 == 0 && x > h.cupsWidth / 3);
    return on ? (h.cupsBitsPerColor == 8 ? 255 : 1) : 0;
  });
}

std::string Escape(const std::string& text) {
  // Matches every regex metacharacter; "$&" in the replacement puts a backslash before the matched
  // character, so "a.b" becomes "a\.b".
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

TEST(PageJob, WholeOnePageJobIsExact) {
  // Rows: half black twice, white, one black byte, four white.
  cups_page_header2_t h = LetterHeader(64, 8);
  Page page = MakePage(h, [](unsigned x, unsigned y) -> unsigned char {
    if (y <= 1) return x < 32 ? 255 : 0;
    if (y == 3) return (x >= 8 && x < 16) ? 255 : 0;
    return 0;
  });
  RunResult r = RunFilter("rastertoselda", {page});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The length 14 must be given because the records contain zero bytes. The block header
  // "16w\0\x08" counts the zero byte, the count byte of 8 rows and these 14 bytes.
  const std::string records(
      "\x02\x82\xff\x82\x00"
      "\x00"
      "\xff"
      "\x01\x08\xff"
      "\xff\xff\xff\xff",
      14);
  // One regex for the whole output. The literal parts are escaped and only the two time lines are
  // patterns, so regex_match fails on any other byte that differs.
  std::string expected =
      Escape(
          "\x1b%-12345X@PJL\n@PJL SET HOLD=OFF\n@PJL SET JOBNAME=\"job\"\n@PJL SET "
          "USERNAME=\"alice\"\n"
          "@PJL JOB NAME=\"job\"\n@PJL PRINTLOG ITEM = 1,PRINTER\n") +
      R"(@PJL PRINTLOG ITEM = 2,[A-Za-z]+,\d{1,2} [A-Za-z]+ \d{4} \d{1,2}:\d{1,2}:\d{1,2}\n)" +
      Escape(
          "@PJL PRINTLOG ITEM = 3,alice\n@PJL PRINTLOG ITEM = 4,Macintosh\n"
          "@PJL SET STRINGCODESET=HPROMAN8\n@PJL SET LOGINUSER=\"alice\"\n"
          "@PJL SET RESOLUTION = 600\n@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=OFF\n"
          "@PJL SET TRANSFERLEVELUP=ON\n@PJL TRANSFERLEVEL=0\n@PJL SET MEDIATYPE=REGULAR\n"
          "@PJL DEFAULT AUTOSLEEP = ON\n@PJL DEFAULT TIMEOUTSLEEP = 1\n"
          "@PJL SET AUTOSLEEP = ON\n@PJL SET TIMEOUTSLEEP = 1\n") +
      R"(@PJL SET JOBTIME = "\d{14}"\n)" +
      Escape(
          "@PJL SET ORIENTATION = PORTRAIT\n@PJL SET PAPER = LETTER\n@PJL SET PAGEPROTECT = AUTO\n"
          "@PJL ENTER LANGUAGE = PCL\n\x1b"
          "E\x1b&l0S"
          "\x1b&l1h1001H\x1b&l1X\x1b*b1030m" +
          std::string("16w\0\x08", 5) + records + "\f" +
          "\x1b%-12345X@PJL\n@PJL EOJ NAME=\"job\"\n\x1b%-12345X");
  EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
}

TEST(PageCommands, SourceAndCopiesByPageAndSetting) {
  struct Case {
    const char* options;
    int copies;
    std::vector<std::string> sources;  // page commands before the copies command, pages 1 to 3
  } cases[] = {
      {"AP_FIRSTPAGE_InputSlot=Tray2 QXInputSlot=Tray1", 1, {"\x1b&l5h1001H", "\x1b&l1h1001H", ""}},
      {"QXInputSlot=MPTray", 1, {"\x1b&l4h1001H", "", ""}},
      {"QXInputSlot=Tray3", 1, {"\x1b&l8h1001H", "", ""}},
      {"QXInputSlot=Nowhere", 1, {"\x1b&l7H", "", ""}},
      {"ManualFeed=true QXInputSlot=Tray2", 1, {"\x1b&l2H", "", ""}},
      {"ManualFeed=yes", 1, {"\x1b&l2H", "", ""}},
      // A false presence option counts as absent.
      {"ManualFeed=false QXInputSlot=Tray2", 1, {"\x1b&l5h1001H", "", ""}},
      {"AP_FIRSTPAGE_ManualFeed=true QXInputSlot=Tray2", 1, {"\x1b&l2H", "\x1b&l5h1001H", ""}},
      {"AP_FIRSTPAGE_ManualFeed=false QXInputSlot=Tray2", 1, {"\x1b&l5h1001H", "", ""}},
      {"AP_FIRSTPAGE_ManualFeed=Off ManualFeed=0", 1, {"\x1b&l1h1001H", "", ""}},
      {"", 3, {"\x1b&l1h1001H", "", ""}},
  };
  for (const char* filter : {"rastertoselda", "rastertoteklo", "rastertoorvik"}) {
    for (const Case& c : cases) {
      cups_page_header2_t h = LetterHeader(32, 4);
      // Copies come from the raster header, and each page must end its commands with
      // "\x1b&l<copies>X".
      h.NumCopies = static_cast<unsigned>(c.copies);
      Page page = Ink(h);
      RunResult r = RunFilter(filter, {page, page, page}, c.options);
      ASSERT_EQ(r.exitStatus, 0) << filter << " " << c.options << "\n" << r.err;
      JobStream job = ParseJob(r.out);
      ASSERT_TRUE(job.ok) << job.error;
      ASSERT_EQ(job.pages.size(), 3u);
      std::string copies = "\x1b&l" + std::to_string(c.copies) + "X";
      for (int i = 0; i < 3; ++i) {
        std::string commands = job.pages[i].commands;
        // Variant A sends its resolution pair first.
        if (std::string(filter) == "rastertoorvik") {
          // rfind(x, 0) == 0 is a starts-with test. The erase then removes that 14-byte pair so
          // the rest compares like the other filters.
          ASSERT_EQ(commands.rfind("\x1b&u600D\x1b*t600R", 0), 0u) << filter << " " << c.options;
          commands.erase(0, 14);
        }
        EXPECT_EQ(commands, c.sources[i] + copies)
            << filter << " " << c.options << " page " << i + 1;
      }
    }
  }
}

TEST(PageBand, RowsGoInBlocksOf128RecordsAnd64RowsAt150Dpi) {
  for (unsigned dpi : {600u, 150u}) {
    cups_page_header2_t h = LetterHeader(64, 300, 8, dpi);
    RunResult r = RunFilter("rastertoselda", {WhitePage(h), Ink(h)});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    JobStream job = ParseJob(r.out);
    ASSERT_TRUE(job.ok) << job.error;
    ASSERT_EQ(job.pages.size(), 2u);
    // 300 rows in blocks of at most 128 records: at 600 dpi this is 128+128+44. At 150 dpi each
    // row takes two records, making 600 = 128*4+88, so a full block is 64 rows.
    std::vector<int> expected =
        dpi == 150 ? std::vector<int>{128, 128, 128, 128, 88} : std::vector<int>{128, 128, 44};
    EXPECT_EQ(job.pages[0].blocks, expected) << dpi;
    EXPECT_EQ(job.pages[1].blocks, expected) << dpi;
    // A white row is one record 0xFF; at 150 dpi each row is repeated by a record 0x00.
    std::string white = dpi == 150 ? std::string("\xff\x00", 2) : std::string("\xff");
    // Length 130 covers the zero byte, the count byte 0x80 (128 records) and the 128 records.
    std::string head("130w\0\x80", 6);
    EXPECT_EQ(job.pages[0].data.substr(0, head.size() + 2 * white.size()), head + white + white);
  }
}

TEST(PageBand, ARepeatedRowIsSentWholeAgainAtTheStartOfEachBlock) {
  cups_page_header2_t h = LetterHeader(64, 130);
  Page page =
      MakePage(h, [](unsigned x, unsigned) -> unsigned char { return x % 5 == 1 ? 255 : 0; });
  RunResult r = RunFilter("rastertoselda", {page});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  JobStream job = ParseJob(r.out);
  ASSERT_TRUE(job.ok) << job.error;
  ASSERT_EQ(job.pages.size(), 1u);
  // 130 equal rows split into a full block of 128 and a block of 2.
  ASSERT_EQ(job.pages[0].blocks, (std::vector<int>{128, 2}));
  // Each block: its length, "w", a zero byte, the record count, the records.
  const std::string& data = job.pages[0].data;
  std::size_t w1 = data.find('w');
  // The second block starts one byte past the 'w' plus the stated length, the same rule ParseJob
  // follows.
  std::size_t second = w1 + 1 + std::stoul(data.substr(0, w1));
  std::size_t w2 = data.find('w', second);
  // Offset w + 3 skips 'w', the zero byte and the count byte, leaving only records.
  std::string first = data.substr(w1 + 3, second - w1 - 3);
  std::string last = data.substr(w2 + 3);
  // The whole row, then the record 0x00 for every equal row of the block.
  ASSERT_GT(last.size(), 2u);
  // The last block holds two records, so its whole-row record is everything but the final repeat
  // byte.
  std::string row = last.substr(0, last.size() - 1);
  EXPECT_EQ(last, row + std::string(1, '\0'));
  // The first block must start with the same whole row. A block therefore never opens with a
  // repeat of a row from the block before.
  EXPECT_EQ(first, row + std::string(127, '\0'));
}

TEST(PageBand, ReverseTurnsThePageExactly) {
  // A turned page sends the same rows as the page turned beforehand, for
  // 8-bit pages and bit by bit for 1-bit pages of odd widths.
  for (unsigned bits : {8u, 1u}) {
    for (unsigned width : {64u, 61u, 100u}) {
      // 8-bit pages run only at widths divisible by 4 (64 and 100); 1-bit pages also try width 61,
      // whose last byte is partly filled.
      if (bits == 8 && width % 4) continue;
      cups_page_header2_t h = LetterHeader(width, 37, bits);
      Page page = MakePage(h, [&](unsigned x, unsigned y) -> unsigned char {
        // The corner block and the last column make the page differ from its turned copy, which
        // the final check relies on.
        bool on = (x < 3 && y < 20) || (x * x + 3 * y) % 13 == 1 || x == width - 1;
        return on ? (bits == 8 ? 255 : 1) : 0;
      });
      for (const char* filter : {"rastertoselda", "rastertoorvik"}) {
        RunResult turned = RunFilter(filter, {page}, "QXReverse=ON");
        RunResult reference = RunFilter(filter, {Turned(page)});
        ASSERT_EQ(turned.exitStatus, 0) << turned.err;
        JobStream a = ParseJob(turned.out);
        JobStream b = ParseJob(reference.out);
        ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
        ASSERT_EQ(a.pages.size(), 1u);
        EXPECT_EQ(a.pages[0].data, b.pages[0].data)
            << filter << " bits " << bits << " width " << width;
        RunResult plain = RunFilter(filter, {page});
        // Without reversal the data must differ, so the equality above cannot pass merely because
        // reversal was ignored.
        EXPECT_NE(ParseJob(plain.out).pages.at(0).data, a.pages[0].data);
      }
    }
  }
}

TEST(PageBand, MixedPageSizesKeepTheirOwnGeometry) {
  struct Size {
    unsigned width, height, pointsWide, pointsLong;
  } sizes[] = {{850, 1100, 612, 792}, {584, 826, 420, 595}, {850, 1400, 612, 1008}};
  std::vector<Page> pages;
  for (const Size& s : sizes) {
    cups_page_header2_t h = MakeHeader(s.width, s.height);
    h.PageSize[0] = s.pointsWide;
    h.PageSize[1] = s.pointsLong;
    pages.push_back(Ink(h));
  }
  for (const char* filter : {"rastertoselda", "rastertoorvik"}) {
    for (const char* options : {"", "QXResolution=300x600dpi"}) {
      RunResult r = RunFilter(filter, pages, options, GrayPpd(8));
      ASSERT_EQ(r.exitStatus, 0) << filter << " " << options << "\n" << r.err;
      JobStream job = ParseJob(r.out);
      ASSERT_TRUE(job.ok) << job.error;
      ASSERT_EQ(job.pages.size(), 3u);
      for (int i = 0; i < 3; ++i) {
        // Expanded pages have twice the rows.
        int factor = std::string(options).empty() ? 1 : 2;
        // The variant-A filter may send a page unexpanded under the 300 pair. That page then keeps
        // its own height.
        if (std::string(filter) == "rastertoorvik" &&
            job.pages[i].commands.find("\x1b&u300D") != std::string::npos)
          factor = 1;
        EXPECT_EQ(job.pages[i].rows(), factor * static_cast<int>(sizes[i].height))
            << filter << " " << options << " page " << i;
      }
    }
  }
}

TEST(PageBand, PagesThatCannotBePrintedAreRefusedBeforeTheirOutput) {
  struct Case {
    const char* what;
    unsigned colorSpace, bits;
  } cases[] = {{"white colour space", CUPS_CSPACE_W, 8},
               {"RGB", CUPS_CSPACE_RGB, 8},
               {"16 bits", CUPS_CSPACE_K, 16},
               {"2 bits", CUPS_CSPACE_K, 2}};
  for (const Case& c : cases) {
    cups_page_header2_t good = LetterHeader(32, 4);
    cups_page_header2_t bad = good;
    bad.cupsColorSpace = static_cast<cups_cspace_t>(c.colorSpace);
    // Only the second page is bad. The first page must still be written in full and the job must
    // close with its trailer.
    bad.cupsBitsPerColor = bad.cupsBitsPerPixel = c.bits;
    // Bytes per line follow the depth: 32 pixels at 16 bits is 64 bytes, at 2 bits 8 bytes.
    bad.cupsBytesPerLine = (32 * c.bits + 7) / 8;
    Page badPage{bad, std::vector<unsigned char>(bad.cupsBytesPerLine * 4, 0)};
    RunResult r = RunFilter("rastertoselda", {Ink(good), badPage});
    // The filter exits with 1, yet ParseJob must still find well-formed framing with one page and
    // the normal end-of-job trailer.
    EXPECT_EQ(r.exitStatus, 1) << c.what;
    JobStream job = ParseJob(r.out);
    ASSERT_TRUE(job.ok) << c.what << ": " << job.error;
    EXPECT_EQ(job.pages.size(), 1u) << c.what;
    EXPECT_EQ(job.trailer, "\x1b%-12345X@PJL\n@PJL EOJ NAME=\"job\"\n\x1b%-12345X") << c.what;
    EXPECT_NE(r.err.find("ERROR: Unsupported"), std::string::npos) << c.what << "\n" << r.err;
  }
}

TEST(PageBand, VariantAKeepsTheExpansionOnlyForSmallPages) {
  // 300 dpi Letter; noise makes the expanded page far larger than 819200
  // bytes, a white page far smaller.
  cups_page_header2_t h = MakeHeader(2550, 3300, 8, 300);
  h.PageSize[0] = 612;
  h.PageSize[1] = 792;
  Page noisy = MakePage(h, [](unsigned x, unsigned y) -> unsigned char {
    // A hash-like bit per pixel, about half of them set, so the page compresses poorly.
    unsigned v = x * 2654435761u ^ y * 40503u;
    v ^= v >> 13;
    return (v * 2246822519u >> 28) & 1 ? 255 : 0;
  });
  Page white = WhitePage(h);
  RunResult r =
      RunFilter("rastertoorvik", {white, noisy, white}, "QXResolution=300x600dpi", GrayPpd(8));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  JobStream job = ParseJob(r.out);
  ASSERT_TRUE(job.ok) << job.error;
  ASSERT_EQ(job.pages.size(), 3u);
  EXPECT_EQ(job.pages[0].commands.substr(0, 14), "\x1b&u600D\x1b*t600R");
  // 6600 = 2 * 3300: the white pages are expanded.
  EXPECT_EQ(job.pages[0].rows(), 6600);
  EXPECT_EQ(job.pages[1].commands.substr(0, 14), "\x1b&u300D\x1b*t300R");
  EXPECT_EQ(job.pages[1].rows(), 3300);
  // Even unexpanded, the noisy page is large: the trial did see a big page.
  EXPECT_GT(job.pages[1].data.size(), 819200u / 4);
  EXPECT_EQ(job.pages[2].commands.substr(0, 14), "\x1b&u600D\x1b*t600R");
  EXPECT_EQ(job.pages[2].rows(), 6600);
  // Without model 8 there is no expansion and no trial: the page goes as read, under the 600 pair.
  RunResult other = RunFilter("rastertoorvik", {white}, "QXResolution=300x600dpi", GrayPpd(9));
  JobStream plain = ParseJob(other.out);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.pages.at(0).commands.substr(0, 14), "\x1b&u600D\x1b*t600R");
  // 3300 rows equals the raster height, so the page was sent unchanged.
  EXPECT_EQ(plain.pages.at(0).rows(), 3300);
}

TEST(PageCommands, VariantAResolutionPairBySetting) {
  const std::string pair300 = "\x1b&u300D\x1b*t300R", pair600 = "\x1b&u600D\x1b*t600R",
                    pair1200 = "\x1b&u1200D\x1b*t1200R";
  const std::string noOption = FixturePath("jobheader/plain.ppd");
  struct Case {
    const char* what;
    std::string ppd;
    const char* options;
    unsigned bits;
    // pair is empty where no page command may carry a resolution pair; rowFactor multiplies the 16
    // rows of each test page.
    std::string pair;  // what the page commands start with
    int rowFactor;
  } cases[] = {
      {"no resolution option", noOption, "", 8, "", 1},
      {"300dpi", GrayPpd(9), "QXResolution=300dpi", 8, pair300, 1},
      {"600dpi", GrayPpd(9), "QXResolution=600dpi", 8, pair600, 1},
      {"2400x600dpi", GrayPpd(9), "QXResolution=2400x600dpi", 8, pair1200, 1},
      {"any other value", GrayPpd(9), "QXResolution=1200dpi", 8, pair600, 1},
      // Only model 8 expands; the others are told 600 and sent as read.
      {"300x600dpi, model 9", GrayPpd(9), "QXResolution=300x600dpi", 8, pair600, 1},
      {"300x600dpi, model 8", GrayPpd(8), "QXResolution=300x600dpi", 8, pair600, 2},
      // A 1-bit page is never expanded, so it is sent at 300.
      {"300x600dpi, model 8, 1-bit page", GrayPpd(8), "QXResolution=300x600dpi", 1, pair300, 1},
  };
  // ESC is a literal byte in the pattern; the star is escaped because it is a regex metacharacter.
  static const std::regex anyPair("\x1b&u\\d+D\x1b\\*t\\d+R");
  for (const Case& c : cases) {
    cups_page_header2_t h = LetterHeader(64, 16, c.bits, 300);
    for (const char* filter : {"rastertoorvik", "rastertoselda"}) {
      RunResult r = RunFilter(filter, {Ink(h), Ink(h)}, c.options, c.ppd);
      ASSERT_EQ(r.exitStatus, 0) << filter << " " << c.what << "\n" << r.err;
      JobStream job = ParseJob(r.out);
      ASSERT_TRUE(job.ok) << job.error;
      ASSERT_EQ(job.pages.size(), 2u) << filter << " " << c.what;
      bool variantA = std::string(filter) == "rastertoorvik";
      for (const StreamPage& page : job.pages) {
        std::string pairs;
        for (std::sregex_iterator it(page.commands.begin(), page.commands.end(), anyPair), end;
             it != end; ++it)
          pairs += it->str();
        // Variant B sets its resolution in the job header only.
        EXPECT_EQ(pairs, variantA ? c.pair : "") << filter << " " << c.what;
        // The pairs must open the page commands; with no pairs, rfind of an empty string at 0
        // always returns 0.
        EXPECT_EQ(page.commands.rfind(pairs, 0), 0u) << filter << " " << c.what;
        if (variantA) {
          EXPECT_EQ(page.rows(), c.rowFactor * 16) << c.what;
        }
      }
    }
  }
}

TEST(PageFailures, AFailedWriteFailsTheJob) {
  // A large page fails while it is sent; a small one only when the job's
  // buffered bytes are handed over at its end. Either way the job says so.
  for (unsigned size : {5000u, 64u}) {
    cups_page_header2_t h = MakeHeader(size, size);
    std::vector<Page> pages{Ink(h), Ink(h)};
    std::string raster = WriteRaster(pages);
    for (int mode = 0; mode < 2; ++mode) {
      RunOptions run;
      run.program = BinPath("rastertoselda");
      run.args = FilterArgs();
      run.input = raster;
      run.env["PPD"] = FixturePath("gray.ppd");
      run.closeStdout = mode == 0;
      run.stdoutReaderGone = mode == 1;
      run.timeoutSeconds = 30;
      RunResult r = RunProgram(run);
      EXPECT_EQ(r.exitStatus, 1) << mode << "\n" << r.err;
      // No "PAGE: 2" line: the job must stop before it reports the second page.
      EXPECT_EQ(r.err.find("PAGE: 2"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << size << " " << mode << "\n" << r.err;
    }
  }
}

TEST(PageFailures, SigtermDuringAPageEndsTheJobCleanly) {
  cups_page_header2_t h = MakeHeader(5100, 6600);
  std::vector<Page> pages(6, Ink(h));
  RunOptions run;
  run.program = BinPath("rastertoselda");
  run.args = FilterArgs();
  run.input = WriteRaster(pages);
  run.env["PPD"] = FixturePath("gray.ppd");
  // SIGTERM is sent once the first output byte appears, well inside six large pages.
  run.sendSigtermAfterOutputBytes = 1;
  RunResult r = RunProgram(run);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string trailer = "\x1b%-12345X@PJL\n@PJL EOJ NAME=\"job\"\n\x1b%-12345X";
  // Ensures both substr calls below stay in range.
  ASSERT_GE(r.out.size(), 16384 + trailer.size());
  EXPECT_EQ(r.out.substr(r.out.size() - trailer.size()), trailer);
  // Before the trailer comes a run of 16384 zero bytes, and ParseJob counts fewer than six whole
  // pages.
  EXPECT_EQ(r.out.substr(r.out.size() - trailer.size() - 16384, 16384), std::string(16384, '\0'));
  EXPECT_LT(ParseJob(r.out).pages.size(), 6u);
}
