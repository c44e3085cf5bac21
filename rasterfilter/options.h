// Settings lookup (job option, else the PPD default), the paper table and
// the left margin of the row encoder.
#pragma once

#include <cups/ppd.h>

#include <cstdint>

#include "rasterfilter/rasterfilter.h"

struct PaperEntry {
  char name[64];
  int16_t length;
  int16_t width;
};

struct PaperNameRow {
  char pjlName[18];
  char ppdName[32];
};

inline constexpr int kPaperArraySize = 64;
extern PaperEntry paperArray[kPaperArraySize];
extern const PaperNameRow paperName[];
extern const int kPaperNameRows;
extern int16_t margins[4];

void ParseOptions(const char* text);
void SetThisPPD(ppd_file_t* ppd);
void FreeOptions();
const char* GetOption(const char* name);
// True when the setting is present with exactly this value.
bool OptionIs(const char* name, const char* value);
// True when the setting is present and its value is not a false word
// ("False", "false", "No", "no", "Off", "off", "0").
bool OptionIsSet(const char* name);
void sortPaperResult(ppd_file_t* ppd);
void checkSendCUPSPaper(const char** pjlName, int16_t pageLength, int16_t pageWidth, int16_t* excess);
void GetMargins(sdata* job, int16_t excess);
