// Resources and their platform layer: the message language and the localized
// lookup after it, strings tables in their standard forms, property lists,
// the command filter bundle found through the PPD, per-class values, the
// model and its predicates, and the message keys the PPD knows.
#include "statuslib/resources.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle.h"
#include "platform/language.h"
#include "platform/plist.h"
#include "platform/strings.h"
#include "statuslib/status.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using testsupport::FixturePath;
using testsupport::TempDir;
using testsupport::TempFile;

// The bundle identifier this test program reports, set by each test
// (programs get theirs at build time from bundle_identifier.cmake).
static const char* gTestIdentifier = nullptr;
// Returns whatever the running test stored, so isCalledFromRasterFiler can be driven case by case;
// Reset puts it back to nullptr before and after each test.
extern "C" const char* tarsel_program_bundle_identifier() {
  return gTestIdentifier;
}

namespace {

using Entries = std::map<std::string, std::string, std::less<>>;

// The bundle as it sits in the source tree; RootWithBundle links it in, so tests read the real
// shipped files unchanged.
const std::string kShippedBundle =
    std::string(TARSEL_SOURCE_DIR) + "/resources/bundle/commandtovesk.bundle";
// The bundle's absolute installed path; tests append it to a temporary root, and the filter
// entries name it as the code under test expects to see it.
const std::string kBundleDir = "/Library/Printers/Tarsel/Filter/commandtovesk.bundle";
// A cupsFilter value of MIME type, cost 0 and program path, with the program inside the bundle's
// Contents/MacOS folder.
const std::string kCommandEntry =
    "application/vnd.cups-command 0 " + kBundleDir + "/Contents/MacOS/commandtovesk";

// Parent folders are made first, so nested paths such as a language's .lproj folder can be written
// in one call.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // Binary mode keeps UTF-16 bytes and carriage returns as given; the temporary stream is flushed
  // and closed at the end of this statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

// UTF-8 text in another encoding, by the C library's iconv.
std::string Encode(const std::string& utf8, const char* to) {
  // iconv_open takes the target first and the source second; on failure it returns (iconv_t)-1,
  // which is reported, but the test goes on.
  iconv_t cd = iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four output bytes per input byte plus 8 is more than UTF-16 ever needs for UTF-8 input, so a
  // single iconv call converts everything.
  std::string out(utf8.size() * 4 + 8, '\0');
  // iconv wants a non-const char**, but it only reads the input through it.
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  // iconv moves both pointers forward and lowers both counts by what it consumed and wrote.
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1));
  iconv_close(cd);
  // Cuts the buffer to the bytes written: "ab" to UTF-16LE starts with 16 bytes, leaves outLeft at
  // 12 and keeps 4.
  out.resize(out.size() - outLeft);
  return out;
}
std::string Utf16Le(const std::string& utf8) {
  // Prepends the little-endian byte order mark; the strings parser refuses UTF-16 without one.
  return "\xFF\xFE" + Encode(utf8, "UTF-16LE");
}
std::string Utf16Be(const std::string& utf8) {
  // Prepends the big-endian byte order mark for the same reason.
  return "\xFE\xFF" + Encode(utf8, "UTF-16BE");
}

// A PPD with the given model and extra lines; PPD names it.
void UsePpd(const std::string& extra, bool colour = false, int model = 9) {
  // A minimal PPD header; ColorDevice and cupsModelNumber come from the arguments, and the extra
  // lines are appended last. The raster cupsFilter line never names a commandto program.
  std::string text =
      "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n"
      "*Manufacturer: \"Tarsel\"\n*Product: \"(Tarsel Test)\"\n*ModelName: \"Tarsel Test\"\n"
      "*ShortNickName: \"Tarsel Test\"\n*NickName: \"Tarsel Test\"\n"
      "*PSVersion: \"(3010.000) 0\"\n*cupsVersion: 2.4\n"
      "*ColorDevice: " +
      std::string(colour ? "True" : "False") + "\n*cupsModelNumber: " + std::to_string(model) +
      "\n*cupsFilter: \"application/vnd.cups-raster 0 rastertoselda\"\n" + extra;
  // TempFile writes the text to a fresh file, and PPD points there, so each later read of the PPD
  // sees this text.
  setenv("PPD", TempFile(text, ".ppd").c_str(), 1);
}

// Wraps one filter entry as a quoted cupsFilter line ending in a newline.
std::string FilterLine(const std::string& entry) {
  return "*cupsFilter: \"" + entry + "\"\n";
}

// A root holding `bundle` at the command filter's installed place.
std::string RootWithBundle(const std::string& bundle) {
  // A fresh directory stands in for the root that the root variable adds in front of every
  // installed path.
  std::string root = TempDir();
  // The parent folder must exist before the link can be placed in it.
  fs::create_directories(root + fs::path(kBundleDir).parent_path().string());
  // A directory link, not a copy, so the bundle at root plus kBundleDir is whatever the caller
  // passed.
  fs::create_directory_symlink(bundle, root + kBundleDir);
  return root;
}

// A bundle of the given files (paths below the bundle's folder).
std::string MakeBundle(const std::map<std::string, std::string>& files) {
  // Contents/Resources is always made, so even an empty map gives a bundle that Bundle::Create
  // accepts.
  std::string dir = TempDir() + "/test.bundle";
  fs::create_directories(dir + "/Contents/Resources");
  // Each key is a path relative to the bundle folder, and its value is written as raw bytes.
  for (const auto& [path, bytes] : files) WriteFile(dir + "/" + path, bytes);
  return dir;
}

// The standard strings table of one language folder, e.g. "de" gives
// Contents/Resources/de.lproj/Localizable.strings.
std::string Lproj(const std::string& language) {
  return "Contents/Resources/" + language + ".lproj/Localizable.strings";
}

// Only /usr/bin/python3 is tried; nullptr makes the plist tests skip their Python parts.
const char* Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : nullptr;
}

// Runs a Python script with arguments; its standard output.
std::string RunPython(const std::string& script, std::vector<std::string> args) {
  // Arguments after the script become sys.argv[1:] in Python.
  testsupport::RunOptions run;
  run.program = Python();
  run.args = {"-c", script};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.channels = false;
  testsupport::RunResult r = testsupport::RunProgram(run);
  // A failing script is reported with its standard error, but its output is still returned.
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  return r.out;
}

// Shared setup for every test below: environment, model, preferred languages and program
// identifier start clear.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Reset runs before and after, so variables set by one test never reach the next.
  void TearDown() override {
    Reset();
    // SetupLanguageWithNeitherSetTouchesNothing expects LC_MESSAGES to read "C", so a locale that
    // setupLanguage set in an earlier test must be undone.
    std::setlocale(LC_MESSAGES, "C");
  }
  static void Reset() {
    // Every variable the code under test reads: the language ones, the PPD, the device URI and the
    // root.
    for (const char* name :
         {"PPD", "APPLE_LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES", "DEVICE_URI", "TARSEL_ROOT"}) {
      unsetenv(name);
    }
    // A default ModelInfo has class and number -1, as when no PPD was read.
    gModelInfo = ModelInfo{};
    platform::SetPreferredLanguages({});
    gTestIdentifier = nullptr;
  }
};

// --- the language ---------------------------------------------------------

TEST_F(Resources, LocalizationFolderNamesReachAPathOnlyAsSafeNames) {
  using Names = std::vector<std::string>;
  // For each preferred list, the exact ordered folder names searched. The encoding suffix and
  // @modifier are dropped, both separator forms follow, then the bare language and its traditional
  // English name, and "en", "English" always close the list. Names with "/", "..", spaces,
  // non-ASCII letters or nothing left give only the fallback.
  struct Case {
    Names preferred;
    Names names;
  } cases[] = {
      {{"de_DE.UTF-8"}, {"de_DE", "de-DE", "de", "German", "en", "English"}},
      {{"de-DE"}, {"de-DE", "de_DE", "de", "German", "en", "English"}},
      {{"ja"}, {"ja", "Japanese", "en", "English"}},
      {{"sr_RS@latin"}, {"sr_RS", "sr-RS", "sr", "en", "English"}},
      {{"zh_Hant_TW"}, {"zh_Hant_TW", "zh-Hant-TW", "zh_Hant", "zh-Hant", "zh", "en", "English"}},
      {{"en_GB.UTF-8"}, {"en_GB", "en-GB", "en", "English"}},
      {{"English"}, {"English", "en"}},
      {{"C"}, {"C", "en", "English"}},
      {{"../../x"}, {"en", "English"}},
      {{"de/../../x"}, {"en", "English"}},
      {{"de DE"}, {"en", "English"}},
      {{"d\xC3\xA9_DE"}, {"en", "English"}},
      {{".UTF-8"}, {"en", "English"}},
      {{""}, {"en", "English"}},
      {{}, {"en", "English"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::LocalizationFolderNames(c.preferred), c.names)
        << (c.preferred.empty() ? "(none)" : c.preferred[0]);
  }
}

// LC_ALL is set so that setlocale succeeds in the test environment; APPLE_LANGUAGE wins over LANG.
TEST_F(Resources, SetupLanguagePrefersAppleLanguageOverLang) {
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("APPLE_LANGUAGE", "fr", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  setupLanguage();
  EXPECT_EQ(platform::PreferredLanguages(), std::vector<std::string>{"fr"});
  // LC_ALL overrides LC_MESSAGES, so the category reads LC_ALL's value once setupLanguage has
  // called setlocale.
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C.UTF-8");

  // With APPLE_LANGUAGE gone, LANG is used, with its encoding suffix kept as is.
  unsetenv("APPLE_LANGUAGE");
  setupLanguage();  // the value is passed on unchanged
  EXPECT_EQ(platform::PreferredLanguages(), std::vector<std::string>{"de_DE.UTF-8"});
}

// A preferred list set beforehand survives when neither variable is set.
TEST_F(Resources, SetupLanguageWithNeitherSetTouchesNothing) {
  setenv("LC_ALL", "C.UTF-8", 1);
  platform::SetPreferredLanguages({"ja"});
  setupLanguage();
  EXPECT_EQ(platform::PreferredLanguages(), std::vector<std::string>{"ja"});
  // TearDown leaves LC_MESSAGES at "C", so still reading "C" shows setlocale was never called.
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");  // setlocale was not called

  setenv("LANG", "de_DE.\xFF", 1);  // not UTF-8: no string is made, nothing changes
  setupLanguage();
  EXPECT_EQ(platform::PreferredLanguages(), std::vector<std::string>{"ja"});
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
}

// One table per form: plain UTF-8 for en, de and de_CH, UTF-16LE for fr and UTF-16BE for ja. Each
// case sets APPLE_LANGUAGE or LANG and checks which table answers.
TEST_F(Resources, LocalizedLookupFollowsTheLanguageChain) {
  std::string bundle = MakeBundle({
      {Lproj("en"), "\"jam\" = \"Paper jam\";\n\"only-en\" = \"English only\";"},
      {Lproj("de"), "\"jam\" = \"Papierstau\";"},
      {Lproj("de_CH"), "\"jam\" = \"Papierstau (CH)\";"},
      {Lproj("fr"), Utf16Le("\"jam\" = \"Bourrage papier\";")},
      {Lproj("ja"), Utf16Be("\"jam\" = \"紙詰まり\";")},
      // Where "../../x" would lead from Contents/Resources.
      {"x.lproj/Localizable.strings", "\"jam\" = \"EVIL\";"},
  });
  // Create gives nullopt for a folder without Contents.
  std::optional<platform::Bundle> b = platform::Bundle::Create(bundle);
  ASSERT_TRUE(b);
  struct Case {
    const char* appleLanguage;
    const char* lang;
    const char* key;
    const char* text;
  } cases[] = {
      {nullptr, nullptr, "jam", "Paper jam"},
      {nullptr, "de_DE.UTF-8", "jam", "Papierstau"},
      {nullptr, "de_CH.UTF-8", "jam", "Papierstau (CH)"},
      {nullptr, "de_CH@euro", "jam", "Papierstau (CH)"},
      {"fr", "de_DE.UTF-8", "jam", "Bourrage papier"},
      {"ja_JP.UTF-8", nullptr, "jam", "紙詰まり"},
      {nullptr, "it_IT.UTF-8", "jam", "Paper jam"},
      {nullptr, "C", "jam", "Paper jam"},
      {nullptr, "../../x", "jam", "Paper jam"},
      {"../../x", "de_DE", "jam", "Paper jam"},
      // The first table found decides; what it lacks stays the key.
      {nullptr, "de_DE.UTF-8", "only-en", "only-en"},
      {nullptr, "en_US.UTF-8", "only-en", "English only"},
      {nullptr, "en_US.UTF-8", "missing", "missing"},
  };
  for (const Case& c : cases) {
    // Clears the environment and preferred list, so a variable from the last case cannot decide
    // this one.
    Reset();
    if (c.appleLanguage) setenv("APPLE_LANGUAGE", c.appleLanguage, 1);
    if (c.lang) setenv("LANG", c.lang, 1);
    setupLanguage();
    // A key no table holds comes back as the key itself.
    EXPECT_EQ(b->CopyLocalizedString(c.key), c.text)
        << (c.appleLanguage ? c.appleLanguage : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// Without an en folder, the fallback reaches "English"; de_AT reaches the German folder through
// its traditional name.
TEST_F(Resources, EnglishFallsBackToTheTraditionalFolderName) {
  std::optional<platform::Bundle> b = platform::Bundle::Create(MakeBundle({
      {Lproj("English"), "\"jam\" = \"Paper jam\";"},
      {Lproj("German"), "\"jam\" = \"Papierstau\";"},
  }));
  ASSERT_TRUE(b);
  setenv("LANG", "it_IT.UTF-8", 1);
  setupLanguage();
  EXPECT_EQ(b->CopyLocalizedString("jam"), "Paper jam");
  setenv("LANG", "de_AT.UTF-8", 1);
  setupLanguage();
  EXPECT_EQ(b->CopyLocalizedString("jam"), "Papierstau");
}

// The de table exists but is refused, and the lookup returns the key instead of going on to the
// English table.
TEST_F(Resources, ABrokenTableTranslatesNothing) {
  std::optional<platform::Bundle> b = platform::Bundle::Create(MakeBundle({
      {Lproj("en"), "\"jam\" = \"Paper jam\";"},
      {Lproj("de"), "\"jam\" = \"Papierstau\""},  // no ';'
  }));
  ASSERT_TRUE(b);
  setenv("LANG", "de_DE.UTF-8", 1);
  setupLanguage();
  EXPECT_EQ(b->CopyLocalizedString("jam"), "jam");
}

// --- strings tables ---------------------------------------------------------

const Entries kOldStyle = {
    {"plain", "Paper jam"},
    {"escapes", "tab\there\nline \"quoted\" back\\slash 'single' q"},
    {"unicode", "été € 😀"},
    {"octal", "ABC"},
    {"utf8", "Papierstau – Öffnen Sie die Abdeckung"},
    {"single", "quoted \"inside\""},
    {"word", "unquoted.word-with/slash:colon$plus+"},
    {"key only", "key only"},
    {"multi\nline", "value /* not a comment */ // nor this"},
    {"dup", "last"},
    {"after", "comment"},
    {"empty", ""},
};

// One fixture in four byte forms must give identical entries, so BOM handling and UTF-16 decoding
// are checked against plain UTF-8.
TEST_F(Resources, OldStyleStringsInUtf8AndUtf16) {
  std::string utf8 = testsupport::ReadFile(FixturePath("statuslib/oldstyle.strings"));
  // A missing fixture reads as empty and would otherwise pass as an empty table.
  ASSERT_FALSE(utf8.empty());
  struct Case {
    const char* form;
    std::string bytes;
  } cases[] = {
      {"UTF-8", utf8},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
      {"UTF-16LE with BOM", Utf16Le(utf8)},
      {"UTF-16BE with BOM", Utf16Be(utf8)},
  };
  for (const Case& c : cases) {
    std::optional<platform::StringsTable> table = platform::StringsTable::Parse(c.bytes);
    ASSERT_TRUE(table) << c.form;
    EXPECT_EQ(table->Entries(), kOldStyle) << c.form;
  }
}

// The XML property list form in UTF-8 and in UTF-16LE with a BOM, then the binary form, written by
// Python's plistlib at run time.
TEST_F(Resources, StringsAsPropertyLists) {
  const Entries expected = {
      {"plain", "Paper jam"},
      {"utf8", "Papierstau – Öffnen Sie die Abdeckung"},
      {"markup", "a <b> & c"},
  };
  std::string xml = testsupport::ReadFile(FixturePath("statuslib/xmlform.strings"));
  for (const std::string& bytes : {xml, Utf16Le(xml)}) {
    std::optional<platform::StringsTable> table = platform::StringsTable::Parse(bytes);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->Entries(), expected);
  }
  // Only the binary part needs Python; the XML checks above have already run.
  if (!Python()) GTEST_SKIP() << "no python3 to write a binary property list";
  // An empty temporary file, used only for its path; the script overwrites it.
  std::string binary = TempFile("", ".strings");
  RunPython(
      "import plistlib, sys\n"
      "d = {'plain': 'Paper jam', 'utf8': 'Papierstau – Öffnen Sie die Abdeckung', "
      "'markup': 'a <b> & c'}\n"
      "open(sys.argv[1], 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n",
      {binary});
  std::optional<platform::StringsTable> table = platform::StringsTable::ReadFile(binary);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Entries(), expected);
}

// Each case holds one fault, and Parse must then return nothing at all rather than the entries
// before the fault.
TEST_F(Resources, StringsTablesWithAFaultAreRefusedWhole) {
  // Opens a dictionary that each case completes or leaves broken.
  const std::string xmlHead = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"invalid UTF-8", "\"a\" = \"\xC3\x28\";"},
      {"UTF-16 without BOM", Encode("\"a\" = \"b\";", "UTF-16LE")},
      {"UTF-16 of odd length", Utf16Le("\"a\" = \"b\";") + "x"},
      {"UTF-16 lone surrogate", "\xFF\xFE\x22\x00\x00\xD8\x22\x00\x3B\x00"},
      {"escaped lone high surrogate", "\"a\" = \"\\UD83Dx\";"},
      {"escaped lone low surrogate", "\"a\" = \"\\UDE00\";"},
      {"\\U without digits", "\"a\" = \"\\Ux\";"},
      {"octal above 0177", "\"a\" = \"\\200\";"},
      {"missing ';'", "\"a\" = \"b\"\n\"c\" = \"d\";"},
      {"unterminated string", "\"a\" = \"b;"},
      {"unterminated comment", "\"a\" = \"b\"; /* open"},
      {"missing value", "\"a\" = ;"},
      {"stray character", "\"a\" = \"b\"; #"},
      {"brace never closed", "{ \"a\" = \"b\";"},
      {"text after the brace", "{ \"a\" = \"b\"; } \"c\" = \"d\";"},
      {"XML value not a string", xmlHead + "<key>a</key><integer>1</integer></dict></plist>"},
      {"XML not a dictionary", "<?xml version=\"1.0\"?><plist><array/></plist>"},
      {"XML invalid UTF-8 value", xmlHead + "<key>a</key><string>\xFF</string></dict></plist>"},
      {"XML malformed", xmlHead + "<key>a</key><string>b</string>"},
      {"binary junk", std::string("bplist00\x01\x02", 10)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(platform::StringsTable::Parse(c.bytes)) << c.what;
  }
}

// Empty input, comments only and a BOM with nothing after it each give an empty table; one pair of
// braces may wrap the whole table, and unquoted words are accepted as keys and values.
TEST_F(Resources, StringsTablesThatAreEmptyOrBraced) {
  struct Case {
    const char* what;
    std::string bytes;
    Entries entries;
  } cases[] = {
      {"empty", "", {}},
      {"only comments", "/* none */ // here\n", {}},
      {"braced", "{ \"a\" = \"b\"; c = d; }\n", {{"a", "b"}, {"c", "d"}}},
      {"UTF-16 empty", "\xFF\xFE", {}},
  };
  for (const Case& c : cases) {
    std::optional<platform::StringsTable> table = platform::StringsTable::Parse(c.bytes);
    ASSERT_TRUE(table) << c.what;
    EXPECT_EQ(table->Entries(), c.entries) << c.what;
  }
}

// --- property lists -------------------------------------------------------------

TEST_F(Resources, PlistWrittenIsReadBackByPythonsPlistlib) {
  // Builds a nested plist, writes it as XML and reads it back with plistlib, so the output must be
  // standard.
  if (!Python()) GTEST_SKIP() << "no python3";
  platform::Plist colours = platform::Plist::Dictionary();
  // Raw bytes including 0x00 and 0xFF, which plistlib's hex() shows as 0100ff7f.
  const std::byte readings[4] = {std::byte{0x01}, std::byte{0x00}, std::byte{0xFF},
                                 std::byte{0x7F}};
  EXPECT_TRUE(colours.Set("black", platform::Plist::Data(readings)));
  platform::Plist root = platform::Plist::Dictionary();
  EXPECT_TRUE(root.Set("data", std::move(colours)));
  // String returns an optional that is empty for invalid UTF-8; this text is valid, so it is
  // dereferenced.
  EXPECT_TRUE(root.Set("name", *platform::Plist::String("Papierstau – 紙詰まり")));
  platform::Plist list = platform::Plist::Array();
  EXPECT_TRUE(list.Append(platform::Plist::Integer(600)));
  EXPECT_TRUE(root.Set("list", std::move(list)));
  // Append only works on an array, and this root is a dictionary.
  EXPECT_FALSE(root.Append(platform::Plist::Integer(1)));  // not an array
  EXPECT_FALSE(platform::Plist::String("\xFF"));

  std::string path = TempFile(root.ToXml(), ".plist");
  std::string out = RunPython(
      "import plistlib, sys\n"
      "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
      "print(d['data']['black'].hex(), d['name'], d['list'], sorted(d))\n",
      {path});
  // sorted(d) lists the three keys, so no extra key was written.
  EXPECT_EQ(out, "0100ff7f Papierstau – 紙詰まり [600] ['data', 'list', 'name']\n");
}

TEST_F(Resources, PlistReadsWhatPythonWritesInBothForms) {
  if (!Python()) GTEST_SKIP() << "no python3";
  // Both files are read through the same ReadFile, which must tell the forms apart by their bytes.
  for (const char* form : {"FMT_XML", "FMT_BINARY"}) {
    // An empty temporary file; the script fills it.
    std::string path = TempFile("", ".plist");
    RunPython(std::string("import plistlib, sys\n"
                          "d = {'model': ['', 'Mono', 'Colour'], 'text': 'été', 'n': 3, "
                          "'raw': bytes([0, 1, 2])}\n"
                          "open(sys.argv[1], 'wb').write(plistlib.dumps(d, fmt=plistlib.") +
                  form + "))\n",
              {path});
    std::optional<platform::Plist> p = platform::Plist::ReadFile(path);
    ASSERT_TRUE(p) << form;
    platform::PlistNode root = p->Root();
    // Get on an absent key, String on an integer and Get on a string each give an empty result,
    // not an error.
    EXPECT_EQ(root.Get("model").Count(), 3u);
    EXPECT_EQ(root.Get("model").At(2).String(), "Colour");
    EXPECT_EQ(root.Get("text").String(), "été");
    EXPECT_EQ(root.Get("n").Integer(), 3u);
    ASSERT_TRUE(root.Get("raw").Data());
    EXPECT_EQ(root.Get("raw").Data()->size(), 3u);
    EXPECT_FALSE(root.Get("missing"));
    EXPECT_FALSE(root.Get("n").String());
    EXPECT_FALSE(root.Get("text").Get("x"));
  }
}

// --- the command filter bundle ----------------------------------------------

TEST_F(Resources, CommandFilterBundleFromTheCupsFilterEntry) {
  // Besides the linked bundle, a second bundle under /Library and a plain program file that is no
  // bundle, so a wrong match would show.
  std::string root = RootWithBundle(kShippedBundle);
  // A second bundle directly at the root, and a program file that is no bundle.
  fs::create_directories(root + "/Library/Other.bundle/Contents");
  WriteFile(root + "/commandtovesk", "#!/bin/sh\n");
  struct Case {
    const char* what;
    std::string lines;
    std::string bundle;  // the bundle's path below the root, "" for none
  } cases[] = {
      {"program in the bundle's Contents/MacOS", FilterLine(kCommandEntry), kBundleDir},
      {"path without /Contents", FilterLine("application/vnd.cups-command 0 " + kBundleDir),
       kBundleDir},
      {"path starting the entry", FilterLine(kBundleDir + "/Contents/MacOS/commandtovesk"),
       kBundleDir},
      {"the first entry with commandto counts",
       FilterLine("application/vnd.cups-command 0 /Library/Other.bundle/Contents/MacOS/"
                  "commandtoother") +
           FilterLine(kCommandEntry),
       "/Library/Other.bundle"},
      {"first commandto entry has no bundle",
       FilterLine("application/vnd.cups-command 0 /Library/Missing.bundle/Contents/MacOS/"
                  "commandtovesk") +
           FilterLine(kCommandEntry),
       ""},
      {"neither /Library nor /Contents", FilterLine("application/vnd.cups-command 0 commandtovesk"),
       ""},
      {"program path without /Library", FilterLine("application/vnd.cups-command 0 /commandtovesk"),
       ""},
      {"no commandto entry", "", ""},
      {"out of the root",
       FilterLine("application/vnd.cups-command 0 /Library/../../etc/"
                  "commandtovesk.bundle/Contents/MacOS/commandtovesk"),
       ""},
      {"not ASCII",
       FilterLine("application/vnd.cups-command 0 /Library/Printers/T\xE4rsel/commandtovesk"), ""},
  };
  // Every path taken from the PPD is looked up below this root.
  setenv("TARSEL_ROOT", root.c_str(), 1);
  for (const Case& c : cases) {
    // Each case writes a fresh PPD, so entries of earlier cases are gone.
    UsePpd(c.lines);
    // Only the first entry naming a commandto program counts, even when its bundle is missing.
    // Paths leaving the root, holding non-ASCII bytes, or having neither /Library nor /Contents
    // give none.
    std::optional<platform::Bundle> bundle = copyCommandFilterBundle();
    if (c.bundle.empty()) {
      EXPECT_FALSE(bundle) << c.what;
    } else {
      ASSERT_TRUE(bundle) << c.what;
      // The found path keeps the root in front.
      EXPECT_EQ(bundle->Path(), root + c.bundle) << c.what;
    }
  }
  // With PPD unset or naming a file that does not exist, no bundle is found.
  unsetenv("PPD");
  EXPECT_FALSE(copyCommandFilterBundle());
  setenv("PPD", (root + "/missing.ppd").c_str(), 1);
  EXPECT_FALSE(copyCommandFilterBundle());
}

TEST_F(Resources, ShippedBundleInfoAndTablesInEveryLanguage) {
  setenv("TARSEL_ROOT", RootWithBundle(kShippedBundle).c_str(), 1);
  UsePpd(FilterLine(kCommandEntry));
  std::optional<platform::Bundle> bundle = copyCommandFilterBundle();
  ASSERT_TRUE(bundle);
  // nullptr asks for the bundle's Info.plist.
  std::optional<platform::Plist> info = copyPlistfromBundle(*bundle, nullptr);
  ASSERT_TRUE(info);
  std::optional<std::string_view> identifier = getStatusValue(info->Root(), "CFBundleIdentifier");
  EXPECT_EQ(identifier, "com.tarsel.print.commandtovesk");
  // Python's plistlib reads the same key from the shipped file, so the file is standard as well as
  // readable here.
  if (Python()) {
    EXPECT_EQ(RunPython("import plistlib, sys\n"
                        "print(plistlib.load(open(sys.argv[1], 'rb'))['CFBundleIdentifier'])\n",
                        {kShippedBundle + "/Contents/Info.plist"}),
              "com.tarsel.print.commandtovesk\n");
  }

  // Every language has every English key, translated.
  std::optional<platform::StringsTable> english =
      platform::StringsTable::ReadFile(kShippedBundle + "/" + Lproj("en"));
  ASSERT_TRUE(english);
  // At least five English keys, so the checks below cannot pass on an empty table.
  EXPECT_GE(english->Size(), 5u);
  for (const char* language : {"de", "fr", "ja"}) {
    std::optional<platform::StringsTable> table =
        platform::StringsTable::ReadFile(kShippedBundle + "/" + Lproj(language));
    ASSERT_TRUE(table) << language;
    for (const auto& [key, text] : english->Entries()) {
      std::optional<std::string_view> translated = table->Find(key);
      ASSERT_TRUE(translated) << language << " " << key;
      // A text equal to the English one counts as untranslated.
      EXPECT_NE(*translated, text) << language << " " << key;
    }
  }

  // The same jam in four languages, by APPLE_LANGUAGE or LANG.
  struct Case {
    const char* variable;
    const char* value;
    const char* start;
  } cases[] = {
      {"LANG", "en_US.UTF-8", "Paper jam."}, {"LANG", "de_DE.UTF-8", "Papierstau."},
      {"APPLE_LANGUAGE", "fr", "Bourrage"},  {"LANG", "ja_JP.UTF-8", "紙詰まり"},
      {"LANG", "../../x", "Paper jam."},
  };
  // Both variables are cleared each round, because APPLE_LANGUAGE would win over LANG.
  for (const Case& c : cases) {
    unsetenv("APPLE_LANGUAGE");
    unsetenv("LANG");
    setenv(c.variable, c.value, 1);
    setupLanguage();
    // Only the start is compared, since each full text is longer.
    EXPECT_TRUE(bundle->CopyLocalizedString("MonoPaperJam").starts_with(c.start)) << c.value;
  }
}

// Besides Info.plist: a dictionary in Resources, an array, a broken file, one present only in a
// language folder, and one at Contents level.
TEST_F(Resources, PlistFromBundle) {
  std::string tables = testsupport::ReadFile(FixturePath("statuslib/tables.plist"));
  std::optional<platform::Bundle> bundle = platform::Bundle::Create(MakeBundle({
      {"Contents/Info.plist",
       "<plist><dict><key>CFBundleIdentifier</key><string>a.b</string>"
       "</dict></plist>"},
      {"Contents/Resources/Tables.plist", tables},
      {"Contents/Resources/List.plist", "<plist><array><string>a</string></array></plist>"},
      {"Contents/Resources/Broken.plist", "<plist><dict><key>a</key>"},
      {"Contents/Resources/de.lproj/Local.plist", tables},
      {"Contents/Tables.plist", tables},
  }));
  ASSERT_TRUE(bundle);
  std::optional<platform::Plist> info = copyPlistfromBundle(*bundle, nullptr);
  ASSERT_TRUE(info);
  EXPECT_EQ(getStatusValue(info->Root(), "CFBundleIdentifier"), "a.b");

  // A name without a suffix finds the .plist file of that name.
  std::optional<platform::Plist> list = copyPlistfromBundle(*bundle, "Tables");
  ASSERT_TRUE(list);
  EXPECT_EQ(getStatusValue(list->Root(), "every"), "for every model");
  // Absent, an array root, unparseable, a path with "..", present only in a language folder while
  // no language is set, and an empty name: each gives none.
  for (const char* name : {"Missing", "List", "Broken", "../Tables", "Local", ""}) {
    EXPECT_FALSE(copyPlistfromBundle(*bundle, name)) << name;
  }
  setenv("LANG", "de_DE.UTF-8", 1);
  setupLanguage();
  // With German set up, the de.lproj folder is searched too.
  EXPECT_TRUE(copyPlistfromBundle(*bundle, "Local"));  // found in the language's folder

  // A bundle without Info.plist still has an (empty) Info dictionary.
  std::optional<platform::Bundle> bare = platform::Bundle::Create(MakeBundle({}));
  ASSERT_TRUE(bare);
  // A bundle without Info.plist still gives a dictionary, though without keys.
  info = copyPlistfromBundle(*bare, nullptr);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->Root().IsDictionary());
  EXPECT_FALSE(getStatusValue(info->Root(), "CFBundleIdentifier"));

  // A folder without Contents and a plain file are both refused.
  EXPECT_FALSE(platform::Bundle::Create(TempDir()));  // no Contents
  EXPECT_FALSE(platform::Bundle::Create(TempFile("x")));
}

// --- per-class values and the model -----------------------------------------

TEST_F(Resources, PerClassValuesFollowTheModelClass) {
  std::optional<platform::Plist> tables =
      platform::Plist::ReadFile(FixturePath("statuslib/tables.plist"));
  ASSERT_TRUE(tables);
  platform::PlistNode d = tables->Root();
  using V = std::optional<std::string_view>;
  struct Case {
    int modelClass;
    // Expected values of one class: every applies to all classes, while two and three are arrays
    // picked by the model class.
    V every, two, three;
  } cases[] = {
      {-1, "for every model", std::nullopt, std::nullopt},  // no PPD read
      {1, "for every model", "monochrome", "monochrome"},
      {2, "for every model", std::nullopt, "colour"},  // class 2 is not below the count 2
  };
  for (const Case& c : cases) {
    // Only the class is set directly; determineModel is not called here.
    gModelInfo.modelClass = c.modelClass;
    EXPECT_EQ(getStatusValue(d, "every"), c.every) << c.modelClass;
    EXPECT_EQ(getStatusValue(d, "two"), c.two) << c.modelClass;
    EXPECT_EQ(getStatusValue(d, "three"), c.three) << c.modelClass;
    // These keys give none for every class.
    for (const char* other : {"numbers", "number", "inner", "missing"}) {
      EXPECT_FALSE(getStatusValue(d, other)) << other;
    }
  }
  // Passing an inner node looks a key up inside that nested dictionary.
  EXPECT_EQ(getStatusValue(d.Get("inner"), "model"), "Mono");
  EXPECT_FALSE(getStatusValue(d.Get("every"), "model"));  // not a dictionary

  // Without a PPD the class stays -1, so every array gives none.
  gModelInfo = ModelInfo{};
  // With no PPD, determineModel returns -1 and leaves class and number at -1.
  EXPECT_EQ(determineModel(), -1);
  EXPECT_EQ(gModelInfo.modelClass, -1);
  EXPECT_EQ(gModelInfo.modelNumber, -1);
  EXPECT_FALSE(getStatusValue(d, "two"));
  EXPECT_FALSE(getStatusValue(d, "three"));
}

TEST_F(Resources, ModelAndMaintenance) {
  struct Case {
    // ColorDevice decides the class, 1 for false and 2 for true. The result is 1 and maintenance
    // is available only when cupsCommands is present, and modelNumber keeps the PPD's number in
    // every case.
    bool colour;
    int number;
    bool commands;
    int result;
    int modelClass;
    bool maintenance;
  } cases[] = {
      {false, 8, true, 1, 1, true}, {false, 7, false, -1, 1, false}, {true, 4, false, -1, 2, false},
      {true, 5, true, 1, 2, true},  {false, 0, false, -1, 1, false},
  };
  for (const Case& c : cases) {
    gModelInfo = ModelInfo{};
    // The cupsCommands line lists three commands in one quoted string.
    UsePpd(c.commands ? "*cupsCommands: \"Clean PrintSelfTestPage ReportLevels\"\n" : "", c.colour,
           c.number);
    EXPECT_EQ(determineModel(), c.result) << c.number;
    EXPECT_EQ(gModelInfo.modelClass, c.modelClass) << c.number;
    EXPECT_EQ(gModelInfo.modelNumber, c.number);
    EXPECT_EQ(isQXMaintenanceAvailable(), c.maintenance) << c.colour << " " << c.number;
  }
  // With no PPD, or a file that is not a PPD, the model stays unknown and maintenance is not
  // offered.
  gModelInfo = ModelInfo{};
  unsetenv("PPD");
  EXPECT_EQ(determineModel(), -1);
  EXPECT_FALSE(isQXMaintenanceAvailable());
  setenv("PPD", TempFile("not a PPD\n", ".ppd").c_str(), 1);
  EXPECT_EQ(determineModel(), -1);
  EXPECT_EQ(gModelInfo.modelClass, -1);
}

TEST_F(Resources, IppPrinting) {
  struct Case {
    const char* uri;
    bool ipp;
  } cases[] = {
      {"ipp://printer.local:631/ipp/print", true},
      {"dnssd://Tarsel%20Selda._ipp._tcp.local./?uuid=1234", true},
      {"ipps://printer.local/ipp/print", false},
      // "._ipps" contains "._ipp": the Part counts it, as the original did.
      {"dnssd://Tarsel%20Selda._ipps._tcp.local./", true},
      {"lpd://printer.local/queue", false},
      {"socket://printer.local:9100", false},
      {"usb://Tarsel/Selda?serial=1", false},
      {nullptr, false},
  };
  // An unset DEVICE_URI counts as not IPP.
  for (const Case& c : cases) {
    if (c.uri) {
      setenv("DEVICE_URI", c.uri, 1);
    } else {
      unsetenv("DEVICE_URI");
    }
    EXPECT_EQ(isIPPPrinting(), c.ipp) << (c.uri ? c.uri : "(unset)");
  }
}

// A key is available only when the queue's PPD has a cupsIPPReason line for it; a null key and a
// missing PPD give false.
TEST_F(Resources, MessageKeysTheQueuesPpdKnows) {
  EXPECT_FALSE(isMessageAvailable(kPaperJamMsg));  // no PPD
  UsePpd("*cupsIPPReason media-jam-warning/Paper jam: \"\"\n");
  EXPECT_TRUE(isMessageAvailable(kPaperJamMsg));
  EXPECT_FALSE(isMessageAvailable(kCoverOpenMsg));
  EXPECT_FALSE(isMessageAvailable(kGenericMsg));
  EXPECT_FALSE(isMessageAvailable(kScanUnableMsg));
  EXPECT_FALSE(isMessageAvailable(nullptr));
  // An empty option keyword makes every key with the empty text available.
  UsePpd("*cupsIPPReason media-jam-warning/Paper jam: \"\"\n*cupsIPPReason: \"\"\n");
  // With the empty-keyword line in the PPD, unrelated keys are available too, while kCoverOpenMsg
  // still is not.
  for (const char* key : {kGenericMsg, kTonerOutMsg, kScanUnableMsg, kPrinterLockMsg}) {
    EXPECT_TRUE(isMessageAvailable(key));
  }
  EXPECT_TRUE(isMessageAvailable(kPaperJamMsg));
  EXPECT_FALSE(isMessageAvailable(kCoverOpenMsg));
}

// --- which program is running -------------------------------------------------

TEST_F(Resources, RasterFiltersAreToldByTheirBundleIdentifier) {
  // The identifier decides on its own: an identifier naming rasterto counts in upper case too,
  // while an empty or null one never counts.
  struct Case {
    const char* identifier;
    bool raster;
  } cases[] = {
      {"com.tarsel.print.rastertoselda", true},
      {"com.tarsel.print.commandtovesk", false},
      {"COM.EXAMPLE.RASTERTOFOO", true},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    // The program's exported identifier function returns this value.
    gTestIdentifier = c.identifier;
    EXPECT_EQ(isCalledFromRasterFiler(), c.raster) << (c.identifier ? c.identifier : "(none)");
  }
}

TEST_F(Resources, RasterFilterProgramsCarryARasterIdentifier) {
  // Reads each built raster filter as bytes and looks for its identifier there.
  for (const char* name : {"rastertoorvik", "rastertoselda", "rastertoteklo"}) {
    std::string program = testsupport::ReadFile(testsupport::BinPath(name));
    ASSERT_FALSE(program.empty()) << name;
    // The trailing NUL makes the match end with the string, so a longer identifier sharing this
    // start does not count.
    std::string identifier = std::string("com.tarsel.print.") + name + '\0';
    EXPECT_NE(program.find(identifier), std::string::npos) << name;
  }
}

}  // namespace
