// Fax jobs run through the three filter builds as CUPS runs them; every page
// is decoded with netpbm's g3topbm and compared bit for bit with the page as
// it should lie on the fax line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fax/fax_support.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

using namespace testsupport;
using namespace faxtest;

namespace {

// Each job runs through all three filter builds, and each build must produce the same fax pages
// from the same raster.
const char* const kFilters[] = {"rastertoorvik", "rastertoselda", "rastertoteklo"};
// The trailing space lets a number or count option be appended directly to make one options
// string.
const std::string kFax = "com.tarsel.print.PrintSettings.outputmenu=Facsimile ";
const std::string kNumber = "com.tarsel.print.PrintSettings.faxnum=";
const std::string kCount = "com.tarsel.print.PrintSettings.count=";
const std::string kEntry = "com.tarsel.print.PrintSettings.faxarray..a.";
// Every fax stream must end with exactly this sequence, checked as the parsed stream's tail.
const std::string kJobEnd = "\x1b%-12345X";

// A fixture PPD with texts replaced, as a new temporary PPD.
std::string EditedPpd(const std::string& fixture,
                      const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string text = ReadFile(FixturePath(fixture));
  // Every occurrence of `from` is replaced; each pass searches from the start of the text again.
  // An edit whose `from` is not in the fixture leaves the text as it was.
  for (const auto& [from, to] : edits)
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  // The returned path is what RunFax hands the filter through the PPD environment variable.
  return TempFile(text, ".ppd");
}

// Builds the filter's arguments from the options and user with FilterArgs and passes the raster on
// standard input.
RunResult RunFax(const std::string& filter, const std::string& ppd, const std::string& options,
                 const std::string& raster, const std::string& user = "alice") {
  RunOptions run;
  run.program = BinPath(filter);
  run.args = FilterArgs(options, user);
  // Filters read their PPD from this environment variable, as they do under CUPS.
  run.env["PPD"] = ppd;
  run.input = raster;
  return RunProgram(run);
}

// faxWidth is the fax line width in pixels that the job should get; above 1728 the job must switch
// to FCLEX and put a WIDTH line before each page.
struct JobCase {
  const char* what;
  std::string ppd;
  long faxWidth;
  std::vector<PageCase> pages;
};

}  // namespace

TEST(FaxJob, PagesDecodeToTheirPlaceOnTheFaxLine) {
  std::string narrow = FixturePath("fax/fax.ppd");
  std::string wide = FixturePath("fax/fax_wide.ppd");
  // Each variant changes one statement of the wide PPD, and each of the three must fall back to
  // 1728-pixel lines.
  std::string wideNoA3 = EditedPpd("fax/fax_wide.ppd", {{"QxA3", "QxB3"}});
  std::string wideModel11 =
      EditedPpd("fax/fax_wide.ppd", {{"*cupsModelNumber: 10", "*cupsModelNumber: 11"}});
  std::string wideOtherIcon = EditedPpd("fax/fax_wide.ppd", {{"QXInk.icns", "QXSInk.icns"}});
  // Placement reads {skipTop, rows, cropFrom, copyBytes, dstByte}, the last three in bytes of
  // 1-bit rows. A 1728-pixel line has 216 bytes, so a 1000-pixel page (125 bytes) lands at byte
  // (216 - 125) / 2 = 45, rounded down. On a 2048-pixel line (256 bytes) a 2000-pixel page is cut
  // to 1800 pixels (225 bytes), taken from byte (250 - 225) / 2 = 12 and placed at byte (256 -
  // 225) / 2 = 15. A placement with 0 rows expects an all-white page.
  const JobCase jobs[] = {
      {"1728: 216-byte lines, margins of 0 lose 33 rows at top and bottom",
       narrow,
       1728,
       {{Header(1728, 120, 1, 622, 432, 0, 0), Ink::Pattern, {33, 54, 8, 200, 8}}}},
      {"1728: narrow pages centred, small margins",
       narrow,
       1728,
       {{Header(1600, 40, 1, 576, 400, 12, 12), Ink::Pattern, {0, 40, 0, 200, 8}},
        {Header(1000, 30, 1, 360, 400, 6, 20), Ink::Pattern, {0, 14, 0, 125, 45}},
        {Header(1000, 30, 1, 360, 400, 12, 11), Ink::Pattern, {2, 28, 0, 125, 45}},
        {Header(1728, 80, 1, 622, 300, 12, 12), Ink::Black, {0, 80, 8, 200, 8}},
        {Header(1728, 20, 1, 622, 300, 12, 12), Ink::White, {0, 20, 8, 200, 8}}}},
      {"1728: page wider than the line keeps its middle",
       narrow,
       1728,
       {{Header(3200, 20, 1, 1152, 400, 12, 12), Ink::Pattern, {0, 20, 100, 200, 8}}}},
      {"1728: 8-bit pages become 1-bit rows",
       narrow,
       1728,
       {{Header(1700, 30, 8, 612, 400, 12, 12), Ink::Pattern, {0, 30, 6, 200, 8}},
        {Header(803, 20, 8, 289, 400, 12, 12), Ink::Pattern, {0, 20, 0, 101, 57}}}},
      {"2048: crop to whole inches, later pages wider, narrower, shorter, absurd",
       wide,
       2048,
       {{Header(2000, 40, 1, 700, 1000, 12, 12), Ink::Pattern, {0, 40, 12, 225, 15}},
        {Header(2100, 30, 1, 842, 1000, 12, 12), Ink::Pattern, {0, 30, 3, 256, 0}},
        {Header(800, 20, 1, 288, 300, 12, 12), Ink::Pattern, {0, 20, 12, 75, 90}},
        {Header(64, 10, 1, 65000, 300, 12, 12), Ink::Pattern, {0, 0, 0, 0, 0}}}},
      {"2432: A3, full lines, all black, single-pixel runs, 8-bit",
       wide,
       2432,
       {{Header(2400, 40, 1, 842, 1190, 12, 12), Ink::Pattern, {0, 40, 12, 275, 14}},
        {Header(2432, 30, 1, 1200, 1190, 12, 12), Ink::Pattern, {0, 30, 0, 304, 0}},
        {Header(2432, 12, 1, 1200, 1190, 12, 12), Ink::Black, {0, 12, 0, 304, 0}},
        {Header(2432, 50, 1, 1200, 1190, 12, 12), Ink::Alternate, {0, 50, 0, 304, 0}},
        {Header(2432, 20, 8, 1200, 1190, 12, 12), Ink::Pattern, {0, 20, 0, 304, 0}}}},
      {"wide model, letter page: 1728",
       wide,
       1728,
       {{Header(1600, 20, 1, 612, 792, 12, 12), Ink::Pattern, {0, 20, 0, 200, 8}}}},
      {"wide model without an A3 size: 1728",
       wideNoA3,
       1728,
       {{Header(2000, 20, 1, 700, 1000, 12, 12), Ink::Pattern, {0, 20, 25, 200, 8}}}},
      {"wide model numbered 11: 1728",
       wideModel11,
       1728,
       {{Header(2000, 20, 1, 700, 1000, 12, 12), Ink::Pattern, {0, 20, 25, 200, 8}}}},
      {"wide model without QXInk in its icon path: 1728",
       wideOtherIcon,
       1728,
       {{Header(2000, 20, 1, 700, 1000, 12, 12), Ink::Pattern, {0, 20, 25, 200, 8}}}},
  };
  // The raster is written once per job and fed unchanged to all three filters.
  for (const JobCase& job : jobs) {
    std::vector<Page> pages;
    for (const PageCase& c : job.pages) pages.push_back(RasterPage(c));
    std::string raster = WriteRaster(pages);
    for (const char* filter : kFilters) {
      // Labels every failure below with the filter and the job case.
      SCOPED_TRACE(std::string(filter) + ": " + job.what);
      RunResult r = RunFax(filter, job.ppd, kFax + kNumber + "123", raster);
      EXPECT_EQ(r.exitStatus, 0);
      EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
      // The stream is split into header, pages and tail; ASSERT stops this job's checks when it
      // cannot be split.
      FaxStream s = ParseFaxStream(r.out);
      ASSERT_TRUE(s.wellFormed);
      // 1728-pixel jobs expect the FCL language and no WIDTH line, which ParseFaxStream reports as
      // widthLine 0; wider jobs expect FCLEX and the width on each page.
      bool ex = job.faxWidth > 1728;
      EXPECT_NE(s.header.find(ex ? "@PJL ENTER LANGUAGE=FCLEX\n" : "@PJL ENTER LANGUAGE=FCL\n"),
                std::string::npos);
      EXPECT_EQ(s.tail, kJobEnd);
      // ASSERT, because the page loop below indexes s.pages by the job's page count.
      ASSERT_EQ(s.pages.size(), job.pages.size());
      for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(s.pages[i].widthLine, ex ? job.faxWidth : 0);
        bool ok = false;
        std::string diag;
        // g3topbm rejecting the data leaves ok false. Its stderr must also be empty, so a warning
        // about the data fails the test too.
        Bitmap got = DecodeG3(s.pages[i].g3, &ok, &diag);
        ASSERT_TRUE(ok) << diag;
        EXPECT_EQ(diag, "");
        // The decoded page must match bit for bit the raster placed on a white line as the case's
        // Placement says.
        EXPECT_EQ(FirstDifference(got, ExpectedFaxPage(pages[i], job.faxWidth, job.pages[i].place)),
                  "");
      }
    }
  }
}

namespace {

// One white 64 x 8 page at 1 bit; enough to make the filter write a complete job whose page
// content does not matter.
std::string SmallFaxRaster() {
  return WriteRaster({WhitePage(Header(64, 8, 1, 100, 100, 12, 12))});
}

// Whether `text` has the shape of `pattern`, where '9' stands for any digit
// and every other character for itself.
bool HasShape(std::string_view text, std::string_view pattern) {
  // A view clipped at the end of the header is shorter than the pattern, so it fails here and
  // nothing past the header is read.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ok = pattern[i] == '9' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// The job header with its date line replaced by "DATE", so it can be compared
// whole; a date line of another shape stays as it is.
std::string HeaderWithoutDate(std::string header) {
  // The digits of the date and time change from run to run, so only the shape of this line is
  // checked.
  static constexpr std::string_view kDateLine = "\033DATE[99/99/9999(99:99:99)\t2]\n";
  // The next search starts at at + 1, so a line already replaced by "DATE" is not found again.
  for (std::size_t at = header.find("\033DATE["); at != std::string::npos;
       at = header.find("\033DATE[", at + 1)) {
    if (HasShape(std::string_view(header).substr(at, kDateLine.size()), kDateLine)) {
      header.replace(at, kDateLine.size(), "DATE");
    }
  }
  return header;
}

std::string Dial(const std::string& number) {
  return "\033DIALNUM[" + number + "]\n\033SENDFAX[]\n";
}

const std::string kJobStart = "\x1b%-12345X@PJL\n@PJL ENTER LANGUAGE=FCL\n";
const std::string kResolution = "\x1bRESOLUTION[FINE]\n";

}  // namespace

TEST(FaxJob, HeaderCarriesTheValidNumbers) {
  struct Case {
    const char* what;
    std::string options;
    // The DIALNUM and SENDFAX pairs expected in order after the resolution line. NULL, empty or
    // absent entries and numbers holding ']' or control characters are not dialled.
    std::string dial;
    // With a negative count the header is still written, but no page is sent and the filter exits
    // with 1.
    int exitStatus;
    // nullptr means stderr must have no "ERROR" at all; otherwise this text must be in it.
    const char* error;
  } cases[] = {
      {"one number", kNumber + "123", Dial("123"), 0, nullptr},
      {"list with NULL, empty and absent entries",
       kNumber + "NULL " + kCount + "4 " + kEntry + "0=555 " + kEntry + "1=NULL " + kEntry +
           "2='' " + kEntry + "3=+49(30)1234",
       Dial("555") + Dial("+49(30)1234"), 0, nullptr},
      {"empty number, count beyond the entries", kNumber + "'' " + kCount + "3 " + kEntry + "1=777",
       Dial("777"), 0, nullptr},
      {"count 0 ends the header", kNumber + "123 " + kCount + "0 " + kEntry + "0=555", Dial("123"),
       0, nullptr},
      {"negative count fails the job after the header",
       kNumber + "123 " + kCount + "-1 " + kEntry + "0=555", Dial("123"), 1,
       "ERROR: Initializing printer for new job failed.\n"},
      {"numbers that would end the command are not dialled",
       kNumber + "12]3 " + kCount + "3 " + kEntry + "0=5\03355 " + kEntry + "1=777 " + kEntry +
           "2=8\a9",
       Dial("777"), 0, "ERROR: Fax number \"5 55\" is not dialled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r =
        RunFax("rastertoselda", FixturePath("fax/fax.ppd"), kFax + c.options, SmallFaxRaster());
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    FaxStream s = ParseFaxStream(r.out);
    ASSERT_TRUE(s.wellFormed);
    EXPECT_EQ(HeaderWithoutDate(s.header),
              kJobStart + "\x1bUSERNAME[alice]\nDATE" + kResolution + c.dial);
    // A failed job carries no page at all.
    EXPECT_EQ(s.pages.size(), c.exitStatus == 0 ? 1u : 0u);
    EXPECT_EQ(s.tail, kJobEnd);
    if (c.error) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    }
    // No escape byte may reach stderr: the rejected number "5\03355" is reported with a space, as
    // "5 55".
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    // "STATE: none\n" must be the last 12 bytes, so it is the filter's final message.
    EXPECT_EQ(r.err.substr(r.err.size() - 12), "STATE: none\n");
  }
}

TEST(FaxJob, SenderLineByModelWithSafeUserName) {
  std::string fax = FixturePath("fax/fax.ppd");
  std::string model5 = EditedPpd("fax/fax.ppd", {{"*cupsModelNumber: 9", "*cupsModelNumber: 5"}});
  std::string sink2 = EditedPpd(
      "fax/fax.ppd",
      {{"*cupsModelNumber: 9", "*cupsModelNumber: 2\n*APPrinterIconPath: \"/x/QXSInk.icns\""}});
  // Colour PPDs: type 4 with the QXInk icon, type 5 without it.
  const std::pair<std::string, std::string> rgb = {"*DefaultColorSpace: Gray",
                                                   "*DefaultColorSpace: RGB"};
  std::string ink14 =
      EditedPpd("fax/fax_wide.ppd", {rgb, {"*cupsModelNumber: 10", "*cupsModelNumber: 14"}});
  std::string ink15 =
      EditedPpd("fax/fax_wide.ppd", {rgb, {"*cupsModelNumber: 10", "*cupsModelNumber: 15"}});
  std::string other4 =
      EditedPpd("fax/fax.ppd", {rgb, {"*cupsModelNumber: 9", "*cupsModelNumber: 4"}});
  std::string other5 =
      EditedPpd("fax/fax.ppd", {rgb, {"*cupsModelNumber: 9", "*cupsModelNumber: 5"}});
  std::string wide = FixturePath("fax/fax_wide.ppd");
  struct Case {
    const char* what;
    std::string ppd;
    // The name given as the job's user. It is cut to at most 20 bytes without splitting a UTF-8
    // character: 19 'a's plus a two-byte 'é' make 21 bytes, so the 'é' is dropped. Each ']' or
    // control byte becomes one space, so "ann]\001\033x" gives "ann   x".
    std::string user;
    const char* line;  // nullptr: no sender line
  } cases[] = {
      {"cut to 20 bytes", fax, "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
      {"cut never splits a character", fax, std::string(19, 'a') + "\xc3\xa9",
       "aaaaaaaaaaaaaaaaaaa"},
      {"twenty bytes of two-byte characters kept whole", fax,
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"bracket and control characters become spaces", fax, "ann]\001\033x", "ann   x"},
      {"grey model 5 has no sender line", model5, "alice", nullptr},
      {"grey model 2 with the QXSInk icon", sink2, "alice", "alice"},
      {"wide model", wide, "alice", "alice"},
      {"colour model 14 with the QXInk icon has none", ink14, "alice", nullptr},
      {"colour model 15 with the QXInk icon", ink15, "alice", "alice"},
      {"other colour model 4 has none", other4, "alice", nullptr},
      {"other colour model 5", other5, "alice", "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = RunFax("rastertoteklo", c.ppd, kFax + kNumber + "1", SmallFaxRaster(), c.user);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    FaxStream s = ParseFaxStream(r.out);
    // Without an expected line, the header must have no USERNAME command at all.
    std::string sender = c.line ? "\x1bUSERNAME[" + std::string(c.line) + "]\n" : "";
    EXPECT_EQ(HeaderWithoutDate(s.header), kJobStart + sender + "DATE" + kResolution + Dial("1"));
  }
}

TEST(FaxJob, FaxOnlyWhenTheModelAndTheJobAskForIt) {
  struct Case {
    const char* what;
    std::string ppd;
    std::string options;
  } cases[] = {
      {"PPD without the output option", FixturePath("gray.ppd"), kFax + kNumber + "123"},
      {"NULL number and count 0", FixturePath("fax/fax.ppd"),
       kFax + kNumber + "NULL " + kCount + "0"},
      {"output not Facsimile", FixturePath("fax/fax.ppd"), kNumber + "123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = RunFax("rastertoselda", c.ppd, c.options, SmallFaxRaster());
    // With neither FCL nor PUTDATA in the output, the job was not turned into a fax.
    EXPECT_EQ(r.out.find("FCL"), std::string::npos);
    EXPECT_EQ(r.out.find("PUTDATA"), std::string::npos);
  }
  // A count alone is enough to make the job a fax.
  RunResult r = RunFax("rastertoselda", FixturePath("fax/fax.ppd"),
                       kFax + kCount + "1 " + kEntry + "0=42", SmallFaxRaster());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find(Dial("42")), std::string::npos);
}

TEST(FaxJob, APageDeclaredHugeWithAShortBodyTouchesLittleMemory) {
  // The header declares 32767 x 32767 8-bit pixels (1 GB as 8-bit rows, 10 MB
  // as fax lines); the raster ends after 1200 bytes of the first row.
  Page page{Header(32767, 32767, 8, 612, 792, 12, 12), std::vector<unsigned char>(1200, 0xFF)};
  std::string raster = WriteRaster({page});
  // The input stays under 4 KB, whatever size its header declares.
  ASSERT_LT(raster.size(), 4096u);
  for (const char* filter : kFilters) {
    SCOPED_TRACE(filter);
    RunResult r = RunFax(filter, FixturePath("fax/fax.ppd"), kFax + kNumber + "123", raster);
    // Peak resident memory must stay below 64 MB, far below the 1 GB that full 8-bit rows would
    // take.
    EXPECT_LT(r.maxRssKb, 64 * 1024);
    // A page whose body ends early must not be sent.
    EXPECT_EQ(r.out.find("PUTDATA"), std::string::npos);
  }
}

TEST(FaxJob, AFaxThatCannotBeWrittenFailsWithAnError) {
  // A small page waits in the output buffer until its page is sent; the G3
  // data of a large one (alternating pixels) is written at once.
  const struct {
    const char* what;
    PageCase page;
  } sizes[] = {
      {"small page", {Header(1600, 40, 1, 576, 400, 12, 12), Ink::Pattern, {}}},
      {"large page", {Header(1600, 300, 1, 576, 792, 12, 12), Ink::Alternate, {}}},
  };
  for (const auto& size : sizes) {
    Page page = RasterPage(size.page);
    // Two pages, so a filter that went on after the failure would report "PAGE: 2".
    std::string raster = WriteRaster({page, page});
    for (const char* filter : kFilters) {
      // Output fails in two ways: standard output closed before the run, or its reader gone so
      // that writes fail.
      for (bool closed : {true, false}) {
        SCOPED_TRACE(std::string(filter) + ", " + size.what +
                     (closed ? ", standard output closed" : ", reader gone"));
        RunOptions run;
        run.program = BinPath(filter);
        run.args = FilterArgs(kFax + kNumber + "123");
        run.env["PPD"] = FixturePath("fax/fax.ppd");
        run.input = raster;
        run.closeStdout = closed;
        run.stdoutReaderGone = !closed;
        RunResult r = RunProgram(run);
        // Both the small page, which fails when its buffered data is sent, and the large one,
        // which fails while its G3 data is written, must end the job at page 1 with exit status 1.
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("ERROR: Sending fax page 1 failed!\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("PAGE: 2"), std::string::npos) << r.err;
      }
    }
  }
}
