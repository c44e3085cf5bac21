// The PJL job header and trailer, secure print and the job log lines.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include "rasterfilter/rasterfilter.h"

short MBeginJob(cups_page_header2_t* header, ppd_file_t* ppd, sdata* job);
short MEndJob();
short GetDensityAdjustment(ppd_file_t* ppd);
short GetSleepMode(ppd_file_t* ppd);

short SecureFunc(ppd_file_t* ppd);
void CreateNamefromArray(char* name, const char* countSetting, const char* elementFormat);
void CheckReprintChar(char* text);
short SendSecurePrintPJL(const char* jobName, const char* userName, const char* pin);
short StartJobLogFunc(const char* userName, const char* jobName);
short FunctionLock(ppd_file_t* ppd);
short EndJobLogFunc(const char* jobName);
extern const unsigned char tblRoman8[96];
