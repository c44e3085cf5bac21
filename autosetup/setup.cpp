/*
 * Reads the PPD as text, opens it once more with libcups only to fill gModelInfo with the model
 * class and number, and then edits the text for the user's country before writing it to standard
 * output. The libcups handle is closed before any edit, so the edits work on the text and
 * gModelInfo alone. A PPD that libcups cannot parse, or a missing country, still gets the text
 * written unchanged. Each edit runs through RunStep, so running out of memory in one step skips
 * only that step.
 */
#include "autosetup/setup.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "autosetup/ppdtext.h"
#include "platform/locale_country.h"
#include "platform/output.h"
#include "platform/ppdfile.h"

namespace autosetup {

// determineModel fills this and setupPPD hands it to AdaptPpdText; an edit never runs while it
// still holds -1, because setupPPD only adapts after a successful open.
ModelInfo gModelInfo;

namespace {

// Each list holds PageSize choices that QXCFStringDeletePaperSizeArray deletes in list order;
// PaperSizesToDelete picks one list per model class, model number and country.
constexpr std::string_view kJapan[] = {
    "Executive", "210x270mm",  "195x270mm",          "184x260mm", "197x273mm",
    "ISOB5",     "3x5",        "FanFoldGermanLegal", "Env10",     "EnvDL",
    "EnvC5",     "EnvMonarch", "EnvPRC5Rotated"};
constexpr std::string_view kChinaMono[] = {"210x270mm", "Postcard", "EnvYou4", "EnvChou3",
                                           "EnvChou4"};
constexpr std::string_view kChinaMono13[] = {"210x270mm", "Postcard", "EnvYou4",
                                             "EnvChou3",  "EnvChou4", "3x5"};
constexpr std::string_view kChinaColor[] = {"210x270mm", "Postcard", "EnvYou4", "EnvChou3"};
constexpr std::string_view kTaiwanMono[] = {"195x270mm", "184x260mm", "197x273mm", "Postcard",
                                            "EnvYou4",   "EnvChou3",  "EnvChou4"};
constexpr std::string_view kTaiwanMono13[] = {"195x270mm", "184x260mm", "197x273mm", "Postcard",
                                              "EnvYou4",   "EnvChou3",  "EnvChou4",  "3x5"};
constexpr std::string_view kTaiwanColor[] = {"195x270mm", "184x260mm", "197x273mm",
                                             "Postcard",  "EnvYou4",   "EnvChou3"};
constexpr std::string_view kKoreaColor[] = {"210x270mm", "195x270mm", "184x260mm", "197x273mm",
                                            "Postcard",  "EnvYou4",   "EnvChou3"};
constexpr std::string_view kOtherMono[] = {"210x270mm", "195x270mm", "184x260mm", "197x273mm",
                                           "B5",        "B6",        "Postcard",  "EnvYou4",
                                           "EnvChou3",  "EnvChou4"};
constexpr std::string_view kOtherColor[] = {"210x270mm", "195x270mm", "184x260mm", "197x273mm",
                                            "B6",        "Postcard",  "EnvYou4",   "EnvChou3"};

// Runs one step of the setup; a step that runs out of memory is skipped.
template <typename Step>
void RunStep(Step step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

int determineModel(ppd_file_t* ppd) {
  if (!ppd) return -1;
  gModelInfo.modelClass = ppd->color_device ? 2 : 1;
  gModelInfo.modelNumber = ppd->model_number;
  return ppdFindAttr(ppd, "cupsCommands", nullptr) ? 1 : -1;
}

bool shouldChangeDuplexDefaultEnergyStar(std::string_view country) {
  return country != "CN";
}

bool shouldChangeDefaultCountryCode(ppd_file_t*, std::string_view country, std::string& out) {
  // For JP the ISOCountryCode statement is left as the PPD has it, and out stays untouched.
  if (country == "JP") return false;
  out = country;
  return true;
}

std::span<const std::string_view> PaperSizesToDelete(int modelClass, int modelNumber,
                                                     std::string_view country) {
  using List = std::span<const std::string_view>;
  bool color = modelClass == 2;
  // The country decides first and colour second: a colour "KR" gets kKoreaColor, a monochrome "KR"
  // falls through to kOtherMono, a monochrome "CN" with model number 13 gets kChinaMono13, and any
  // other country, including an empty one, gets an "other" list.
  if (country == "JP") return kJapan;
  if (country == "CN")
    return color ? List(kChinaColor) : modelNumber == 13 ? List(kChinaMono13) : List(kChinaMono);
  if (country == "TW") {
    return color ? List(kTaiwanColor) : modelNumber == 13 ? List(kTaiwanMono13) : List(kTaiwanMono);
  }
  if (country == "KR" && color) return kKoreaColor;
  return color ? List(kOtherColor) : List(kOtherMono);
}

platform::PpdFile OpenPpdWithoutTranslations(const char* path) {
  // libcups takes its language from LC_ALL first (the tool never calls
  // setlocale) and remembers it from the first use on.
  const char* set = std::getenv("LC_ALL");
  // The old value is copied before setenv runs, because setenv may overwrite the storage that
  // getenv's pointer refers to.
  std::optional<std::string> saved;
  if (set) saved = set;
  setenv("LC_ALL", "C", 1);
  // A PPD that libcups would take too long over counts as one it cannot parse.
  platform::PpdFile ppd = platform::OpenPpd(path);
  // Restoring LC_ALL, or removing it when it was unset before, leaves the environment as the run
  // found it.
  if (saved) {
    setenv("LC_ALL", saved->c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  return ppd;
}

void AdaptPpdText(platform::Text& text, const ModelInfo& model, std::string_view country) {
  RunStep([&] {
    QXCFStringDeletePaperSizeArray(
        text, PaperSizesToDelete(model.modelClass, model.modelNumber, country));
  });
  // Only monochrome models numbered 12 or 13 get the duplex default, and never in China.
  if (model.modelClass == 1 && (model.modelNumber == 12 || model.modelNumber == 13) &&
      shouldChangeDuplexDefaultEnergyStar(country)) {
    // Only when the PPD offers the choice: a default must name one of its choices.
    RunStep([&] { QXCFStringChangeDefaultToChoice(text, "Duplex", "DuplexNoTumble"); });
  }
  RunStep([&] {
    std::string code;
    // code is filled only when the call returns true, so a JP run sets nothing here.
    if (shouldChangeDefaultCountryCode(nullptr, country, code)) {
      QXCFStringChangeGeneralInformation(text, "ISOCountryCode", code);
    }
  });
}

namespace {

// Writes the PPD; a write that fails or falls short is reported and makes the run fail.
int WritePpd(const platform::Text& text) {
  // CFStringOutputPPD returns 0 or the error number of the failed write, which strerror turns into
  // the message.
  int error = CFStringOutputPPD(text);
  if (error == 0) return 0;
  // Building the message may itself run out of memory; the message is then dropped, but the status
  // stays 1.
  try {
    cupsmsg::Error("TarselAutoSetup: the PPD could not be written whole to standard output (" +
                   std::string(std::strerror(error)) + "); what was written is incomplete.\n");
  } catch (const std::bad_alloc&) {
  }
  return 1;
}

}  // namespace

int setupPPD(const char* path) {
  std::optional<platform::Text> text = QXCFStringCreateWithPPDFile(path);
  // Without a readable text nothing is written and the run still exits with 0.
  if (!text) return 0;
  // The country is read before libcups's language is set for the PPD's opening.
  std::optional<std::string> country = platform::CurrentLocaleCountry();
  platform::PpdFile ppd = OpenPpdWithoutTranslations(path);
  if (!ppd) return WritePpd(*text);
  determineModel(ppd.get());
  // Only gModelInfo is needed from here on, so the parsed PPD is freed before the text edits.
  ppd.reset();
  if (!country) return WritePpd(*text);
  AdaptPpdText(*text, gModelInfo, *country);
  return WritePpd(*text);
}

}  // namespace autosetup
