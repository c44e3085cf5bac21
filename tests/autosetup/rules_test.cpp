// Which paper sizes, duplex default and country code a model gets in a
// country: a PPD that offers every size, run through the tool per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/autosetup/run_autosetup.h"

using namespace testsupport;
using autosetuptest::RunAutoSetup;

namespace {

// Every size the generated PPDs can offer; a case's expected output is this list minus its deleted
// sizes, so a name in a deleted list that is absent here changes nothing.
const std::vector<std::string> kEverySize = {"Letter",    "A4",         "B5",
                                             "B6",        "ISOB5",      "Executive",
                                             "Postcard",  "3x5",        "FanFoldGermanLegal",
                                             "210x270mm", "195x270mm",  "184x260mm",
                                             "197x273mm", "Env10",      "EnvDL",
                                             "EnvC5",     "EnvMonarch", "EnvPRC5Rotated",
                                             "EnvYou4",   "EnvChou3",   "EnvChou4"};

using Sizes = std::vector<std::string>;
// Sizes the tool is expected to delete, per country and model class; Japan uses this one list for
// mono and colour models 13 and 14 alike.
const Sizes kJapan = {"Executive", "210x270mm",  "195x270mm",          "184x260mm", "197x273mm",
                      "ISOB5",     "3x5",        "FanFoldGermanLegal", "Env10",     "EnvDL",
                      "EnvC5",     "EnvMonarch", "EnvPRC5Rotated"};
// Chinese mono models 12 and 14 lose these five; model 13 also loses 3x5, in the next list.
const Sizes kChinaMono = {"210x270mm", "Postcard", "EnvYou4", "EnvChou3", "EnvChou4"};
const Sizes kChinaMono13 = {"210x270mm", "Postcard", "EnvYou4", "EnvChou3", "EnvChou4", "3x5"};
// Colour in China keeps EnvChou4, which mono loses.
const Sizes kChinaColor = {"210x270mm", "Postcard", "EnvYou4", "EnvChou3"};
// Taiwan follows the Chinese pattern: model 13 adds 3x5, and colour keeps EnvChou4.
const Sizes kTaiwanMono = {"195x270mm", "184x260mm", "197x273mm", "Postcard",
                           "EnvYou4",   "EnvChou3",  "EnvChou4"};
const Sizes kTaiwanMono13 = {"195x270mm", "184x260mm", "197x273mm", "Postcard",
                             "EnvYou4",   "EnvChou3",  "EnvChou4",  "3x5"};
const Sizes kTaiwanColor = {"195x270mm", "184x260mm", "197x273mm",
                            "Postcard",  "EnvYou4",   "EnvChou3"};
const Sizes kKoreaColor = {"210x270mm", "195x270mm", "184x260mm", "197x273mm",
                           "Postcard",  "EnvYou4",   "EnvChou3"};
// The list for every other region, and for locales that give no region at all, such as C, POSIX or
// a bare language.
const Sizes kOtherMono = {"210x270mm", "195x270mm", "184x260mm", "197x273mm", "B5",
                          "B6",        "Postcard",  "EnvYou4",   "EnvChou3",  "EnvChou4"};
// Colour elsewhere keeps B5 and EnvChou4, which mono loses.
const Sizes kOtherColor = {"210x270mm", "195x270mm", "184x260mm", "197x273mm",
                           "B6",        "Postcard",  "EnvYou4",   "EnvChou3"};

// A PPD offering every size but those in without, under all four size keywords.
std::string RulesPpd(const char* colorDevice, int model, const Sizes& without,
                     const std::string& duplexDefault, const std::string& countryCode) {
  // Filtering in kEverySize order means input and expected output list the remaining sizes
  // identically, so the tool must delete lines without reordering the rest.
  std::vector<std::string> sizes;
  for (const std::string& s : kEverySize) {
    if (std::find(without.begin(), without.end(), s) == without.end()) sizes.push_back(s);
  }
  std::string ppd = "*PPD-Adobe: \"4.3\"\n";
  // A null colorDevice writes no *ColorDevice line; the cases expect that to be handled as mono.
  if (colorDevice) ppd += std::string("*ColorDevice: ") + colorDevice + "\n";
  ppd += "*cupsModelNumber: " + std::to_string(model) + "\n";
  // Written as a whole line; the input always carries the JP line, so the expected line shows what
  // the tool must replace it with.
  ppd += countryCode + "\n";
  ppd += "*OpenUI *Duplex/2-Sided Printing: PickOne\n" + duplexDefault + "\n";
  ppd += "*Duplex None/Off: \"\"\n*Duplex DuplexNoTumble/Long Edge: \"\"\n*CloseUI: *Duplex\n";
  for (const char* keyword : {"PageSize", "PageRegion"}) {
    ppd += std::string("*OpenUI *") + keyword + "/Media Size: PickOne\n";
    // Defaults stay A4, which no deleted list contains, so the default entries are the same before
    // and after.
    ppd += std::string("*Default") + keyword + ": A4\n";
    for (const std::string& s : sizes) {
      ppd += std::string("*") + keyword + " " + s + "/" + s +
             ": \"<</PageSize[100 200]>>setpagedevice\"\n";
    }
    ppd += std::string("*CloseUI: *") + keyword + "\n";
  }
  for (const char* keyword : {"ImageableArea", "PaperDimension"}) {
    ppd += std::string("*Default") + keyword + ": A4\n";
    for (const std::string& s : sizes) {
      ppd += std::string("*") + keyword + " " + s + "/" + s + ": \"100 200\"\n";
    }
  }
  // Translation lines come after the sizes, so a deleted size must lose its *ja.PageSize line too
  // for the output to match.
  for (const std::string& s : sizes) ppd += "*ja.PageSize " + s + "/" + s + ": \"\"\n";
  return ppd;
}

struct RuleCase {
  const char* what;
  const char* colorDevice;  // value of *ColorDevice, or none
  int model;
  std::vector<std::string> locale;
  Sizes deleted;
  // True when the default duplex changes from None to DuplexNoTumble; in these cases that happens
  // for mono models 12 and 13 outside China, and never for model 14 or for colour.
  bool duplexChanges;
  const char* countryCode;  // the *ISOCountryCode line afterwards
};

// The country line every input carries.
const char* const kJP = "*ISOCountryCode: \"JP\"";

}  // namespace

TEST(AutoSetupRules, ModelAndCountryChooseSizesDuplexAndCountryCode) {
  // The locale cases pin down the region rules: two upper-case letters after the first underscore,
  // ending at '.', '@' or the end; lower case, three letters, an underscore only after '.' or '@',
  // or a quote give an empty code. LC_ALL is read before LC_PAPER before LANG, and an empty value
  // is skipped, but a set value without a region still wins, as LC_ALL=C does.
  const RuleCase cases[] = {
      {"mono 13 in JP", "False", 13, {"LANG=ja_JP.UTF-8"}, kJapan, true, kJP},
      {"mono 12 in CN",
       "False",
       12,
       {"LANG=zh_CN.UTF-8"},
       kChinaMono,
       false,
       "*ISOCountryCode: \"CN\""},
      {"mono 13 in CN",
       "False",
       13,
       {"LANG=zh_CN.UTF-8"},
       kChinaMono13,
       false,
       "*ISOCountryCode: \"CN\""},
      {"mono 12 in TW",
       "False",
       12,
       {"LANG=zh_TW.UTF-8"},
       kTaiwanMono,
       true,
       "*ISOCountryCode: \"TW\""},
      {"mono 13 in TW",
       "False",
       13,
       {"LANG=zh_TW.UTF-8"},
       kTaiwanMono13,
       true,
       "*ISOCountryCode: \"TW\""},
      {"mono 14 in DE",
       "False",
       14,
       {"LANG=de_DE.UTF-8"},
       kOtherMono,
       false,
       "*ISOCountryCode: \"DE\""},
      {"mono 13 in KR",
       "False",
       13,
       {"LANG=ko_KR.UTF-8"},
       kOtherMono,
       true,
       "*ISOCountryCode: \"KR\""},
      {"mono 12 in HK",
       "False",
       12,
       {"LANG=zh_HK.UTF-8"},
       kOtherMono,
       true,
       "*ISOCountryCode: \"HK\""},
      {"no ColorDevice is mono",
       nullptr,
       13,
       {"LANG=de_DE.UTF-8"},
       kOtherMono,
       true,
       "*ISOCountryCode: \"DE\""},
      {"colour 13 in JP", "True", 13, {"LANG=ja_JP.UTF-8"}, kJapan, false, kJP},
      {"colour 12 in CN",
       "True",
       12,
       {"LANG=zh_CN.UTF-8"},
       kChinaColor,
       false,
       "*ISOCountryCode: \"CN\""},
      {"colour 13 in TW",
       "True",
       13,
       {"LANG=zh_TW.UTF-8"},
       kTaiwanColor,
       false,
       "*ISOCountryCode: \"TW\""},
      {"colour 13 in KR",
       "True",
       13,
       {"LANG=ko_KR.UTF-8"},
       kKoreaColor,
       false,
       "*ISOCountryCode: \"KR\""},
      {"colour 12 in DE",
       "True",
       12,
       {"LANG=de_DE.UTF-8"},
       kOtherColor,
       false,
       "*ISOCountryCode: \"DE\""},
      {"locale C has no region",
       "False",
       14,
       {"LANG=C"},
       kOtherMono,
       false,
       "*ISOCountryCode: \"\""},
      {"POSIX", "True", 13, {"LANG=POSIX"}, kOtherColor, false, "*ISOCountryCode: \"\""},
      {"language alone", "False", 13, {"LANG=en"}, kOtherMono, true, "*ISOCountryCode: \"\""},
      {"modifier ends the region",
       "False",
       14,
       {"LANG=sr_RS@latin"},
       kOtherMono,
       false,
       "*ISOCountryCode: \"RS\""},
      {"no codeset", "False", 14, {"LANG=fr_FR"}, kOtherMono, false, "*ISOCountryCode: \"FR\""},
      {"lower-case region",
       "False",
       14,
       {"LANG=ja_jp.UTF-8"},
       kOtherMono,
       false,
       "*ISOCountryCode: \"\""},
      {"three-letter region",
       "False",
       14,
       {"LANG=ja_JPN.UTF-8"},
       kOtherMono,
       false,
       "*ISOCountryCode: \"\""},
      {"underscore only after the codeset or modifier",
       "False",
       14,
       {"LANG=en.ISO_DE@x_FR"},
       kOtherMono,
       false,
       "*ISOCountryCode: \"\""},
      {"quote in the region",
       "False",
       14,
       {"LANG=de_D\"\n*X"},
       kOtherMono,
       false,
       "*ISOCountryCode: \"\""},
      {"LC_ALL comes first",
       "False",
       14,
       {"LC_ALL=ja_JP.UTF-8", "LC_PAPER=de_DE", "LANG=ko_KR"},
       kJapan,
       false,
       kJP},
      {"LC_PAPER before LANG",
       "False",
       14,
       {"LC_PAPER=zh_CN.UTF-8", "LANG=ja_JP"},
       kChinaMono,
       false,
       "*ISOCountryCode: \"CN\""},
      {"empty LC_ALL is skipped",
       "False",
       14,
       {"LC_ALL=", "LANG=zh_TW.UTF-8"},
       kTaiwanMono,
       false,
       "*ISOCountryCode: \"TW\""},
      {"set LC_ALL without region wins",
       "False",
       14,
       {"LC_ALL=C", "LANG=ja_JP.UTF-8"},
       kOtherMono,
       false,
       "*ISOCountryCode: \"\""},
  };
  for (const RuleCase& c : cases) {
    // Every input offers all sizes, defaults to no duplex and says JP; the expected text comes
    // from the same generator, so only the case's deletions, duplex default and country line may
    // differ.
    std::string input = RulesPpd(c.colorDevice, c.model, {}, "*DefaultDuplex: None", kJP);
    std::string expected =
        RulesPpd(c.colorDevice, c.model, c.deleted,
                 c.duplexChanges ? "*DefaultDuplex: DuplexNoTumble" : "*DefaultDuplex: None",
                 c.countryCode) +
        "\n";
    RunResult r = RunAutoSetup(TempFile(input, ".ppd"), c.locale);
    // c.what labels each failure, since all cases run inside one test.
    EXPECT_EQ(r.exitStatus, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out, expected) << c.what;
  }
}

// With no locale variable, or only empty ones, nothing is adapted: JP stays and no size goes,
// unlike LANG=C, which empties the country code.
TEST(AutoSetupRules, NoLocaleWritesThePpdUnchanged) {
  std::string input = RulesPpd("False", 13, {}, "*DefaultDuplex: None", kJP);
  for (const std::vector<std::string>& locale :
       {std::vector<std::string>{}, {"LC_ALL=", "LC_PAPER=", "LANG="}}) {
    RunResult r = RunAutoSetup(TempFile(input, ".ppd"), locale);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, input + "\n");
  }
}
