// Not yet built: job header and trailer, secure print and job log.
#include "rasterfilter/jobheader.h"

const unsigned char tblRoman8[96] = {};
short MBeginJob(cups_page_header2_t*, ppd_file_t*, sdata*) { return 1; }
short MEndJob() { return 0; }
short GetDensityAdjustment(ppd_file_t*) { return 0; }
short GetSleepMode(ppd_file_t*) { return 0; }
short SecureFunc(ppd_file_t*) { return 0; }
void CreateNamefromArray(char*, const char*, const char*) {}
void CheckReprintChar(char*) {}
short SendSecurePrintPJL(const char*, const char*, const char*) { return 0; }
short StartJobLogFunc(const char*, const char*) { return 0; }
short FunctionLock(ppd_file_t*) { return 0; }
short EndJobLogFunc(const char*) { return 0; }
