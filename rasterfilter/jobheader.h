// The PJL job header and trailer, secure print and the job log lines.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include <ctime>
#include <string>

#include "rasterfilter/rasterfilter.h"

short MBeginJob(cups_page_header2_t* header, ppd_file_t* ppd, sdata* job);
short MEndJob();
short GetDensityAdjustment(ppd_file_t* ppd);
short GetSleepMode(ppd_file_t* ppd);

// 1 when the job's halftone matrix came from a LUT file; set by MBeginJob
// through SetHalftoneMatrix and handed back to FreePMatrixRow by MEndJob.
extern short matrixFromFile;

// Secure-print names: at most 95 characters and the terminator.
inline constexpr int kSecureNameSize = 96;

short SecureFunc(ppd_file_t* ppd);
// name must hold kSecureNameSize bytes.
void CreateNamefromArray(char* name, const char* countSetting, const char* elementFormat);
void CheckReprintChar(char* text);
short SendSecurePrintPJL(const char* jobName, const char* userName, const char* pin);
short StartJobLogFunc(const char* userName, const char* jobName);
short FunctionLock(ppd_file_t* ppd);
short EndJobLogFunc(const char* jobName);
extern const unsigned char tblRoman8[96];

// Copy of a job title or user name that is safe inside a quoted PJL string,
// cleaned character by character: a double quote, an ASCII control character
// (below 0x20, 0x7F) and a C1 control character (U+0080 to U+009F, two bytes
// in UTF-8) each become one space; other well-formed UTF-8 characters stay
// whole. A byte outside well-formed UTF-8 becomes a space when it is 0x80 to
// 0x9F and stays otherwise.
std::string PjlQuotedText(const char* text);
// The date item of the print log, "Mon,5 Jan 2015 9:3:7" (UTC, no padding).
std::string PrintLogDate(const std::tm& utc);
