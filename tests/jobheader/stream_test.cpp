// The PJL job header and trailer as the three raster filters write them,
// run the way CUPS runs a filter.
#include <gtest/gtest.h>
#include <iconv.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

using namespace testsupport;

namespace {

// The tests treat rastertoorvik as variant A, which sends no resolution line in the header. They
// treat rastertoselda as the only filter with the full paper names.
const char* const kFilters[] = {"rastertoorvik", "rastertoselda", "rastertoteklo"};
const std::string kUelPjl = "\x1b%-12345X@PJL\n";
const std::string kUel = "\x1b%-12345X";
// The filters run with TZ=EST5: the job time is local (UTC-5), the print log date UTC.
constexpr std::time_t kLocalOffset = -5 * 3600;

// A one-row page header that is width pixels wide, with its page size given in points.
cups_page_header2_t PageOfSize(unsigned width, unsigned widthPt, unsigned lengthPt) {
  cups_page_header2_t h = MakeHeader(width, 1);
  h.PageSize[0] = widthPt;
  h.PageSize[1] = lengthPt;
  return h;
}

// A Letter page the filter refuses after the job header (wider than the
// 16-bit design allows), so its whole output is header and trailer.
cups_page_header2_t RefusedLetter() {
  return PageOfSize(40000, 612, 792);
}

// Defaults for one filter run: rastertoselda, the plain.ppd fixture, no options, user alice, title
// job, and a Letter page refused after the header.
struct Job {
  std::string program = "rastertoselda";
  std::string ppd = "plain.ppd";
  std::string options;
  std::string user = "alice";
  std::string title = "job";
  cups_page_header2_t header = RefusedLetter();
};

// Formats t as UTC; callers shift t first when they want the local job time.
std::string Formatted(std::time_t t, const char* format) {
  std::tm tm = {};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// Replaces the value of the line that starts with `prefix` by `placeholder`
// when it is one of `allowed`; otherwise leaves it, so the comparison shows it.
void ReplaceTimeValue(std::string& out, const std::string& prefix, const std::string& end,
                      const std::set<std::string>& allowed, const std::string& placeholder) {
  std::size_t at = out.find(prefix);
  if (at == std::string::npos) return;
  at += prefix.size();
  std::size_t stop = out.find(end, at);
  if (stop == std::string::npos) return;
  // Only the first line with the prefix is looked at, and only an allowed value is replaced. A
  // time outside the run's seconds therefore stays visible in a failed comparison.
  if (allowed.count(out.substr(at, stop - at))) out.replace(at, stop - at, placeholder);
}

struct Output {
  RunResult run;
  std::string out;  // standard output with checked time values as <time> and <date>
};

// Runs the filter as CUPS does: filter arguments, a one-page white raster on standard input, and
// the PPD and TZ in the environment. The clock is read before and after the run, and every second
// in between counts as a valid job time and log date. A run that crosses a second boundary
// therefore still passes.
Output RunJob(const Job& job) {
  RunOptions run;
  run.program = BinPath(job.program);
  run.args = FilterArgs(job.options, job.user, job.title);
  run.input = WriteRaster({WhitePage(job.header)});
  run.env["PPD"] = FixturePath("jobheader/" + job.ppd);
  run.env["TZ"] = "EST5";
  std::time_t before = std::time(nullptr);
  Output o{RunProgram(run), ""};
  std::time_t after = std::time(nullptr);
  std::set<std::string> jobTimes, logDates;
  for (std::time_t t = before; t <= after; ++t) {
    // Adding the -5 hour offset and formatting as UTC gives the EST5 local time the filter writes.
    jobTimes.insert(Formatted(t + kLocalOffset, "%Y%m%d%H%M%S"));
    logDates.insert(Formatted(t, "%a,%-d %b %Y %-H:%-M:%-S"));
  }
  o.out = o.run.out;
  // The job time value ends at the closing quote and newline; the log date ends at the line end.
  ReplaceTimeValue(o.out, "@PJL SET JOBTIME = \"", "\"\n", jobTimes, "<time>");
  ReplaceTimeValue(o.out, "@PJL PRINTLOG ITEM = 2,", "\n", logDates, "<date>");
  return o;
}

// The text between the first `from` and the next `to` after it.
std::string Between(const std::string& out, const std::string& from, const std::string& to) {
  std::size_t at = out.find(from);
  if (at == std::string::npos) return "<missing " + from + ">";
  at += from.size();
  std::size_t stop = out.find(to, at);
  if (stop == std::string::npos) return "<missing " + to + ">";
  return out.substr(at, stop - at);
}

// The lines a job gets when it is not held: hold off, then the job and user names.
std::string PlainLines(const std::string& user, const std::string& title) {
  return "@PJL SET HOLD=OFF\n@PJL SET JOBNAME=\"" + title + "\"\n@PJL SET USERNAME=\"" + user +
         "\"\n";
}

// The job-name and print-log lines, with the log date already replaced by <date>, followed by the
// code-set and login-user lines.
std::string JobLogLines(const std::string& user, const std::string& title) {
  return "@PJL JOB NAME=\"" + title +
         "\"\n"
         "@PJL PRINTLOG ITEM = 1,PRINTER\n"
         "@PJL PRINTLOG ITEM = 2,<date>\n"
         "@PJL PRINTLOG ITEM = 3," +
         user +
         "\n"
         "@PJL PRINTLOG ITEM = 4,Macintosh\n"
         "@PJL SET STRINGCODESET=HPROMAN8\n"
         "@PJL SET LOGINUSER=\"" +
         user + "\"\n";
}

// A UEL with @PJL, the end-of-job line carrying the title, and a final UEL.
std::string Trailer(const std::string& title) {
  return kUelPjl + "@PJL EOJ NAME=\"" + title + "\"\n" + kUel;
}

// The hand-checked lines of a Letter job without settings, from the
// improvement lines to the duplex command.
const std::string kLetterSettings =
    "@PJL SET LESSPAPERCURL=OFF\n"
    "@PJL SET FIXINTENSITYUP=OFF\n"
    "@PJL SET TRANSFERLEVELUP=ON\n"
    "@PJL TRANSFERLEVEL=0\n"
    "@PJL SET MEDIATYPE=REGULAR\n"
    "@PJL DEFAULT AUTOSLEEP = ON\n"
    "@PJL DEFAULT TIMEOUTSLEEP = 1\n"
    "@PJL SET AUTOSLEEP = ON\n"
    "@PJL SET TIMEOUTSLEEP = 1\n"
    "@PJL SET JOBTIME = \"<time>\"\n"
    "@PJL SET ORIENTATION = PORTRAIT\n"
    "@PJL SET PAPER = LETTER\n"
    "@PJL SET PAGEPROTECT = AUTO\n"
    "@PJL ENTER LANGUAGE = PCL\n"
    "\x1b"
    "E\x1b&l0S";

// The lines of a held private job: collate off and one copy first, then the hold, the PIN as the
// hold key, and the names.
std::string SecureLines(const std::string& pin, const std::string& job, const std::string& user) {
  return "@PJL SET COLLATE=OFF\n@PJL COPIES=1\n@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n"
         "@PJL SET HOLDKEY=" +
         pin + "\n@PJL SET JOBNAME=\"" + job + "\"\n@PJL SET USERNAME=\"" + user + "\"\n";
}

// Print settings that spell a secure-print name character by character.
std::string NameSettings(const std::string& which, const std::vector<int>& codes, int count) {
  std::string s = "com.tarsel.print.PrintSettings." + which + "cnt=" + std::to_string(count);
  for (std::size_t i = 0; i < codes.size(); ++i)
    s += " com.tarsel.print.PrintSettings." + which + "..a." + std::to_string(i) +
         "..n.=" + std::to_string(codes[i]);
  return s;
}

// Each byte is read as unsigned char, so bytes above 127 become codes 128 to 255 rather than
// negative numbers; the count equals the length.
std::string NameSettings(const std::string& which, const std::string& text) {
  std::vector<int> codes;
  for (unsigned char c : text) codes.push_back(c);
  return NameSettings(which, codes, static_cast<int>(codes.size()));
}

// Ends in a space so further settings can be appended directly.
const std::string kSecureOn = "com.tarsel.print.PrintSettings.secureprint=ON ";

}  // namespace

// Each filter writes the same header for a Letter job. A refused page leaves only header and
// trailer, with exit status 1, and a page that is taken sits between them with no PJL of its own.
TEST(JobHeader, LetterJobHeaderAndTrailerInEveryFilter) {
  const std::string head =
      "\x1b%-12345X@PJL\n"
      "@PJL SET HOLD=OFF\n"
      "@PJL SET JOBNAME=\"Report\"\n"
      "@PJL SET USERNAME=\"alice\"\n"
      "@PJL JOB NAME=\"Report\"\n"
      "@PJL PRINTLOG ITEM = 1,PRINTER\n"
      "@PJL PRINTLOG ITEM = 2,<date>\n"
      "@PJL PRINTLOG ITEM = 3,alice\n"
      "@PJL PRINTLOG ITEM = 4,Macintosh\n"
      "@PJL SET STRINGCODESET=HPROMAN8\n"
      "@PJL SET LOGINUSER=\"alice\"\n";
  const std::string resolution = "@PJL SET RESOLUTION = 600\n";
  const std::string trailer = "\x1b%-12345X@PJL\n@PJL EOJ NAME=\"Report\"\n\x1b%-12345X";
  for (const char* filter : kFilters) {
    // Variant A sends its resolution with every page, not in the header.
    std::string header =
        head + (std::string(filter) == "rastertoorvik" ? "" : resolution) + kLetterSettings;
    Job job;
    job.program = filter;
    job.options = "QXResolution=600dpi";
    job.title = "Report";
    Output refused = RunJob(job);
    // The whole output is compared, so a refused page adds nothing between header and trailer.
    EXPECT_EQ(refused.out, header + trailer) << filter;
    EXPECT_EQ(refused.run.exitStatus, 1) << filter;

    // A page the filter takes sits between the same header and trailer.
    job.header = PageOfSize(64, 612, 792);
    Output printed = RunJob(job);
    ASSERT_GE(printed.out.size(), header.size() + trailer.size()) << filter;
    EXPECT_EQ(printed.out.substr(0, header.size()), header) << filter;
    EXPECT_EQ(printed.out.substr(printed.out.size() - trailer.size()), trailer) << filter;
    std::string page =
        printed.out.substr(header.size(), printed.out.size() - header.size() - trailer.size());
    // The page data holds no @PJL text, so no PJL line was written inside the page.
    EXPECT_EQ(page.find("@PJL"), std::string::npos) << filter;
  }
}

// Variant B filters write a resolution line only when QXResolution is set. 2400x600dpi sends 1200
// plus a full paper-feed-speed line, while 300x600dpi and 1200dpi both send 600. rastertoorvik
// writes none here.
TEST(JobHeader, ResolutionLinesOfVariantB) {
  struct Case {
    const char* options;
    const char* lines;
  } cases[] = {
      {"", ""},
      {"QXResolution=300dpi", "@PJL SET RESOLUTION = 300\n"},
      {"QXResolution=600dpi", "@PJL SET RESOLUTION = 600\n"},
      {"QXResolution=2400x600dpi", "@PJL SET RESOLUTION = 1200\n@PJL SET PAPERFEEDSPEED = FULL\n"},
      {"QXResolution=300x600dpi", "@PJL SET RESOLUTION = 600\n"},
      {"QXResolution=1200dpi", "@PJL SET RESOLUTION = 600\n"},
  };
  for (const char* filter : kFilters) {
    bool variantA = std::string(filter) == "rastertoorvik";
    for (const Case& c : cases) {
      Job job;
      job.program = filter;
      job.options = c.options;
      Output o = RunJob(job);
      // Compares the lines between the login-user line and the first improvement line, which is
      // where the resolution lines go.
      EXPECT_EQ(Between(o.out, "@PJL SET LOGINUSER=\"alice\"\n", "@PJL SET LESSPAPERCURL="),
                variantA ? "" : c.lines)
          << filter << " " << c.options;
    }
  }
}

// ECONOMODE is written only when TonerSaveMode is given, before the improvement lines, and Auto is
// sent as OFF. QXImproveOutput turns on one of the two improvement lines, and Both leaves both
// off. QXReduceGhost adds a TRANSFERLEVELUP line with its own value ahead of the usual ON line.
TEST(JobHeader, EconomyImprovementAndTransferLines) {
  const std::string standard =
      "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=OFF\n@PJL SET TRANSFERLEVELUP=ON\n"
      "@PJL TRANSFERLEVEL=0\n";
  struct Case {
    const char* options;
    std::string lines;
  } cases[] = {
      {"", standard},
      {"TonerSaveMode=ON", "@PJL SET ECONOMODE = ON\n" + standard},
      {"TonerSaveMode=OFF", "@PJL SET ECONOMODE = OFF\n" + standard},
      {"TonerSaveMode=Auto", "@PJL SET ECONOMODE = OFF\n" + standard},
      {"QXImproveOutput=QXLessPaperCurl",
       "@PJL SET LESSPAPERCURL=ON\n@PJL SET FIXINTENSITYUP=OFF\n@PJL SET TRANSFERLEVELUP=ON\n"
       "@PJL TRANSFERLEVEL=0\n"},
      {"QXImproveOutput=QXFixIntensity",
       "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=ON\n@PJL SET TRANSFERLEVELUP=ON\n"
       "@PJL TRANSFERLEVEL=0\n"},
      {"QXImproveOutput=Both", standard},
      {"QXReduceGhost=OFF",
       "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=OFF\n@PJL SET TRANSFERLEVELUP=OFF\n"
       "@PJL SET TRANSFERLEVELUP=ON\n@PJL TRANSFERLEVEL=0\n"},
      {"QXReduceGhost=ON",
       "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=OFF\n@PJL SET TRANSFERLEVELUP=ON\n"
       "@PJL SET TRANSFERLEVELUP=ON\n@PJL TRANSFERLEVEL=0\n"},
  };
  for (const Case& c : cases) {
    Job job;
    job.options = c.options;
    // Compares from the login-user line up to the media-type line, which follows the transfer
    // level.
    EXPECT_EQ(Between(RunJob(job).out, "@PJL SET LOGINUSER=\"alice\"\n", "@PJL SET MEDIATYPE="),
              c.lines)
        << c.options;
  }

  struct Humidity {
    const char* value;
    const char* line;
  } humidity[] = {
      {"-2", "@PJL TRANSFERLEVEL=-2\n"},
      {"2", "@PJL TRANSFERLEVEL=2\n"},
      {"0", "@PJL TRANSFERLEVEL=0\n"},
      {"3", ""},
      {"-3", ""},
      {"wet", "@PJL TRANSFERLEVEL=0\n"},
      // The level is a 16-bit value: 65538 is taken as 2.
      {"65538", "@PJL TRANSFERLEVEL=2\n"},
  };
  // Levels from -2 to 2 are sent as given, and a value that is not a number is sent as 0. 3 and -3
  // leave the TRANSFERLEVEL line out.
  for (const Humidity& h : humidity) {
    Job job;
    job.options = std::string("com.tarsel.print.PrintSettings.humiditylevel=") + h.value;
    EXPECT_EQ(Between(RunJob(job).out, "@PJL SET TRANSFERLEVELUP=ON\n", "@PJL SET MEDIATYPE="),
              h.line)
        << h.value;
  }
}

TEST(JobHeader, MediaTypeLines) {
  // The index is the cupsMediaType value; 0, 1 and 13 all give REGULAR.
  const char* texts[] = {"REGULAR",  "REGULAR",      "THIN",      "THICK",    "THICK2",
                         "BOND",     "TRANSPARENCY", "ENVELOPES", "ENVTHICK", "ENVTHIN",
                         "RECYCLED", "LABEL",        "POSTCARD",  "REGULAR"};
  // std::size gives the 14 entries, so types 0 to 13 are tried.
  for (unsigned type = 0; type < std::size(texts); ++type) {
    Job job;
    job.header.cupsMediaType = type;
    EXPECT_EQ(Between(RunJob(job).out, "@PJL TRANSFERLEVEL=0\n", "@PJL DEFAULT AUTOSLEEP"),
              std::string("@PJL SET MEDIATYPE=") + texts[type] + "\n")
        << type;
  }
  // A postcard job gets a second media type line after the paper.
  struct Case {
    const char* options;
    const char* lines;
  } media[] = {
      {"media=Postcard", "@PJL SET MEDIATYPE=THICK\n"},
      {"media=Letter", ""},
      {"", ""},
  };
  for (const Case& c : media) {
    Job job;
    job.options = c.options;
    // Only media=Postcard adds the extra THICK line between PAPER and PAGEPROTECT; a Letter or
    // absent media option adds nothing.
    EXPECT_EQ(Between(RunJob(job).out, "@PJL SET PAPER = LETTER\n", "@PJL SET PAGEPROTECT"),
              c.lines)
        << c.options;
  }
}

// The density lines send the same value twice, as DENSITY and DEVBIASADJUST. The sleep lines set
// both the default and the job value.
TEST(JobHeader, DensityAndSleepLinesWithTheirLimits) {
  auto density = [](int v) {
    return "@PJL SET DENSITY = " + std::to_string(v) +
           "\n@PJL SET DEVBIASADJUST = " + std::to_string(v) + "\n";
  };
  auto sleep = [](int t) {
    return "@PJL DEFAULT AUTOSLEEP = ON\n@PJL DEFAULT TIMEOUTSLEEP = " + std::to_string(t) +
           "\n@PJL SET AUTOSLEEP = ON\n@PJL SET TIMEOUTSLEEP = " + std::to_string(t) + "\n";
  };
  const std::string densityMode = "com.tarsel.print.PrintSettings.densitymode=";
  const std::string sleepOn =
      "com.tarsel.print.PrintSettings.sleepmode=On com.tarsel.print.PrintSettings.sleep=";
  // A density outside the limits is sent as 0, and a sleep time outside them as 5, whichever side
  // it falls on. On limits.ppd, lines appear only when their setting is given with a value. A
  // Default mode, a sleep time without On mode, or On without a time sends nothing.
  struct Case {
    const char* ppd;
    std::string options;
    std::string lines;
  } cases[] = {
      // Without the PPD's options: no density lines, sleep after one minute.
      {"plain.ppd", "", sleep(1)},
      {"plain.ppd", densityMode + "2", sleep(1)},
      // The setting as a job option without the PPD's custom option: limits 0 and 0.
      {"plain.ppd", "QXDensityAdjustment=Custom " + densityMode + "2", density(0) + sleep(1)},
      // The PPD's own limits: density -3 to 3, sleep 5 to 30 minutes.
      {"limits.ppd", "", ""},
      {"limits.ppd", densityMode + "Default", ""},
      {"limits.ppd", densityMode + "-3", density(-3)},
      {"limits.ppd", densityMode + "3", density(3)},
      {"limits.ppd", densityMode + "4", density(0)},
      {"limits.ppd", densityMode + "-4", density(0)},
      {"limits.ppd", sleepOn + "30", sleep(30)},
      {"limits.ppd", sleepOn + "5", sleep(5)},
      {"limits.ppd", sleepOn + "31", sleep(5)},
      {"limits.ppd", sleepOn + "4", sleep(5)},
      {"limits.ppd",
       "com.tarsel.print.PrintSettings.sleepmode=Default com.tarsel.print.PrintSettings.sleep=10",
       ""},
      {"limits.ppd", "com.tarsel.print.PrintSettings.sleepmode=On", ""},
      {"limits.ppd", "com.tarsel.print.PrintSettings.sleep=10", ""},
      {"limits.ppd", densityMode + "1 " + sleepOn + "12", density(1) + sleep(12)},
      // Custom options without the Density and Time parameters: -6 to 6, 1 to 60.
      {"noparam.ppd", densityMode + "9", density(0)},
      {"noparam.ppd", densityMode + "-6", density(-6)},
      {"noparam.ppd", sleepOn + "90", sleep(5)},
      {"noparam.ppd", sleepOn + "60", sleep(60)},
      {"noparam.ppd", sleepOn + "1", sleep(1)},
  };
  for (const Case& c : cases) {
    Job job;
    job.ppd = c.ppd;
    job.options = c.options;
    // The span from the media-type line to the job-time line holds the density and sleep lines.
    EXPECT_EQ(Between(RunJob(job).out, "@PJL SET MEDIATYPE=REGULAR\n", "@PJL SET JOBTIME"), c.lines)
        << c.ppd << " " << c.options;
  }
}

// All three filters give the same paper names in these cases; only rastertoselda knows the 210 x
// 270 mm paper. Tumble changes the duplex command only when Duplex is set as well.
TEST(JobHeader, PaperAndDuplexCommands) {
  struct Case {
    const char* what;
    cups_page_header2_t header;
    const char* paper;       // rastertoselda
    const char* shortPaper;  // rastertoorvik and rastertoteklo
    const char* commands;    // after the printer reset
  };
  cups_page_header2_t longEdge = RefusedLetter();
  longEdge.Duplex = CUPS_TRUE;
  cups_page_header2_t shortEdge = longEdge;
  shortEdge.Tumble = CUPS_TRUE;
  cups_page_header2_t tumbleOnly = RefusedLetter();
  tumbleOnly.Tumble = CUPS_TRUE;
  // Legal is 612 x 1008 points; 700 x 1200 is larger than any paper the filters name, so it is
  // sent as USERDEF.
  cups_page_header2_t legal = PageOfSize(40000, 612, 1008);
  cups_page_header2_t huge = PageOfSize(40000, 700, 1200);
  Case cases[] = {
      {"simplex Letter", RefusedLetter(), "LETTER", "LETTER", "\x1b&l0S"},
      {"long-edge duplex", longEdge, "LETTER", "LETTER", "\x1b&l1S"},
      {"short-edge duplex", shortEdge, "LETTER", "LETTER", "\x1b&l2S"},
      {"tumble without duplex", tumbleOnly, "LETTER", "LETTER", "\x1b&l0S"},
      {"Legal", legal, "LEGAL", "LEGAL", "\x1b&l0S"},
      {"larger than every paper", huge, "USERDEF", "USERDEF", "\x1b&l0S"},
  };
  for (const char* filter : kFilters) {
    // Only rastertoselda is checked against the paper column; the others use shortPaper, which is
    // equal to it in every case here.
    bool full = std::string(filter) == "rastertoselda";
    for (const Case& c : cases) {
      Job job;
      job.program = filter;
      job.header = c.header;
      Output o = RunJob(job);
      EXPECT_EQ(Between(o.out, "@PJL SET PAPER = ", "\n"), full ? c.paper : c.shortPaper)
          << filter << " " << c.what;
      // The span from the printer reset to the trailer's UEL holds the page-setup commands.
      EXPECT_EQ(Between(o.out,
                        "PCL\n\x1b"
                        "E",
                        kUelPjl),
                c.commands)
          << filter << " " << c.what;
    }
    // The 210 x 270 mm paper has its own page-size command where the filter knows it.
    Job job;
    job.program = filter;
    // 595 x 765 points is the 210 x 270 mm paper; filters that do not know it send A4.
    job.header = PageOfSize(40000, 595, 765);
    Output o = RunJob(job);
    EXPECT_EQ(Between(o.out, "@PJL SET PAPER = ", "\n"), full ? "270MM" : "A4") << filter;
    EXPECT_EQ(Between(o.out,
                      "PCL\n\x1b"
                      "E",
                      kUelPjl),
              full ? "\x1b&l0S\x1b&l1043A" : "\x1b&l0S")
        << filter;
    // Searches the raw output, so the extra page-size command must be absent from everything the
    // other filters write.
    EXPECT_EQ(o.run.out.find("\x1b&l1043A") != std::string::npos, full) << filter;
  }
}

// A title with spaces and a slash is sent unchanged in the job-name line and in the trailer.
TEST(JobHeader, TrailerCarriesTheTitle) {
  Job job;
  job.title = "Minutes 3/4";
  Output o = RunJob(job);
  ASSERT_GE(o.out.size(), Trailer(job.title).size());
  EXPECT_EQ(o.out.substr(o.out.size() - Trailer(job.title).size()), Trailer(job.title));
  EXPECT_EQ(Between(o.out, "@PJL JOB NAME=\"", "\""), "Minutes 3/4");
}

// Every quote, CR, LF, DEL and lone byte from 0x80 to 0x9F becomes one space, so the text can
// neither close its quoted value nor start a new line. The é, a valid two-byte sequence, is kept,
// and the run gives exactly the header of a plain Letter job.
TEST(JobHeader, TitleAndUserCannotEndTheStringOrStartAPjlLine) {
  Job job;
  job.title = "Q3 \"report\"\n@PJL SET COPIES=99\r\x7f\x85\x9f caf\xc3\xa9";
  job.user = "bob\"\n@PJL SET HOLD=STORE";
  const std::string title = "Q3  report  @PJL SET COPIES=99     caf\xc3\xa9";
  const std::string user = "bob  @PJL SET HOLD=STORE";
  // One filter of each variant; both must give the same output here.
  for (const char* filter : {"rastertoselda", "rastertoorvik"}) {
    job.program = filter;
    Output o = RunJob(job);
    EXPECT_EQ(o.out, kUelPjl + PlainLines(user, title) + JobLogLines(user, title) +
                         kLetterSettings + Trailer(title))
        << filter;
  }
}

// Names longer than 80 bytes are cut to 80. A two-byte character that would straddle the cut is
// dropped whole, so 79 a's plus é keep only the 79 a's.
TEST(JobHeader, LongNamesAreCutToEightyCharactersInEveryLine) {
  struct Case {
    std::string user, title, userSent, titleSent;
  } cases[] = {
      {std::string(100, 'u'), std::string(100, 't'), std::string(80, 'u'), std::string(80, 't')},
      // A cut inside a two-byte character leaves out the whole character.
      {std::string(79, 'a') + "\xc3\xa9" + "bbb", std::string(79, 'b') + "\xc3\xa9",
       std::string(79, 'a'), std::string(79, 'b')},
  };
  for (const Case& c : cases) {
    Job job;
    job.user = c.user;
    job.title = c.title;
    job.options = "QXResolution=600dpi";
    Output o = RunJob(job);
    EXPECT_EQ(o.out, kUelPjl + PlainLines(c.userSent, c.titleSent) +
                         JobLogLines(c.userSent, c.titleSent) + "@PJL SET RESOLUTION = 600\n" +
                         kLetterSettings + Trailer(c.titleSent));
  }
}

TEST(JobHeader, UnicodeNamesKeepTheirCharactersInEveryLine) {
  // Each text is sent as title and as user; the job name, user name, job
  // log, login user and end-of-job lines all carry it cleaned the same way.
  const std::string kai = "\xe4\xbc\x9a";  // U+4F1A, a CJK character with 0x9A in it
  // 27 three-byte characters make 81 bytes. A cut at 80 would split the last one, so 26 characters
  // (78 bytes) are kept.
  std::string kai27;
  for (int i = 0; i < 27; ++i) kai27 += kai;
  struct Case {
    const char* what;
    std::string text;
    std::string sent;
  } cases[] = {
      {"euro sign", "Invoice \xe2\x82\xac 20", "Invoice \xe2\x82\xac 20"},
      {"CJK title", "\xe4\xbc\x9a\xe8\xad\xb0\xe8\xb3\x87\xe6\x96\x99",
       "\xe4\xbc\x9a\xe8\xad\xb0\xe8\xb3\x87\xe6\x96\x99"},
      {"curly quotes and dashes",
       "\xe2\x80\x9c"
       "Draft\xe2\x80\x9d \xe2\x80\x93 it\xe2\x80\x99s",
       "\xe2\x80\x9c"
       "Draft\xe2\x80\x9d \xe2\x80\x93 it\xe2\x80\x99s"},
      {"four-byte character", "ok \xf0\x9f\x98\x80", "ok \xf0\x9f\x98\x80"},
      {"C1 characters become one space each", "a\xc2\x85z\xc2\x80\xc2\x9f!", "a z  !"},
      {"no-break space after the C1 range stays", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"lone bytes 0x80 to 0x9F become spaces", "a\x85z\x80\x9f\xa0\xff", "a z  \xa0\xff"},
      {"overlong, surrogate and cut sequences", "\xc1\x85|\xe0\x80\x9c|\xed\xa0\x80|\xe2\x82x",
       "\xc1 |\xe0  |\xed\xa0 |\xe2 x"},
      {"a bad lead byte leaves the character after it whole", "\xe2\xe2\x82\xac",
       "\xe2\xe2\x82\xac"},
      {"quote and control characters", "say \"hi\"\t\x01\x7f.", "say  hi    ."},
      {"cut to 80 bytes keeps whole characters", kai27, kai27.substr(0, 78)},
  };
  // A valid sequence is kept whole even when it holds bytes from 0x80 to 0x9F, as in U+4F1A. C1
  // characters and stray bytes from 0x80 to 0x9F become one space each, and the other bytes of a
  // broken sequence stay as they are, so \xc1\x85 becomes \xc1 and a space.
  for (const Case& c : cases) {
    Job job;
    job.title = c.text;
    job.user = c.text;
    job.options = "QXResolution=600dpi";
    Output o = RunJob(job);
    EXPECT_EQ(o.out, kUelPjl + PlainLines(c.sent, c.sent) + JobLogLines(c.sent, c.sent) +
                         "@PJL SET RESOLUTION = 600\n" + kLetterSettings + Trailer(c.sent))
        << c.what;
  }
}

// The span from the opening UEL line to the job-name line holds the hold-off lines when secure
// print is off, the PPD has no secure print, or the PIN is not accepted. It holds nothing when a
// secure-print PPD gets no secure-print setting, and the private-hold lines for an accepted PIN.
// Five or three characters, a quote, a space, a control character or non-ASCII bytes all fall back
// to the plain lines.
TEST(SecurePrint, WhichHoldLinesAJobGets) {
  const std::string plain = PlainLines("alice", "job");
  const std::string names = NameSettings("username", "Ann") + " " + NameSettings("jobname", "Plan");
  const std::string secure = SecureLines("7Qz!", "Plan", "Ann");
  struct Case {
    const char* what;
    const char* ppd;
    std::string options;
    std::string lines;
  } cases[] = {
      {"printer without secure print", "plain.ppd",
       kSecureOn + names + " com.tarsel.print.PrintSettings.password=7Qz!", plain},
      {"no secure-print setting", "secure.ppd",
       names + " com.tarsel.print.PrintSettings.password=7Qz!", ""},
      {"secure print off", "secure.ppd",
       "com.tarsel.print.PrintSettings.secureprint=OFF " + names +
           " com.tarsel.print.PrintSettings.password=7Qz!",
       plain},
      // One copy, not collated, whatever the job asks.
      {"secure job", "secure.ppd",
       kSecureOn + names + " com.tarsel.print.PrintSettings.password=7Qz! collate=true copies=3",
       secure},
      {"no PIN", "secure.ppd", kSecureOn + names, plain},
      {"PIN of five characters", "secure.ppd",
       kSecureOn + names + " com.tarsel.print.PrintSettings.password=12345", plain},
      {"PIN of three characters", "secure.ppd",
       kSecureOn + names + " com.tarsel.print.PrintSettings.password=123", plain},
      {"PIN with a quote", "secure.ppd",
       kSecureOn + names + " com.tarsel.print.PrintSettings.password='1\"34'", plain},
      {"PIN with a space", "secure.ppd",
       kSecureOn + names + " com.tarsel.print.PrintSettings.password='1 34'", plain},
      {"PIN with a control character", "secure.ppd",
       kSecureOn + names +
           " com.tarsel.print.PrintSettings.password=1\x01"
           "34",
       plain},
      {"PIN of four bytes that are not ASCII", "secure.ppd",
       kSecureOn + names +
           " com.tarsel.print.PrintSettings.password=1\xc3\xa9"
           "4",
       plain},
  };
  for (const Case& c : cases) {
    Job job;
    job.ppd = c.ppd;
    job.options = c.options;
    Output o = RunJob(job);
    EXPECT_EQ(Between(o.out, kUelPjl, "@PJL JOB NAME="), c.lines) << c.what;
    // In every case, accepted or not, the PIN must not appear on standard error.
    EXPECT_EQ(o.run.err.find("7Qz!"), std::string::npos)
        << c.what << ": the PIN reached standard error";
  }
}

// Names are read element by element up to the count. They stop at 80 characters, a missing element
// ends a name early, and a negative or missing count gives empty names.
TEST(SecurePrint, NamesAreBuiltCleanedAndCut) {
  const std::string pin = " com.tarsel.print.PrintSettings.password=4711";
  struct Case {
    const char* what;
    std::string settings;
    std::string job, user;
  } cases[] = {
      // J, e acute (Latin-1 233, Roman-8 0xC5) and a bar that the printer refuses.
      {"Roman-8 and refused characters",
       NameSettings("username", {74, 233, 124}, 3) + " " +
           NameSettings("jobname", "a\"*+,/;=?\\|b-._@!~"),
       "a          b-._@!~", "J\xc5 "},
      {"control characters",
       NameSettings("jobname", {'x', 1, 31, 127, 0x85, 0x9f, 'y'}, 7) + " " +
           NameSettings("username", "u"),
       "x     y", "u"},
      // Element values are taken by their low byte: 321 is 'A'.
      {"low byte of an element",
       NameSettings("jobname", {321, 66}, 2) + " " + NameSettings("username", "u"), "AB", "u"},
      {"90 characters",
       NameSettings("jobname", std::string(90, 'j')) + " " +
           NameSettings("username", std::string(90, 'n')),
       std::string(80, 'j'), std::string(80, 'n')},
      {"count above 95",
       NameSettings("jobname", std::vector<int>(120, 'k'), 120) + " " +
           NameSettings("username", "u"),
       std::string(80, 'k'), "u"},
      {"negative count",
       NameSettings("jobname", {'a', 'b'}, -5) + " " + NameSettings("username", {'c'}, -1), "", ""},
      {"no count", "com.tarsel.print.PrintSettings.jobname..a.0..n.=65", "", ""},
      {"missing element ends the name",
       NameSettings("jobname", {'a', 'b'}, 4) + " " + NameSettings("username", "u"), "ab", "u"},
  };
  for (const Case& c : cases) {
    Job job;
    job.ppd = "secure.ppd";
    job.options = kSecureOn + c.settings + pin;
    // The expected lines always hold PIN 4711 and one copy; only the names change.
    EXPECT_EQ(Between(RunJob(job).out, kUelPjl, "@PJL JOB NAME="),
              SecureLines("4711", c.job, c.user))
        << c.what;
  }
}

TEST(SecurePrint, LatinOneNamesAreSentInRomanEight) {
  // Independent oracle: the C library's HP-ROMAN8 converter. Codes without a
  // Roman-8 character, and the no-break space, are sent as spaces.
  iconv_t cd = iconv_open("HP-ROMAN8", "ISO-8859-1");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string expected;
  for (int c = 0xA0; c <= 0xFF; ++c) {
    // One byte in and room for one byte out, so a code that maps to nothing, or to more than one
    // byte, counts as a failure.
    char in = static_cast<char>(c), out = 0;
    char* inp = &in;
    char* outp = &out;
    std::size_t inLeft = 1, outLeft = 1;
    // Resets the converter before each byte, so one failed conversion leaves no state behind for
    // the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1);
    expected += (ok && c != 0xA0) ? out : ' ';
  }
  iconv_close(cd);

  // The 96 codes are split so each name fits in 80 characters: 0xA0 to 0xEF (80 codes) form the
  // user name and 0xF0 to 0xFF (16 codes) the job name. These match the two parts of the expected
  // text.
  std::vector<int> user, jobName;
  for (int c = 0xA0; c < 0xF0; ++c) user.push_back(c);
  for (int c = 0xF0; c <= 0xFF; ++c) jobName.push_back(c);
  Job job;
  job.ppd = "secure.ppd";
  job.options = kSecureOn + NameSettings("username", user, 80) + " " +
                NameSettings("jobname", jobName, 16) +
                " com.tarsel.print.PrintSettings.password=abcd";
  EXPECT_EQ(Between(RunJob(job).out, kUelPjl, "@PJL JOB NAME="),
            SecureLines("abcd", expected.substr(80), expected.substr(0, 80)));
}
