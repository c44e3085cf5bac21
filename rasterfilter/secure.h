// Secure print (held jobs released with a PIN), the job names and the job
// log lines of the PJL header and trailer.
#pragma once

#include <cups/ppd.h>

#include <ctime>
#include <string>

#include "rasterfilter/job.h"

// Secure-print names: at most 95 characters and the terminator.
inline constexpr int kSecureNameSize = 96;

short SecureFunc(const RasterJob* job, ppd_file_t* ppd);
// name must hold kSecureNameSize bytes.
void CreateNamefromArray(const RasterJob* job, char* name, const char* countSetting,
                         const char* elementFormat);
void CheckReprintChar(char* text);
short SendSecurePrintPJL(const RasterJob* job, const char* jobName, const char* userName,
                         const char* pin);
short StartJobLogFunc(const char* userName, const char* jobName);
short FunctionLock(const RasterJob* job, ppd_file_t* ppd);
short EndJobLogFunc(const char* jobName);
extern const unsigned char tblRoman8[96];

// The date item of the print log, "Mon,5 Jan 2015 9:3:7" (UTC, no padding).
std::string PrintLogDate(const std::tm& utc);
