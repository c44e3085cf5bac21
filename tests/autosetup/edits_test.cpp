// The line edits, seen through whole runs on small PPDs: what is deleted or
// replaced, what is left byte for byte, and input that gives no output.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/autosetup/run_autosetup.h"

using namespace testsupport;
using autosetuptest::RunAutoSetup;
using autosetuptest::RunAutoSetupArgs;

namespace {

// Locale for runs that take the German country row: besides the deletions named here, every
// ISOCountryCode value in these cases becomes DE.
const std::vector<std::string> kGermany = {"LANG=de_DE.UTF-8"};  // deletes Postcard, B5, B6 ...
// Locale for runs that take the Japanese country row; most duplex cases pair it with kHead13,
// where a None duplex default becomes DuplexNoTumble.
const std::vector<std::string> kJapan = {"LANG=ja_JP.UTF-8"};    // deletes Executive, EnvDL ...

// One whole run: a PPD text, the locale variables it runs under, and the exact standard output
// expected.
struct EditCase {
  // Label streamed into every failure message, so a failing expectation names its case.
  const char* what;
  std::vector<std::string> locale;
  std::string input;
  // Every expected output ends with one extra "\n" after the PPD text, because each successful run
  // adds that line.
  std::string expected;  // the whole output
};

// Writes each input to a fresh .ppd file and expects status 0, nothing on standard error and
// byte-for-byte equal output. EXPECT_EQ rather than ASSERT_EQ lets the later cases run after one
// fails.
void RunCases(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    RunResult r = RunAutoSetup(TempFile(c.input, ".ppd"), c.locale);
    EXPECT_EQ(r.exitStatus, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out, c.expected) << c.what;
  }
}

// The two headers differ only in cupsModelNumber. The duplex-default rewrite is tied to models 12
// and 13, so duplex cases start from kHead13.
const char kHead14[] = "*PPD-Adobe: \"4.3\"\n*ColorDevice: False\n*cupsModelNumber: 14\n";
const char kHead13[] = "*PPD-Adobe: \"4.3\"\n*ColorDevice: False\n*cupsModelNumber: 13\n";
// The choices of a Duplex option that offers the default models 12 and 13 get.
const std::string kDuplexChoices =
    "*Duplex None/Off: \"\"\n"
    "*Duplex DuplexNoTumble/Long Edge: \"\"\n"
    "*Duplex DuplexTumble/Short Edge: \"\"\n";

}  // namespace

// Postcard is deleted under Germany together with its translations and every constraint naming it.
// Postcard.Fullbleed and ISOB5 are different choice names and survive, and the OpenUI and CloseUI
// lines stay.
TEST(AutoSetupEdits, DeletingAChoiceTakesItsTranslationsAndConstraints) {
  const std::string head = kHead14;
  // First case: the country code becomes DE. All four paper keywords lose their Postcard line, and
  // the ja. and zh. translations go. Both directions of UIConstraints and cupsUIConstraints naming
  // Postcard go too; the A4 constraint and every Fullbleed line stay.
  RunCases({
      {"Postcard with translations and constraints in both directions", kGermany,
       head + "*ISOCountryCode: \"JP\"\n"
              "*UIConstraints: *PageSize Postcard *Duplex\n"
              "*UIConstraints: *Duplex *PageSize Postcard\n"
              "*UIConstraints: *PageSize Postcard.Fullbleed *Duplex\n"
              "*UIConstraints: *Duplex *PageSize Postcard.Fullbleed\n"
              "*UIConstraints: *PageRegion Postcard *InputSlot Manual\n"
              "*UIConstraints: *InputSlot Manual *PageRegion Postcard\n"
              "*UIConstraints: *PageSize A4 *InputSlot Manual\n"
              "*cupsUIConstraints card: \"*PageSize Postcard *InputSlot Tray2\"\n"
              "*cupsUIConstraints card2: \"*InputSlot Tray2 *PageSize Postcard\"\n"
              "*cupsUIConstraints full: \"*InputSlot Tray2 *PageSize Postcard.Fullbleed\"\n"
              "*OpenUI *PageSize/Media Size: PickOne\n"
              "*DefaultPageSize: A4\n"
              "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
              "*PageSize Postcard/Postcard: \"<</PageSize[284 419]>>setpagedevice\"\n"
              "*PageSize Postcard.Fullbleed/Postcard (Borderless): \"<</PageSize[284 "
              "419]>>setpagedevice\"\n"
              "*CloseUI: *PageSize\n"
              "*OpenUI *PageRegion/Media Size: PickOne\n"
              "*PageRegion Postcard/Postcard: \"<</PageSize[284 419]>>setpagedevice\"\n"
              "*CloseUI: *PageRegion\n"
              "*ImageableArea Postcard/Postcard: \"12 12 272 407\"\n"
              "*PaperDimension Postcard/Postcard: \"284 419\"\n"
              "*PaperDimension Postcard.Fullbleed/Postcard (Borderless): \"284 419\"\n"
              "*ja.PageSize Postcard/はがき: \"\"\n"
              "*zh.PageSize Postcard/明信片: \"\"\n"
              "*ja.PageSize Postcard.Fullbleed/はがき (フチなし): \"\"\n"
              "*ja.PageRegion Postcard/はがき: \"\"\n",
       head + "*ISOCountryCode: \"DE\"\n"
              "*UIConstraints: *PageSize Postcard.Fullbleed *Duplex\n"
              "*UIConstraints: *Duplex *PageSize Postcard.Fullbleed\n"
              "*UIConstraints: *PageSize A4 *InputSlot Manual\n"
              "*cupsUIConstraints full: \"*InputSlot Tray2 *PageSize Postcard.Fullbleed\"\n"
              "*OpenUI *PageSize/Media Size: PickOne\n"
              "*DefaultPageSize: A4\n"
              "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
              "*PageSize Postcard.Fullbleed/Postcard (Borderless): \"<</PageSize[284 "
              "419]>>setpagedevice\"\n"
              "*CloseUI: *PageSize\n"
              "*OpenUI *PageRegion/Media Size: PickOne\n"
              "*CloseUI: *PageRegion\n"
              "*PaperDimension Postcard.Fullbleed/Postcard (Borderless): \"284 419\"\n"
              "*ja.PageSize Postcard.Fullbleed/はがき (フチなし): \"\"\n\n"},
      {"a size without its PageSize line still loses the others; ISOB5 is not B5", kGermany,
       head + "*PageRegion B5/JIS B5: \"<</PageSize[516 729]>>setpagedevice\"\n"
              "*PageRegion ISOB5/B5: \"<</PageSize[499 709]>>setpagedevice\"\n"
              "*ImageableArea B5/JIS B5: \"0 0 516 729\"\n"
              "*PaperDimension B5/JIS B5: \"516 729\"\n"
              "*PaperDimension ISOB5/B5: \"499 709\"\n",
       head + "*PageRegion ISOB5/B5: \"<</PageSize[499 709]>>setpagedevice\"\n"
              "*PaperDimension ISOB5/B5: \"499 709\"\n\n"},
      {"only the first main line goes; a size not offered changes nothing", kGermany,
       head + "*PageSize B6/B6: \"a\"\n*PageSize A4/A4: \"\"\n*PageSize B6/B6: \"b\"\n",
       head + "*PageSize A4/A4: \"\"\n*PageSize B6/B6: \"b\"\n\n"},
      {"no main line: translations and constraints stay", kGermany,
       head + "*UIConstraints: *PageSize EnvYou4 *Duplex\n*ja.PageSize EnvYou4/洋形4号: \"\"\n",
       head + "*UIConstraints: *PageSize EnvYou4 *Duplex\n*ja.PageSize EnvYou4/洋形4号: \"\"\n\n"},
  });
}

// A match needs a real statement: not a *% comment, not text later on a line, and not a line
// inside a multi-line quoted value. A keyword only matches when exactly that keyword ends before
// the colon.
TEST(AutoSetupEdits, SearchesMatchWholeStatementsOnly) {
  const std::string head = kHead13;
  // In the first case the commented-out copies stay byte for byte. The real Executive main line,
  // its constraint and its translation are removed, and the real DefaultDuplex is rewritten.
  RunCases({
      {"comment lines never match", kJapan,
       head +
           "*% DefaultDuplex is set by the installer\n"
           "*%*PageSize Executive/Executive: \"old\"\n"
           "*%*UIConstraints: *PageSize Executive *Duplex\n"
           "*%*ja.PageSize Executive/エグゼクティブ: \"\"\n"
           "*UIConstraints: *PageSize Executive *Duplex\n"
           "*DefaultDuplex: None\n" +
           kDuplexChoices +
           "*PageSize Executive/Executive: \"<</PageSize[522 756]>>setpagedevice\"\n"
           "*ja.PageSize Executive/エグゼクティブ: \"\"\n",
       head +
           "*% DefaultDuplex is set by the installer\n"
           "*%*PageSize Executive/Executive: \"old\"\n"
           "*%*UIConstraints: *PageSize Executive *Duplex\n"
           "*%*ja.PageSize Executive/エグゼクティブ: \"\"\n"
           "*DefaultDuplex: DuplexNoTumble\n" +
           kDuplexChoices + "\n"},
      {"a longer keyword is not the default's keyword", kJapan,
       head + "*DefaultDuplexMode: Simplex\n*DefaultDuplex: None\n" + kDuplexChoices,
       head + "*DefaultDuplexMode: Simplex\n*DefaultDuplex: DuplexNoTumble\n" + kDuplexChoices +
           "\n"},
      {"a longer keyword is not the country code's keyword", kGermany,
       head + "*DefaultQXISOCountryCode: JP\n*ISOCountryCode: \"JP\"\n",
       head + "*DefaultQXISOCountryCode: JP\n*ISOCountryCode: \"DE\"\n\n"},
      {"the main-line pattern counts only at the start of a line", kGermany,
       head + "*QXMediaNote: \"*PageSize Postcard/ needs the manual slot\"\n"
              "*PageSize Postcard/Postcard: \"<</PageSize[284 419]>>setpagedevice\"\n",
       head + "*QXMediaNote: \"*PageSize Postcard/ needs the manual slot\"\n\n"},
      {"lines inside a quoted value never match", kGermany,
       head + "*QXHelp: \"Sizes:\n*PageSize Postcard/ is for cards\n*ISOCountryCode: JP\"\n*End\n"
              "*ISOCountryCode: \"JP\"\n"
              "*PageSize Postcard/Postcard: \"<</PageSize[284 419]>>setpagedevice\"\n",
       head + "*QXHelp: \"Sizes:\n*PageSize Postcard/ is for cards\n*ISOCountryCode: JP\"\n*End\n"
              "*ISOCountryCode: \"DE\"\n\n"},
  });
}

// When the plain keyword is absent, the Default line of its QX-prefixed twin is edited instead.
// When neither is present nothing changes.
TEST(AutoSetupEdits, DefaultsFallBackToTheQXKeyword) {
  const std::string head = kHead13;
  // DefaultQXISOCountryCode is written without quotes, as it came, while ISOCountryCode keeps its
  // quoted form. Under LANG=C the quoted value becomes empty.
  RunCases({
      {"DefaultQXDuplex", kJapan,
       head + "*DefaultQXDuplex: Off\n*QXDuplex Off/Off: \"\"\n*QXDuplex DuplexNoTumble/On: \"\"\n",
       head + "*DefaultQXDuplex: DuplexNoTumble\n*QXDuplex Off/Off: \"\"\n"
              "*QXDuplex DuplexNoTumble/On: \"\"\n\n"},
      {"DefaultQXISOCountryCode takes the unquoted form", kGermany,
       head + "*DefaultQXISOCountryCode: JP\n", head + "*DefaultQXISOCountryCode: DE\n\n"},
      {"empty country code",
       {"LANG=C"},
       head + "*ISOCountryCode: \"JP\"\n",
       head + "*ISOCountryCode: \"\"\n\n"},
      {"no duplex default of either name: unchanged", kJapan, head + "*DefaultDuplexMode: x\n",
       head + "*DefaultDuplexMode: x\n\n"},
      {"no country code of either name: unchanged", kGermany,
       kHead14 + std::string("*DefaultDuplex: None\n"),
       kHead14 + std::string("*DefaultDuplex: None\n\n")},
  });
}

// The four default lines of the paper options, all naming one size.
std::string PaperDefaults(const std::string& size) {
  // Builds one *Default line per paper keyword; for example "A4" gives "*DefaultPageSize: A4" and
  // so on down to "*DefaultPaperDimension: A4".
  std::string lines;
  for (const char* keyword : {"PageSize", "PageRegion", "ImageableArea", "PaperDimension"}) {
    lines += std::string("*Default") + keyword + ": " + size + "\n";
  }
  return lines;
}

// The sizes under all four paper keywords, in this order.
std::string PaperChoices(const std::vector<std::string>& sizes) {
  // Keyword-major order: for {"Letter", "A4"} both PageSize lines come first, then both PageRegion
  // lines, and so on, eight lines in all. Each choice has its own name as translation and an empty
  // value.
  std::string lines;
  for (const char* keyword : {"PageSize", "PageRegion", "ImageableArea", "PaperDimension"}) {
    for (const std::string& size : sizes) {
      lines += std::string("*") + keyword + " " + size + "/" + size + ": \"\"\n";
    }
  }
  return lines;
}

// A default whose size was deleted moves to A4 if that keyword still offers it, else Letter, else
// the first size still offered under that same keyword. A default with nothing left under its
// keyword is kept.
TEST(AutoSetupEdits, DefaultsNameOnlyChoicesThePpdHas) {
  const std::string head = kHead14;
  // In the third case Japan deletes Executive and EnvDL, so B5 is the first size left. In the
  // fifth case PageSize finds A4, PageRegion finds Letter and ImageableArea falls to A5. The CR LF
  // case shows the new default line ends in LF while the kept lines keep CR LF.
  RunCases({
      {"a deleted default moves to A4", kGermany,
       head + PaperDefaults("Postcard") + PaperChoices({"Letter", "Postcard", "A4"}),
       head + PaperDefaults("A4") + PaperChoices({"Letter", "A4"}) + "\n"},
      {"without A4 to Letter", kGermany,
       head + PaperDefaults("B5") + PaperChoices({"A5", "B5", "Letter"}),
       head + PaperDefaults("Letter") + PaperChoices({"A5", "Letter"}) + "\n"},
      {"without A4 and Letter to the first size left", kJapan,
       head + PaperDefaults("Executive") + PaperChoices({"Executive", "EnvDL", "B5", "Legal"}),
       head + PaperDefaults("B5") + PaperChoices({"B5", "Legal"}) + "\n"},
      {"a choice without a translation counts", kGermany,
       head + "*DefaultPageSize: Postcard\n*PageSize Postcard/Postcard: \"\"\n*PageSize A5: \"\"\n"
              "*PageSize A4: \"\"\n",
       head + "*DefaultPageSize: A4\n*PageSize A5: \"\"\n*PageSize A4: \"\"\n\n"},
      {"each default keyword follows its own choices", kGermany,
       head + PaperDefaults("Postcard") +
           "*PageSize Postcard/Postcard: \"\"\n*PageSize A4/A4: \"\"\n"
           "*PageRegion Postcard/Postcard: \"\"\n*PageRegion Letter/Letter: \"\"\n"
           "*ImageableArea Postcard/Postcard: \"\"\n*ImageableArea A5/A5: \"\"\n"
           "*PaperDimension Postcard/Postcard: \"\"\n",
       head + "*DefaultPageSize: A4\n*DefaultPageRegion: Letter\n*DefaultImageableArea: A5\n"
              "*DefaultPaperDimension: Postcard\n"  // no size left under PaperDimension: it stays
              "*PageSize A4/A4: \"\"\n*PageRegion Letter/Letter: \"\"\n*ImageableArea A5/A5: "
              "\"\"\n\n"},
      {"a default whose size is kept stays, though the PPD does not offer it", kGermany,
       head +
           "*DefaultPageSize: Tabloid\n*PageSize Postcard/Postcard: \"\"\n*PageSize A4/A4: \"\"\n",
       head + "*DefaultPageSize: Tabloid\n*PageSize A4/A4: \"\"\n\n"},
      {"a size still offered by a second main line keeps the default", kGermany,
       head + "*DefaultPageSize: B6\n*PageSize B6/B6: \"a\"\n*PageSize A4/A4: \"\"\n"
              "*PageSize B6/B6: \"b\"\n",
       head + "*DefaultPageSize: B6\n*PageSize A4/A4: \"\"\n*PageSize B6/B6: \"b\"\n\n"},
      {"a default line in CR LF is replaced by one in LF", kGermany,
       head + "*DefaultPageSize: Postcard\r\n*PageSize Postcard/Postcard: \"\"\r\n"
              "*PageSize A4/A4: \"\"\r\n",
       head + "*DefaultPageSize: A4\n*PageSize A4/A4: \"\"\r\n\n"},
      {"comments and quoted values are no choices", kJapan,
       head + "*DefaultPageSize: Executive\n*%*PageSize A4/A4: \"\"\n"
              "*QXHelp: \"\n*PageSize Letter/Letter: \"\n*PageSize Executive/Executive: \"\"\n"
              "*PageSize Legal/Legal: \"\"\n",
       head + "*DefaultPageSize: Legal\n*%*PageSize A4/A4: \"\"\n"
              "*QXHelp: \"\n*PageSize Letter/Letter: \"\n*PageSize Legal/Legal: \"\"\n\n"},
  });
  // Duplex and QX country-code defaults: a default changes only when its own option offers the new
  // choice. Such an option is a QXISOCountryCode option with DE, or a Duplex option with
  // DuplexNoTumble, for DefaultDuplex.
  const std::string head13 = kHead13;
  // A DuplexNoTumble choice of Duplex does not let DefaultQXDuplex change. A QXISOCountryCode
  // option without a DE choice blocks the rewrite, while the earlier case with no such option at
  // all was rewritten.
  RunCases({
      {"models 12 and 13: no DuplexNoTumble choice, the default stays", kJapan,
       head13 +
           "*DefaultDuplex: None\n*Duplex None/Off: \"\"\n*Duplex DuplexTumble/Short Edge: \"\"\n",
       head13 + "*DefaultDuplex: None\n*Duplex None/Off: \"\"\n*Duplex DuplexTumble/Short Edge: "
                "\"\"\n\n"},
      {"models 12 and 13: no Duplex option at all, the default stays", kJapan,
       head13 + "*DefaultDuplex: None\n", head13 + "*DefaultDuplex: None\n\n"},
      {"models 12 and 13: the choice of another option does not count", kJapan,
       head13 + "*DefaultQXDuplex: Off\n*QXDuplex Off/Off: \"\"\n*Duplex DuplexNoTumble/On: \"\"\n",
       head13 +
           "*DefaultQXDuplex: Off\n*QXDuplex Off/Off: \"\"\n*Duplex DuplexNoTumble/On: \"\"\n\n"},
      {"the country code's QX option without the country: unchanged", kGermany,
       head + "*DefaultQXISOCountryCode: JP\n*QXISOCountryCode JP/Japan: \"\"\n",
       head + "*DefaultQXISOCountryCode: JP\n*QXISOCountryCode JP/Japan: \"\"\n\n"},
      {"the country code's QX option with the country", kGermany,
       head + "*DefaultQXISOCountryCode: JP\n*QXISOCountryCode JP/Japan: \"\"\n"
              "*QXISOCountryCode DE: \"\"\n",
       head + "*DefaultQXISOCountryCode: DE\n*QXISOCountryCode JP/Japan: \"\"\n"
              "*QXISOCountryCode DE: \"\"\n\n"},
  });
}

// A statement whose quoted value spans lines is deleted from its keyword through the closing quote
// and a following *End line, if present. A replaced statement is rewritten as a single line.
TEST(AutoSetupEdits, MultiLineStatementsGoWhole) {
  const std::string head = kHead14;
  // In the last case the Postcard value never closes. Only the Postcard line goes, and the A5 line
  // after it is kept rather than swallowed as part of the value.
  RunCases({
      {"value over three lines and *End", kGermany,
       head + "*PageSize Postcard/Postcard: \"\n  <</PageSize[284 419]>>\n  setpagedevice\"\n*End\n"
              "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n",
       head + "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n\n"},
      {"no *End after it", kGermany,
       head + "*PageSize Postcard/Postcard: \"<</PageSize[284 419]>>\nsetpagedevice\"\n*PageSize "
              "A4/A4: \"\"\n",
       head + "*PageSize A4/A4: \"\"\n\n"},
      {"a replaced statement goes whole too", kGermany,
       head + "*ISOCountryCode: \"J\nP\"\n*End\n*PageSize A4/A4: \"\"\n",
       head + "*ISOCountryCode: \"DE\"\n*PageSize A4/A4: \"\"\n\n"},
      {"an unclosed value leaves the lines after it", kGermany,
       head + "*PageSize A4/A4: \"\"\n*PageSize Postcard/Postcard: \"<</PageSize[284 "
              "419]>>\n*PageSize A5/A5: x\n",
       head + "*PageSize A4/A4: \"\"\n*PageSize A5/A5: x\n\n"},
  });
}

// CR, LF, CR LF, NEL, LS and PS all end a line. Kept lines keep their own terminator, deleted
// lines go with theirs, and each rewritten line ends in a plain LF.
TEST(AutoSetupEdits, LineTerminatorsAreKeptAndAllCount) {
  // Turns every LF into CR LF; applied to the expected output only around kept lines, because the
  // rewritten line is built with LF.
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const std::string head = kHead14;
  // Second case: the CR after the country code becomes LF, and the B5 lines ending in LS and PS go
  // with those characters. The A4 lines keep NEL and CR LF, and the unterminated last B6 line is
  // deleted too.
  RunCases({
      {"CR LF file; the replaced line ends in LF", kGermany,
       crlf(head + "*ISOCountryCode: \"JP\"\n*UIConstraints: *Duplex *PageSize Postcard\n"
                   "*PageSize A4/A4: \"\"\n*PageSize Postcard/Postcard: \"\"\n*ja.PageSize "
                   "Postcard/はがき: \"\"\n"
                   "*ja.PageSize A4/A4: \"\"\n"),
       crlf(head) + "*ISOCountryCode: \"DE\"\n" +
           crlf("*PageSize A4/A4: \"\"\n*ja.PageSize A4/A4: \"\"\n") + "\n"},
      {"CR, NEL, LS, PS; last line without terminator", kGermany,
       head + "*ISOCountryCode: \"JP\"\r*PageSize B5/JIS B5: \"\"\u2028*PageSize A4/A4: \"\"\u0085"
              "*ja.PageSize B5/B5: \"\"\u2029*ja.PageSize A4/A4: \"\"\r\n*PageSize B6/B6: \"\"",
       head + "*ISOCountryCode: \"DE\"\n*PageSize A4/A4: \"\"\u0085*ja.PageSize A4/A4: \"\"\r\n\n"},
      {"a constraint naming the choice at the end of the text", kGermany,
       head + "*PageSize Postcard/Postcard: \"\"\n*UIConstraints: *Duplex *PageSize Postcard",
       head + "\n"},
  });
}

// Every case must end with status 0 and both streams empty. Nothing is written unless the whole
// input could be read as UTF-8 text. The endless devices show that reading stops instead of
// running forever.
TEST(AutoSetupInput, UnreadableOrInvalidPpdGivesNoOutput) {
  std::string valid = std::string(kHead14) + "*ISOCountryCode: \"JP\"\n";
  std::string dir = TempDir();
  struct Case {
    const char* what;
    // The zero-byte case uses the length-taking string constructor, since the literal alone would
    // stop at the NUL. The B5 line after it would otherwise be deleted, so the empty output shows
    // that the run writes nothing rather than a partial edit.
    std::string path;
  } cases[] = {
      {"missing file", "/nonexistent/queue.ppd"},
      {"directory", dir},
      {"empty file", TempFile("", ".ppd")},
      {"invalid byte", TempFile(valid + "*ja.PageSize A4/\xff: \"\"\n", ".ppd")},
      {"overlong form", TempFile(valid + "*ja.PageSize A4/\xc0\xaf: \"\"\n", ".ppd")},
      {"surrogate", TempFile(valid + "*ja.PageSize A4/\xed\xa0\x80: \"\"\n", ".ppd")},
      {"cut-off character at the end", TempFile(valid + "\xe3\x81", ".ppd")},
      {"zero byte",
       TempFile(valid + std::string("*% x\0y\n", 7) + "*PageSize B5/B5: \"\"\n", ".ppd")},
      {"endless zero bytes", "/dev/zero"},
      {"endless random bytes", "/dev/urandom"},
  };
  for (const Case& c : cases) {
    RunResult r = RunAutoSetup(c.path, kGermany);
    EXPECT_EQ(r.exitStatus, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

// Only two or three arguments make a run edit the PPD named by the second one; zero, one or four
// give no output at all. Text libcups cannot parse as a PPD is copied unchanged plus the added
// line.
TEST(AutoSetupInput, ArgumentsAndUnparsablePpd) {
  std::string ppd = TempFile(std::string(kHead14) + "*ISOCountryCode: \"JP\"\n", ".ppd");
  std::string changed = std::string(kHead14) + "*ISOCountryCode: \"US\"\n\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"no arguments", {}, ""},
      {"one argument", {ppd}, ""},
      {"two", {"x", ppd}, changed},
      {"three", {"x", ppd, "y"}, changed},
      {"four", {"x", ppd, "y", "z"}, ""},
      {"not a PPD to libcups: unchanged", {"x", TempFile("hello\n")}, "hello\n\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunAutoSetupArgs(c.args);
    EXPECT_EQ(r.exitStatus, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
  // Read after every case has run: the PPD named as an argument is never rewritten in place.
  std::ifstream file(ppd, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}),
            std::string(kHead14) + "*ISOCountryCode: \"JP\"\n");  // the input is never written
}

// Runs the tool with LANG=de_DE.UTF-8 through the shell, standard output
// redirected as the shell command after the program's arguments says.
RunResult RunWithShellOutput(const std::string& ppd, const std::string& shell) {
  // sh -c takes the words after the command as $0 and $1, so the command can exec "$0" x "$1" with
  // whatever redirection it adds. The locale comes from LC_ALL.
  RunOptions run;
  run.program = "/bin/sh";
  run.args = {"-c", shell, BinPath("TarselAutoSetup"), ppd};
  run.env = {{"LC_ALL", "de_DE.UTF-8"}};
  return RunProgram(run);
}

TEST(AutoSetupInput, StandardOutputThatCannotBeWritten) {
  // Larger than a pipe holds, so a reader that is gone is noticed whatever the buffering.
  std::string input = std::string(kHead14) + "*ISOCountryCode: \"JP\"\n";
  // 4000 lines of 52 bytes add 208000 bytes, well over a 64 KiB pipe, so the run cannot finish
  // before the write error appears.
  for (int i = 0; i < 4000; ++i) input += "*% padding " + std::string(40, 'p') + "\n";
  std::string ppd = TempFile(input, ".ppd");
  const std::string kMessage =
      "ERROR: TarselAutoSetup: the PPD could not be written whole to standard output (";
  // With standard output closed, and with the reading end gone, the run must exit 1. The message
  // must start with kMessage; the rest differs between the two.
  for (bool closed : {true, false}) {
    RunOptions run;
    run.program = BinPath("TarselAutoSetup");
    run.args = {"x", ppd};
    run.closeStdout = closed;
    run.stdoutReaderGone = !closed;
    RunResult r = RunProgram(run);
    const char* what = closed ? "closed" : "reader gone";
    EXPECT_EQ(r.exitStatus, 1) << what;
    EXPECT_TRUE(r.err.starts_with(kMessage)) << what << ": " << r.err;
  }
  {
    // /dev/full fails every write with ENOSPC. The whole message, including the system's reason
    // text, is checked exactly.
    RunResult r = RunWithShellOutput(ppd, "exec \"$0\" x \"$1\" >/dev/full");
    EXPECT_EQ(r.exitStatus, 1) << "full device";
    EXPECT_EQ(r.err, kMessage + "No space left on device); what was written is incomplete.\n");
  }
  {
    // A file that may grow to 4096 bytes: the first write falls short, the next one fails.
    std::string out = TempFile("", ".ppd");
    // With ulimit -f 8 the checked file size is 4096 bytes, 512 per unit. Output stops exactly at
    // that limit, and the run must still report the failure with status 1.
    RunResult r = RunWithShellOutput(ppd, "ulimit -f 8 && exec \"$0\" x \"$1\" >\"" + out + "\"");
    EXPECT_EQ(r.exitStatus, 1) << "file size limit";
    EXPECT_TRUE(r.err.starts_with(kMessage)) << r.err;
    EXPECT_EQ(ReadFile(out).size(), 4096u);
  }
  {
    // The whole PPD written: the same run succeeds.
    std::string out = TempFile("", ".ppd");
    // The same shell path with a writable file: the output is the header, the DE line, all the
    // padding unchanged, and the added line.
    RunResult r = RunWithShellOutput(ppd, "exec \"$0\" x \"$1\" >\"" + out + "\"");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(out), std::string(kHead14) + "*ISOCountryCode: \"DE\"\n" +
                                 input.substr(input.find("*% padding")) + "\n");
  }
}

// The paths are a missing file, an empty file, one with a NUL byte and one with invalid UTF-8.
// Each run gives no output, so a full or closed standard output must not turn it into an error.
TEST(AutoSetupInput, InvalidInputWritesNothingEvenWhereWritingFails) {
  // Nothing to write is no failed write: no message, status 0, whatever the output.
  for (const std::string& path :
       {std::string("/nonexistent/queue.ppd"), TempFile("", ".ppd"),
        TempFile(std::string(kHead14) + std::string("*% x\0y\n", 7), ".ppd"),
        TempFile(std::string(kHead14) + "*ja.PageSize A4/\xff: \"\"\n", ".ppd")}) {
    RunResult full = RunWithShellOutput(path, "exec \"$0\" x \"$1\" >/dev/full");
    EXPECT_EQ(full.exitStatus, 0) << path;
    EXPECT_EQ(full.err, "") << path;
    RunOptions run;
    run.program = BinPath("TarselAutoSetup");
    run.args = {"x", path};
    run.closeStdout = true;
    RunResult closed = RunProgram(run);
    EXPECT_EQ(closed.exitStatus, 0) << path;
    EXPECT_EQ(closed.err, "") << path;
  }
}

// First run: one mebibyte of generator output truncated to bytes, read as not UTF-8, so all three
// streams stay quiet with status 0.
TEST(AutoSetupInput, RandomInputNeitherCrashesNorHangs) {
  std::mt19937 rng(20261215);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  RunResult r = RunAutoSetup(TempFile(noise, ".ppd"), kGermany);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");  // not UTF-8

  // Valid text made of the pieces the edits look for, in random order.
  const char* const pieces[] = {"*",
                                "*%",
                                "PageSize ",
                                "PageRegion ",
                                "Postcard",
                                "B5",
                                "/",
                                ":",
                                "\"",
                                " ",
                                "\n",
                                "\r",
                                "\r\n",
                                "UIConstraints",
                                "*End",
                                "DefaultDuplex",
                                "ISOCountryCode",
                                "QX",
                                ".",
                                "\u2028",
                                "\u0085",
                                "はがき"};
  // Each text is kHead13 followed by random pieces until it reaches 64 KiB. Runs alternate between
  // Japan on even runs and Germany on odd ones. Every piece is valid UTF-8, so each run must
  // produce output.
  for (int run = 0; run < 20; ++run) {
    std::string text = std::string(kHead13);
    while (text.size() < 64 * 1024) text += pieces[rng() % std::size(pieces)];
    RunResult rr = RunAutoSetup(TempFile(text, ".ppd"), run % 2 ? kGermany : kJapan);
    EXPECT_EQ(rr.exitStatus, 0) << run;
    EXPECT_EQ(rr.err, "") << run;
    // ASSERT stops this run before back() is called on an empty string. Output may grow by at most
    // 64 bytes over the input: room for rewritten values and the added line.
    ASSERT_FALSE(rr.out.empty()) << run;
    EXPECT_EQ(rr.out.back(), '\n') << run;
    EXPECT_LE(rr.out.size(), text.size() + 64) << run;
  }
}
