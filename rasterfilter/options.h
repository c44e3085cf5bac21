// Settings lookup (job option, else the PPD default), the paper table and
// the left margin of the row encoder.
#pragma once

#include <cups/ppd.h>

#include <cstdint>

#include "rasterfilter/job.h"

struct PaperNameRow {
  char pjlName[18];
  char ppdName[32];
};

extern const PaperNameRow* const paperName;
extern const int kPaperNameRows;

void ParseOptions(RasterJob* job, const char* text);
void SetThisPPD(RasterJob* job, ppd_file_t* ppd);
void FreeOptions(RasterJob* job);
// The job's CUPS option, else the PPD option's default choice, else none.
const char* GetOption(const RasterJob* job, const char* name);
// True when the setting is present with exactly this value.
bool OptionIs(const RasterJob* job, const char* name, const char* value);
// True when the setting is present and its value is not a false word
// ("False", "false", "No", "no", "Off", "off", "0").
bool OptionIsSet(const RasterJob* job, const char* name);
void sortPaperResult(RasterJob* job, ppd_file_t* ppd);
void checkSendCUPSPaper(const RasterJob* job, const char** pjlName, int16_t pageLength,
                        int16_t pageWidth, int16_t* excess);
void GetMargins(RasterJob* job, int16_t excess);
// The model language code of the PPD: 0 without "DefaultColorSpace", 3 for
// gray, else 4 when "APPrinterIconPath" contains "QXInk", else 5.
int GetModelType(ppd_file_t* ppd);
// True when the PPD has the attribute and its value contains `part`.
bool PpdAttrContains(ppd_file_t* ppd, const char* keyword, const char* part);
