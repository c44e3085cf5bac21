// A real document printed the way a user prints it: lp sends a PDF to a
// queue of the installed package; cups-filters renders it into 8-bit grey
// raster at the PPD's settings, our raster filter prints it, and the
// simulated printer (the sim backend) keeps what it received. The job stream
// decoded with the job-stream decoder must show the document's pages, with
// ink where poppler's rendering of the PDF has it.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>

#include "tests/e2e/pages.h"
#include "tests/e2e/scheduler.h"
#include "tests/support/program.h"
#include "tools/jobdecode/jobdecode.h"

using namespace testsupport;

namespace {

// A5 (420 x 595 points, 12 points of margin) at a quarter inch per cell.
constexpr int kColumns = 23, kRows = 33;

const std::string kDocument = std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/e2e/document.pdf";

bool HasLine(const jobdecode::Job& job, const std::string& line) {
  return std::find(job.pjl.begin(), job.pjl.end(), line) != job.pjl.end();
}

std::string Lines(const jobdecode::Job& job) {
  std::string all;
  for (const std::string& l : job.pjl) all += "  " + l + "\n";
  return all;
}

// Secure-print settings of the print dialog: a name as its count and one
// decimal character code per character.
std::vector<std::string> NameSettings(const std::string& field, const std::string& name) {
  const std::string prefix = "com.tarsel.print.PrintSettings." + field;
  std::vector<std::string> args = {"-o", prefix + "cnt=" + std::to_string(name.size())};
  for (std::size_t i = 0; i < name.size(); ++i) {
    args.push_back("-o");
    args.push_back(prefix + "..a." + std::to_string(i) +
                   "..n.=" + std::to_string(static_cast<unsigned char>(name[i])));
  }
  return args;
}

struct PrintCase {
  std::string name;
  std::string ppd;
  std::vector<std::string> options;
  // The document's pages as printed, in order (1-based); a negative number
  // is the page turned by 180 degrees.
  std::vector<int> pages;
  std::vector<std::string> pjl;  // lines the job header must have
};

}  // namespace

TEST(PdfPrint, DocumentPrintsThroughCupsFiltersAndTheRasterFilter) {
  if (std::string missing = e2e::MissingPrerequisite({"/usr/lib/cups/filter/pdftopdf",
                                                      "/usr/lib/cups/filter/gstoraster",
                                                      "/usr/bin/gs", "/usr/bin/pdftoppm"});
      !missing.empty())
    GTEST_SKIP() << missing;

  const std::string dir = e2e::TestDir();
  e2e::Package package;
  ASSERT_TRUE(e2e::InstallPackage(dir + "/install", &package));
  e2e::Scheduler cupsd(dir + "/cups");
  cupsd.UsePackage(package);
  ASSERT_TRUE(cupsd.Start());
  const std::string out = e2e::WritableByLp(dir + "/out");
  // A network printer whose backend answers: the filters read its status
  // over SNMP instead of waiting for an answer that never comes.
  const std::string scenario = dir + "/printer.scn";
  std::ofstream(scenario) << "bidi 0\n";

  const std::vector<PrintCase> cases = {
      {"plain", "tarsel-selda-5200.ppd", {}, {1, 2, 3, 4}, {"@PJL SET PAPER = A5"}},
      // Driver duplex at 1200 dpi: the back side first, turned for the
      // long edge, then the front.
      {"duplex1200",
       "tarsel-selda-5200.ppd",
       {"-o", "Duplex=DuplexNoTumble", "-o", "QXResolution=2400x600dpi", "-o", "page-ranges=1-2"},
       {-2, 1},
       {"@PJL SET DXBACKSIDEFIRSTSENDMODE=ON", "@PJL SET PCLCONPULSORYFFIGNOREMODE=ON"}},
      {"skipblank", "tarsel-selda-5200.ppd", {"-o", "QXSkipBlank=ON"}, {1, 2, 4}, {}},
      {"secure",
       "tarsel-selda-5300.ppd",
       [] {
         std::vector<std::string> o = {"-o", "com.tarsel.print.PrintSettings.secureprint=ON", "-o",
                                       "com.tarsel.print.PrintSettings.password=4711"};
         for (auto v : {NameSettings("username", "Ann"), NameSettings("jobname", "Budget")})
           o.insert(o.end(), v.begin(), v.end());
         return o;
       }(),
       {1, 2, 3, 4},
       {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=4711",
        "@PJL SET JOBNAME=\"Budget\"", "@PJL SET USERNAME=\"Ann\""}},
      // Variant A expands 300 dpi pages to 600 dpi.
      {"orvik300x600",
       "tarsel-orvik-3108.ppd",
       {"-o", "QXResolution=300x600dpi"},
       {1, 2, 3, 4},
       {}},
  };

  // All queues print at once, as a busy scheduler does.
  std::vector<int> jobs;
  for (const PrintCase& c : cases) {
    ASSERT_EQ(cupsd.AddQueue(c.name, e2e::SimUri(scenario, out, c.name), package.Ppd(c.ppd)), "");
    std::vector<std::string> args = {"-U", "alice", "-t", "Report " + c.name, "-o", "media=A5"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(kDocument);
    std::string error;
    jobs.push_back(cupsd.Submit(c.name, args, &error));
    ASSERT_GT(jobs.back(), 0) << c.name << ": " << error;
  }

  std::string error;
  const std::vector<e2e::Image> reference = e2e::RenderPdf(kDocument, 40, &error);
  ASSERT_EQ(reference.size(), 4u) << error;
  std::vector<e2e::InkMap> referenceMaps;
  for (const e2e::Image& page : reference)
    referenceMaps.push_back(e2e::Cells(page, kColumns, kRows));
  ASSERT_EQ(referenceMaps[2].Total(), 0) << "page 3 of the document is blank";

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PrintCase& c = cases[i];
    SCOPED_TRACE(c.name);
    e2e::JobState job = cupsd.WaitForJob(jobs[i], 120);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED)
        << "job " << jobs[i] << ":" << job.message << "\n"
        << cupsd.LogExcerpt() << ReadFile(out + "/" + c.name + ".log");

    const std::string stream = ReadFile(out + "/" + c.name + ".prn");
    jobdecode::Job decoded;
    try {
      decoded = jobdecode::DecodeJob(
          std::span(reinterpret_cast<const uint8_t*>(stream.data()), stream.size()));
    } catch (const jobdecode::DecodeError& e) {
      FAIL() << e.what();
    }
    EXPECT_TRUE(HasLine(decoded, "@PJL JOB NAME=\"Report " + c.name + "\"")) << Lines(decoded);
    for (const std::string& line : c.pjl) EXPECT_TRUE(HasLine(decoded, line)) << line;
    ASSERT_EQ(decoded.pages.size(), c.pages.size()) << Lines(decoded);
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      const jobdecode::Page& page = decoded.pages[p];
      SCOPED_TRACE("printed page " + std::to_string(p + 1) + ": " +
                   std::to_string(page.widthBytes * 8) + " x " + std::to_string(page.rows));
      e2e::InkMap printed = e2e::Cells(
          e2e::OnSheet(page.bits, page.widthBytes, page.rows, 420, 595, 12), kColumns, kRows);
      const e2e::InkMap& want = referenceMaps[std::abs(c.pages[p]) - 1];
      EXPECT_EQ(e2e::CompareInk(printed, c.pages[p] < 0 ? want.Turned() : want), "");
    }
  }
}
