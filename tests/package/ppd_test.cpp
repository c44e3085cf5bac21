// The PPDs compiled from tarsel.drv, as installed: CUPS's checker passes
// them, libcups reads from them what the filters rely on, and the auto-setup
// tool keeps them valid in every country.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "tests/package/stage.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using namespace packagetest;
using namespace testsupport;

namespace {

// One row per installed PPD: its file name, the raster filter it must name, the model number
// libcups must read from it, and whether it must offer colour, fax output, a secure-code attribute
// and duplex; each flag is checked against the PPD in the tests below.
struct Model {
  const char* file;
  const char* filter;
  int number;
  bool color;
  bool fax;
  bool secure;
  bool duplex;
};

// One monochrome model per filter build at least, the model numbers spread
// over the builds, the multifunction model and a colour model.
const Model kModels[] = {
    {"tarsel-orvik-3108.ppd", "rastertoorvik", 8, false, false, false, true},
    {"tarsel-orvik-3112.ppd", "rastertoorvik", 12, false, false, true, true},
    {"tarsel-selda-5200.ppd", "rastertoselda", 9, false, false, false, true},
    {"tarsel-selda-5200mfp.ppd", "rastertoselda", 9, false, true, false, true},
    {"tarsel-selda-5300.ppd", "rastertoselda", 13, false, false, true, true},
    {"tarsel-selda-c5200.ppd", "rastertoselda", 5, true, false, false, true},
    {"tarsel-teklo-2206.ppd", "rastertoteklo", 6, false, false, false, false},
    {"tarsel-teklo-2214.ppd", "rastertoteklo", 14, false, false, true, true},
};

// Lets PpdPtr call ppdClose on every PPD that Open returns once the pointer leaves scope,
// including when an ASSERT returns early from a loop.
struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

// Looks in the staged install's PPD folder, not the host's; a missing or unreadable file gives a
// null pointer, which each caller asserts on.
PpdPtr Open(const std::string& file) {
  return PpdPtr(ppdOpenFile((Stage() + Installed().ppds + "/" + file).c_str()));
}

// Keeps the choices in the PPD's own order, so the comparisons below check order as well as
// content; an option the PPD lacks gives an empty list, which is how models without Duplex or
// QXOutput are checked.
std::vector<std::string> Choices(ppd_file_t* ppd, const char* keyword) {
  std::vector<std::string> choices;
  if (ppd_option_t* option = ppdFindOption(ppd, keyword)) {
    for (int i = 0; i < option->num_choices; ++i) choices.push_back(option->choices[i].choice);
  }
  return choices;
}

// The printer-state reasons that the bundle's status tables name.
std::set<std::string> TableReasons() {
  // Read from the source tree, so the reasons checked are those of the bundle as written, whatever
  // the install copies.
  const std::string resources =
      std::string(TARSEL_SOURCE_DIR) + "/resources/bundle/commandtovesk.bundle/Contents/Resources/";
  // Matches lower-case hyphenated words ending in -report, -warning or -error inside a key or
  // string element, as "cover-open-warning" in "<string>cover-open-warning</string>"; other words
  // in the tables are not taken.
  const std::regex reason("<(?:key|string)>([a-z]+(?:-[a-z]+)*-(?:report|warning|error))</");
  // A set, so a reason named in both tables, or many times in one, is checked once.
  std::set<std::string> reasons;
  for (const char* table : {"StandardStatus.plist", "StatusMessage.plist"}) {
    const std::string text = ReadFile(resources + table);
    // Group 1 of each match is the bare reason without its tags.
    for (std::sregex_iterator it(text.begin(), text.end(), reason), end; it != end; ++it)
      reasons.insert((*it)[1]);
  }
  return reasons;
}

}  // namespace

// StagedPpds must equal the kModels files in the same order, so adding or dropping a PPD fails
// here until kModels follows; each staged file then goes through cupstestppd by way of
// CupsAccepts.
TEST(Ppds, EveryModelIsInstalledAndPassesCupstestppd) {
  ASSERT_FALSE(Stage().empty()) << StageError();
  if (SystemProgram("cupstestppd").empty()) GTEST_SKIP() << "cupstestppd (cups-client) is missing";
  std::vector<std::string> expected;
  for (const Model& m : kModels) expected.push_back(Stage() + Installed().ppds + "/" + m.file);
  EXPECT_EQ(StagedPpds(), expected);
  for (const std::string& ppd : StagedPpds()) {
    std::string report;
    EXPECT_TRUE(CupsAccepts(ppd, report)) << report;
  }
}

TEST(Ppds, EachModelNamesItsFiltersAndOffersTheOptionsTheFiltersRead) {
  ASSERT_FALSE(Stage().empty()) << StageError();
  const Layout& at = Installed();
  const std::set<std::string> reasons = TableReasons();
  // A floor on the count keeps the reason loop below from passing with nothing to check if the
  // regex stops matching.
  ASSERT_GE(reasons.size(), 10u);
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.file);
    PpdPtr ppd = Open(m.file);
    ASSERT_TRUE(ppd) << ppdErrorString(ppdLastError(nullptr));
    EXPECT_EQ(ppd->model_number, m.number);
    EXPECT_EQ(ppd->color_device != 0, m.color);
    // The raster filters print on grey models only; the colour model prints in black.
    EXPECT_STREQ(ppdFindAttr(ppd.get(), "DefaultColorSpace", nullptr)->value, "Gray");

    // Compared as sets, so the order of the filter lines does not matter, but any extra or missing
    // filter fails.
    std::set<std::string> filters(ppd->filters, ppd->filters + ppd->num_filters);
    EXPECT_EQ(filters,
              (std::set<std::string>{std::string("application/vnd.cups-raster 0 ") + m.filter,
                                     "application/vnd.cups-command 0 " + at.commandFilter}));
    EXPECT_TRUE(ppdFindAttr(ppd.get(), "cupsCommands", nullptr));
    // The halftone LUT folder is named by the manufacturer, the calibration's
    // vendor folder by the icon path: both are the installed printers folder.
    ASSERT_TRUE(ppd->manufacturer);
    // The manufacturer string is joined to the staged root, so the folder must exist in the
    // install rather than on the host.
    EXPECT_TRUE(
        fs::is_directory(Stage() + at.root + "/Library/Printers/" + ppd->manufacturer + "/LUT"));
    ppd_attr_t* icon = ppdFindAttr(ppd.get(), "APPrinterIconPath", nullptr);
    ASSERT_TRUE(icon);
    EXPECT_TRUE(std::regex_match(
        icon->value,
        std::regex("/Library/Printers/" + std::string(ppd->manufacturer) + "/Icons/[^/]+\\.icns")))
        << icon->value;
    // Models marked secure must carry QXSecureCode, and no others may.
    EXPECT_EQ(ppdFindAttr(ppd.get(), "QXSecureCode", nullptr) != nullptr, m.secure);

    using V = std::vector<std::string>;
    EXPECT_EQ(Choices(ppd.get(), "QXResolution"),
              (V{"300dpi", "600dpi", "300x600dpi", "2400x600dpi"}));
    EXPECT_EQ(Choices(ppd.get(), "QXHalfTonePattern"), (V{"HalftoneKind1", "HalftoneKind4"}));
    EXPECT_EQ(Choices(ppd.get(), "TonerSaveMode"), (V{"OFF", "ON"}));
    EXPECT_EQ(Choices(ppd.get(), "QXImproveOutput"),
              (V{"OFF", "QXLessPaperCurl", "QXFixIntensity"}));
    EXPECT_EQ(Choices(ppd.get(), "QXReduceGhost"), (V{"OFF", "ON"}));
    EXPECT_EQ(Choices(ppd.get(), "QXReverse"), (V{"OFF", "ON"}));
    EXPECT_EQ(Choices(ppd.get(), "QXSkipBlank"), (V{"OFF", "ON"}));
    for (const char* slot : {"Tray1", "Tray2", "MPTray", "Manual"})
      EXPECT_TRUE(ppdFindChoice(ppdFindOption(ppd.get(), "QXInputSlot"), slot)) << slot;
    // The filters take any value of ManualFeed, the default included, for
    // the manual slot: a PPD option of that name would feed every page there.
    EXPECT_FALSE(ppdFindOption(ppd.get(), "ManualFeed"));
    // Empty lists here require models without duplex or fax to have no Duplex or QXOutput choices
    // at all.
    const V duplex = m.duplex ? V{"None", "DuplexNoTumble", "DuplexTumble"} : V{};
    const V output = m.fax ? V{"Printer", "Facsimile"} : V{};
    EXPECT_EQ(Choices(ppd.get(), "Duplex"), duplex);
    EXPECT_EQ(Choices(ppd.get(), "QXOutput"), output);

    struct Range {
      const char* option;
      const char* param;
      int min, max;
    } ranges[] = {{"QXDensityAdjustment", "Density", -6, 6}, {"QXSleepTime", "Time", 1, 60}};
    for (const Range& r : ranges) {
      // The parameter is sought only when the custom option exists; either one missing leaves
      // param null and stops this model's checks.
      ppd_coption_t* custom = ppdFindCustomOption(ppd.get(), r.option);
      ppd_cparam_t* param = custom ? ppdFindCustomParam(custom, r.param) : nullptr;
      ASSERT_TRUE(param) << r.option;
      EXPECT_EQ(param->type, PPD_CUSTOM_INT);
      EXPECT_EQ(param->minimum.custom_int, r.min) << r.option;
      EXPECT_EQ(param->maximum.custom_int, r.max) << r.option;
    }

    // Every reason from the bundle's tables needs its own cupsIPPReason entry in every PPD.
    for (const std::string& reason : reasons)
      EXPECT_TRUE(ppdFindAttr(ppd.get(), "cupsIPPReason", reason.c_str())) << reason;
    // The empty keyword makes every condition without a keyword of its own known.
    EXPECT_TRUE(ppdFindAttr(ppd.get(), "cupsIPPReason", ""));
  }
}

TEST(Ppds, ChoicesGiveTheRasterTheFiltersExpect) {
  ASSERT_FALSE(Stage().empty()) << StageError();
  struct Case {
    const char* option;
    const char* choice;  // nullptr: the defaults
    unsigned dpi, bits;
  } cases[] = {
      {nullptr, nullptr, 600, 8},
      {"QXResolution", "300dpi", 300, 8},
      {"QXResolution", "600dpi", 600, 8},
      // Sent expanded to 600 dpi by the filter.
      {"QXResolution", "300x600dpi", 300, 8},
      {"QXResolution", "2400x600dpi", 1200, 8},
  };
  for (const Model& m : kModels) {
    PpdPtr ppd = Open(m.file);
    ASSERT_TRUE(ppd) << m.file;
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Only the fax model gets these two cases: Printer must give the same 600 dpi, 8-bit raster as
    // the defaults, Facsimile a 200 dpi, 1-bit one.
    if (m.fax) {
      all.push_back({"QXOutput", "Printer", 600, 8});
      all.push_back({"QXOutput", "Facsimile", 200, 1});  // the fax pages
    }
    for (const Case& c : all) {
      // The defaults are marked again before each case, so a choice marked in an earlier case does
      // not carry over into the next header.
      ppdMarkDefaults(ppd.get());
      if (c.option) ppdMarkOption(ppd.get(), c.option, c.choice);
      // Zeroed, so any field the PPD leaves unset reads as zero.
      cups_page_header2_t h{};
      // Builds the page header the filters would receive for the marked choices; both resolution
      // fields must then equal the case's dpi.
      ASSERT_EQ(cupsRasterInterpretPPD(&h, ppd.get(), 0, nullptr, nullptr), 0)
          << m.file << " " << cupsRasterErrorString();
      const std::string what = std::string(m.file) + " " + (c.choice ? c.choice : "defaults");
      EXPECT_EQ(h.HWResolution[0], c.dpi) << what;
      EXPECT_EQ(h.HWResolution[1], c.dpi) << what;
      EXPECT_EQ(h.cupsBitsPerColor, c.bits) << what;
      // The filters encode black pages only.
      EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_K) << what;
    }
  }
}

TEST(Ppds, AutoSetupKeepsEveryPpdValidInEachCountry) {
  ASSERT_FALSE(Stage().empty()) << StageError();
  if (SystemProgram("cupstestppd").empty()) GTEST_SKIP() << "cupstestppd (cups-client) is missing";
  const std::string tool = Stage() + Installed().bin + "/TarselAutoSetup";
  // Each PPD is run through the tool once per locale, and the original text is kept to show that
  // the tool changed something.
  for (const std::string& ppd : StagedPpds()) {
    const std::string original = ReadFile(ppd);
    for (const char* lang :
         {"en_US.UTF-8", "de_DE.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8", "ja_JP.UTF-8"}) {
      RunOptions run;
      run.program = "/usr/bin/env";
      // env -u first drops any inherited LANG and LC_ALL, since an LC_ALL would override LANG; the
      // given LANG alone then picks the country rule.
      run.args = {"-u", "LANG", "-u", "LC_ALL", std::string("LANG=") + lang, tool, "queue", ppd};
      run.channels = false;
      RunResult r = RunProgram(run);
      ASSERT_EQ(r.exitStatus, 0) << ppd << " " << lang << r.err;
      // An empty output would mean no rewritten PPD to check.
      ASSERT_FALSE(r.out.empty()) << ppd << " " << lang;
      EXPECT_NE(r.out, original) << ppd << " " << lang << ": no country rule applied";
      std::string report;
      // The rewritten text goes to a temporary .ppd file because CupsAccepts checks a path, not a
      // string.
      EXPECT_TRUE(CupsAccepts(TempFile(r.out, ".ppd"), report)) << lang << "\n" << report;
    }
  }
}
