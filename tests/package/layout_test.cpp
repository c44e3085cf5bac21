// make install's layout: every piece where CUPS and the filters look for it,
// with the owners and modes CUPS demands of filters, and the installed
// filters finding the installed bundle through the installed PPDs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/package/stage.h"
#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

namespace fs = std::filesystem;
using namespace packagetest;
using namespace testsupport;

namespace {

const std::string kSourceBundle =
    std::string(TARSEL_SOURCE_DIR) + "/resources/bundle/commandtovesk.bundle";

// The text of a key in an old-style strings table ("key" = "text";).
std::string StringsValue(const std::string& table, const std::string& key) {
  std::istringstream in(ReadFile(table));
  const std::string start = "\"" + key + "\" = \"";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(start) && line.ends_with("\";"))
      return line.substr(start.size(), line.size() - start.size() - 2);
  }
  return "";
}

}  // namespace

TEST(InstallLayout, PutsEveryPieceWhereCupsAndTheFiltersLook) {
  const std::string& stage = Stage();
  ASSERT_FALSE(stage.empty()) << StageError();
  const Layout& at = Installed();
  struct Expected {
    std::string path;
    mode_t mode;  // permission bits; directories have S_IFDIR in the check below
    bool dir = false;
  };
  std::vector<Expected> expected = {
      {at.filters + "/rastertoorvik", 0755},
      {at.filters + "/rastertoselda", 0755},
      {at.filters + "/rastertoteklo", 0755},
      {at.commandFilter, 0755},
      {at.bin + "/TarselAutoSetup", 0755},
      {at.printers + "/LUT", 0755, true},
      {at.ppds, 0755, true},
  };
  // The bundle's resources, each as in the source tree.
  for (const std::string& rel : Tree(kSourceBundle + "/Contents")) {
    const std::string source = kSourceBundle + "/Contents" + rel;
    const std::string installed = at.bundle + "/Contents" + rel;
    if (fs::is_directory(source)) {
      expected.push_back({installed, 0755, true});
    } else {
      expected.push_back({installed, 0644});
      EXPECT_EQ(ReadFile(stage + installed), ReadFile(source)) << rel;
    }
  }
  for (const std::string& ppd : StagedPpds()) expected.push_back({ppd.substr(stage.size()), 0644});
  for (const Expected& e : expected) {
    struct stat st;
    ASSERT_EQ(stat((stage + e.path).c_str(), &st), 0) << e.path << " is not installed";
    EXPECT_EQ(S_ISDIR(st.st_mode), e.dir) << e.path;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
  }

  // CUPS runs a filter only when root owns it and its folders and nobody
  // else may write them.
  for (const std::string& rel : Tree(stage)) {
    struct stat st;
    ASSERT_EQ(lstat((stage + rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << rel << " is writable by others";
    if (IsRoot()) {
      EXPECT_EQ(st.st_uid, 0u) << rel;
    }
  }
  // A DESTDIR install leaves the cache folder to the package's postinst.
  EXPECT_FALSE(fs::exists(stage + at.cache));
}

TEST(InstallLayout, InstalledFiltersFindTheBundleThroughTheirPpd) {
  const std::string& stage = Stage();
  ASSERT_FALSE(stage.empty()) << StageError();
  const Layout& at = Installed();
  // The printer reports an open cover: the filter adds the reason and shows
  // the bundle's German text for it.
  const std::string text = StringsValue(
      kSourceBundle + "/Contents/Resources/de.lproj/Localizable.strings", "MonoCoverOpen");
  ASSERT_FALSE(text.empty());
  cups_page_header2_t h = MakeHeader(640, 100);
  h.PageSize[0] = 612;
  h.PageSize[1] = 792;
  const std::string raster = WriteRaster({WhitePage(h)});
  const std::string dir = TempDir();
  std::ofstream(dir + "/printer.scn") << "bidi 1\nstatus 64002 \"COVER OPEN\"\n";
  std::ofstream(dir + "/job.ras") << raster;

  struct Case {
    const char* ppd;
    const char* filter;
  } cases[] = {{"tarsel-orvik-3108.ppd", "rastertoorvik"},
               {"tarsel-selda-5200.ppd", "rastertoselda"},
               {"tarsel-teklo-2214.ppd", "rastertoteklo"}};
  for (const Case& c : cases) {
    for (const std::string& root : {stage + at.root, dir + "/empty-root"}) {
      RunOptions run;
      run.program = BinPath("printersim");
      run.args = {"--input",
                  dir + "/job.ras",
                  "--log",
                  dir + "/printer.log",
                  "--save",
                  dir + "/printer.prn",
                  "--timeout",
                  "60",
                  dir + "/printer.scn",
                  "--",
                  stage + at.filters + "/" + c.filter};
      for (const std::string& arg : FilterArgs()) run.args.push_back(arg);
      run.env = {{"PPD", stage + at.ppds + "/" + c.ppd},
                 {"DEVICE_URI", "socket://192.0.2.7:9100"},
                 {"SOFTWARE", "CUPS/2.4"},
                 {"APPLE_LANGUAGE", "de"},
                 {"TARSEL_ROOT", root}};
      run.channels = false;
      run.timeoutSeconds = 90;
      RunResult r = RunProgram(run);
      EXPECT_EQ(r.exitStatus, 0) << c.filter << r.err;
      EXPECT_NE(r.err.find("STATE: +cover-open-warning\n"), std::string::npos) << c.ppd << r.err;
      const bool shown = r.err.find("INFO: " + text + "\n") != std::string::npos;
      // Below another root there is no bundle and so no text.
      EXPECT_EQ(shown, root == stage + at.root) << c.ppd << " below " << root << "\n" << r.err;
      EXPECT_NE(ReadFile(dir + "/printer.prn").find("@PJL ENTER LANGUAGE = PCL"), std::string::npos)
          << c.ppd;
    }
  }
}
