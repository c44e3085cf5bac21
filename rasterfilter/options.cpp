// Settings lookup, paper table and left margin.
#include "rasterfilter/options.h"

#include <cups/cups.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "rasterfilter/variant.h"

namespace {

// Each row maps a PPD page size name to the name sent in "@PJL SET PAPER". A PPD size listed in
// neither column is never matched and falls to USERDEF.
constexpr PaperNameRow kFullPaperNames[] = {
    {"A4", "A4"},
    {"LETTER", "Letter"},
    {"FOLIO", "FanFoldGermanLegal"},
    {"LEGAL", "Legal"},
    {"EXECUTIVE", "Executive"},
    {"A5", "A5"},
    {"A5L", "A5Rotated"},
    {"B5", "ISOB5"},
    {"JISB5", "B5"},
    {"270MM", "210x270mm"},
    {"ROC16K", "197x273mm"},
    {"SIXTEENK184X260", "184x260mm"},
    {"SIXTEENK195X270", "195x270mm"},
    {"USERDEF", "Custom"},
};
constexpr PaperNameRow kShortPaperNames[] = {
    {"A4", "A4"},       {"LETTER", "Letter"},  {"FOLIO", "FanFoldGermanLegal"},
    {"LEGAL", "Legal"}, {"USERDEF", "Custom"},
};

}  // namespace

const PaperNameRow* const paperName = kFullPaperTable ? kFullPaperNames : kShortPaperNames;
// The row count of whichever table was chosen, bounding the name lookup.
const int kPaperNameRows =
    kFullPaperTable ? std::size(kFullPaperNames) : std::size(kShortPaperNames);

// Earlier options are released first, so calling again replaces them. A null text parses as no
// options.
void ParseOptions(RasterJob* job, const char* text) {
  FreeOptions(job);
  job->num_options = cupsParseOptions(text ? text : "", 0, &job->options);
}

void SetThisPPD(RasterJob* job, ppd_file_t* ppd) {
  job->thisPPD = ppd;
}

void FreeOptions(RasterJob* job) {
  job->FreeSettings();
}

const char* GetOption(const RasterJob* job, const char* name) {
  if (!name) return nullptr;
  // Job options win. Otherwise a PPD option with choices answers with its default choice, so
  // OptionIs and OptionIsSet see PPD defaults too.
  if (const char* value = cupsGetOption(name, job->num_options, job->options)) return value;
  if (job->thisPPD) {
    ppd_option_t* option = ppdFindOption(job->thisPPD, name);
    if (option && option->num_choices > 0) return option->defchoice;
  }
  return nullptr;
}

bool OptionIs(const RasterJob* job, const char* name, const char* value) {
  const char* setting = GetOption(job, name);
  return setting && std::strcmp(setting, value) == 0;
}

bool OptionIsSet(const RasterJob* job, const char* name) {
  const char* value = GetOption(job, name);
  if (!value) return false;
  static constexpr const char* kFalseWords[] = {"False", "false", "No", "no", "Off", "off", "0"};
  for (const char* word : kFalseWords)
    if (std::strcmp(value, word) == 0) return false;
  return true;
}

void sortPaperResult(RasterJob* job, ppd_file_t* ppd) {
  PaperEntry* paperArray = job->paperArray;
  int filled = 0;
  if (ppd) {
    // Stops one short of the array so that paperArray[filled] can hold the empty entry that ends
    // checkSendCUPSPaper's walk. Names are cut to fit, and sizes lose their fractions.
    for (int i = 0; i < ppd->num_sizes && filled < kPaperArraySize - 1; ++i, ++filled) {
      const ppd_size_t& size = ppd->sizes[i];
      PaperEntry& entry = paperArray[filled];
      std::strncpy(entry.name, size.name, sizeof entry.name - 1);
      entry.name[sizeof entry.name - 1] = '\0';
      entry.length = static_cast<int16_t>(static_cast<long>(size.length));
      entry.width = static_cast<int16_t>(static_cast<long>(size.width));
    }
  }
  paperArray[filled] = PaperEntry{};
  // Selection sort, smallest width first and then smallest length, so the walk below meets the
  // smallest fitting size first.
  for (int pos = 0; pos < filled - 1; ++pos) {
    int best = pos;
    for (int i = pos + 1; i < filled; ++i) {
      const PaperEntry& a = paperArray[i];
      const PaperEntry& b = paperArray[best];
      if (a.width < b.width || (a.width == b.width && a.length < b.length)) best = i;
    }
    if (best != pos) std::swap(paperArray[pos], paperArray[best]);
  }
}

void checkSendCUPSPaper(const RasterJob* job, const char** pjlName, int16_t pageLength,
                        int16_t pageWidth, int16_t* excess) {
  const PaperEntry* paperArray = job->paperArray;
  *excess = 0;
  for (int i = 0; i < kPaperArraySize && paperArray[i].name[0] != '\0'; ++i) {
    const PaperEntry& entry = paperArray[i];
    for (int row = 0; row < kPaperNameRows; ++row) {
      if (std::strcmp(paperName[row].ppdName, entry.name) != 0) continue;
      // The first listed size at least as long and as wide as the page wins. For a 595 by 842
      // page, an A4 entry of the same size gives "A4" with excess 0.
      if (entry.length >= pageLength && entry.width >= pageWidth) {
        *pjlName = paperName[row].pjlName;
        *excess = static_cast<int16_t>(entry.width - pageWidth);
        return;
      }
    }
  }
  *pjlName = "USERDEF";
  *excess = static_cast<int16_t>((612 - pageWidth) * 5);
}

// Example: resolution 600, leftMargin 18, excess 0 gives p = 18 and px = 150 - 80 = 70, so the
// margin is (70 + 7) / 8 = 9.
void GetMargins(RasterJob* job, int16_t excess) {
  int16_t* margins = job->margins;
  for (int i = 0; i < 4; ++i) margins[i] = 0;
  auto p = static_cast<int16_t>(job->leftMargin + excess / 2);
  long px = static_cast<long>(job->resolution) * p / 72;
  switch (job->resolution) {
    case 150:
      px -= 20;
      break;
    case 300:
      px -= 40;
      break;
    case 1200:
      px -= 160;
      break;
    default:
      px -= 80;
      break;
  }
  long sum = px + 7;
  // Rounds px / 8 upward for negative values too: px = -10 gives -((3 + 7) / 8) = -1.
  long margin = sum >= 0 ? sum / 8 : -((-sum + 7) / 8);
  margins[0] = static_cast<int16_t>(margin);
  margins[1] = margins[0];
}

bool PpdAttrContains(ppd_file_t* ppd, const char* keyword, const char* part) {
  ppd_attr_t* attr = ppdFindAttr(ppd, keyword, nullptr);
  return attr && attr->value && std::strstr(attr->value, part);
}

int GetModelType(ppd_file_t* ppd) {
  // Matches substrings, so any DefaultColorSpace containing "Gray" counts as gray. The icon path
  // is checked only for non-gray PPDs.
  if (!ppdFindAttr(ppd, "DefaultColorSpace", nullptr)) return kModelUnknown;
  if (PpdAttrContains(ppd, "DefaultColorSpace", "Gray")) return kModelGray;
  if (PpdAttrContains(ppd, "APPrinterIconPath", "QXInk")) return kModelInk;
  return kModelOther;
}
