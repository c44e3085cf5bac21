// Fuzz target of the PPD auto-setup tool: the input's PPD text is read as the
// tool reads it, put through every edit with the keywords, choices and paper
// lists the tool uses, and run through the whole setup (setupPPD) with the
// PPD opened by libcups, its output on /dev/null.
//
// Input:
//   byte 0   the user's country (LC_ALL), modulo 9: US, DE, JP, CN, TW, KR,
//            FR, none ("C"), an unknown one ("xx_QQ")
//   byte 1   the model the paper lists are taken for (AdaptPpdText), modulo
//            8: monochrome 6, 9, 12, 13; colour 4, 5, 7; unknown (-1)
//   byte 2.. the PPD
//
// Checked: an edit changes only statements. Every comment line ("*%") of the
// PPD is still there afterwards, in order; the text stays UTF-8.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "autosetup/ppdtext.h"
#include "autosetup/setup.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr const char* kLocales[] = {"en_US.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8",
                                    "zh_CN.UTF-8", "zh_TW.UTF-8", "ko_KR.UTF-8",
                                    "fr_FR.UTF-8", "C",           "xx_QQ"};
constexpr autosetup::ModelInfo kModels[] = {{1, 6}, {1, 9}, {1, 12}, {1, 13},
                                            {2, 4}, {2, 5}, {2, 7},  {-1, -1}};
constexpr std::string_view kCountries[] = {"US", "DE", "JP", "CN", "TW", "KR", "FR", "", "QQ"};

// The end of the line at `at`: {end of its text, end after its terminator}.
// Lines end as in platform::Text: LF, CR, CR LF, U+0085, U+2028, U+2029.
std::pair<std::size_t, std::size_t> LineEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return {i, i + 1};
    if (c == '\r') return {i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1};
    if (text.substr(i, 2) == "\xC2\x85") return {i, i + 2};
    if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9")
      return {i, i + 3};
  }
  return {text.size(), text.size()};
}

// The comment lines, in order: lines beginning "*%" that are not inside a
// statement's quoted value (which runs from the first quotation mark after
// the colon to the next one, over lines).
std::vector<std::string_view> CommentLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto [contentEnd, end] = LineEnd(text, at);
    std::string_view line = text.substr(at, contentEnd - at);
    if (line.starts_with("*%")) {
      lines.push_back(line);
    } else if (line.starts_with('*')) {
      const std::size_t colon = line.find(':');
      const std::size_t open = colon == std::string_view::npos ? colon : line.find('"', colon + 1);
      if (open != std::string_view::npos) {
        const std::size_t close = text.find('"', at + open + 1);
        if (close != std::string_view::npos && close >= contentEnd)
          end = LineEnd(text, close).second;
      }
    }
    at = end;
  }
  return lines;
}

// True when every comment line of `before` is in `after`, in order (the
// edits join no lines, so a comment line stays a line of its own).
bool CommentsKept(std::string_view before, std::string_view after) {
  const std::vector<std::string_view> old = CommentLines(before);
  const std::vector<std::string_view> now = CommentLines(after);
  std::size_t j = 0;
  for (std::string_view line : now)
    if (j < old.size() && line == old[j]) ++j;
  return j == old.size();
}

using Edit = std::function<void(platform::Text&)>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const std::size_t place = input.Byte() % std::size(kLocales);
  const autosetup::ModelInfo model = kModels[input.Byte() % std::size(kModels)];
  fuzz::MemFile ppd(input.Rest());

  fuzz::QuietStderr quiet;
  if (std::optional<platform::Text> text =
          autosetup::QXCFStringCreateWithPPDFile(ppd.Path().c_str())) {
    static constexpr std::string_view kPapers[] = {"Legal", "A4", "210x270mm", "Postcard"};
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"ChangeDefault Duplex",
         [](platform::Text& t) {
           autosetup::QXCFStringChangeDefault(t, "Duplex", "DuplexNoTumble");
         }},
        {"ChangeDefault Resolution (QX)",
         [](platform::Text& t) { autosetup::QXCFStringChangeDefault(t, "Resolution", "600dpi"); }},
        {"ChangeDefaultToChoice Duplex",
         [](platform::Text& t) {
           autosetup::QXCFStringChangeDefaultToChoice(t, "Duplex", "DuplexNoTumble");
         }},
        {"ChangeGeneralInformation ISOCountryCode",
         [](platform::Text& t) {
           autosetup::QXCFStringChangeGeneralInformation(t, "ISOCountryCode", "DE");
         }},
        {"ChangeGeneralInformation Nickname (QX)",
         [](platform::Text& t) {
           autosetup::QXCFStringChangeGeneralInformation(t, "SleepTime", "30");
         }},
        {"DeleteKeywordOption PageSize Letter",
         [](platform::Text& t) {
           autosetup::QXCFStringDeleteKeywordOption(t, "PageSize", "Letter");
         }},
        {"DeleteKeywordOption InputSlot Tray2",
         [](platform::Text& t) {
           autosetup::QXCFStringDeleteKeywordOption(t, "InputSlot", "Tray2");
         }},
        {"DeletePaperSize A4",
         [](platform::Text& t) { autosetup::QXCFStringDeletePaperSize(t, "A4"); }},
        {"DeletePaperSizeArray",
         [](platform::Text& t) { autosetup::QXCFStringDeletePaperSizeArray(t, kPapers); }},
        {"AdaptPpdText",
         [&](platform::Text& t) { autosetup::AdaptPpdText(t, model, kCountries[place]); }},
    };
    for (const auto& [name, edit] : edits) {
      platform::Text edited = *text;
      edit(edited);
      fuzz::Expect(platform::IsValidUtf8(edited.View()), std::string(name) + " broke the UTF-8");
      fuzz::Expect(CommentsKept(text->View(), edited.View()),
                   std::string(name) + " changed a comment line");
    }
    autosetup::CFStringOutputPPD(*text);
  }

  setenv("LC_ALL", kLocales[place], 1);
  const int status = autosetup::setupPPD(ppd.Path().c_str());
  unsetenv("LC_ALL");
  fuzz::Expect(status == 0 || status == 1, "setupPPD returned " + std::to_string(status));
  return 0;
}
