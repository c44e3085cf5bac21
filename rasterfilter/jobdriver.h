// The raster filter's job driver: the filter entry, the page loop and the
// choice of the model language. It owns the job and is the only place that
// ends it, normally or by a cancel.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include "rasterfilter/job.h"
#include "statuslib/status.h"

int RasterFilterMain(int argc, char* argv[]);
short SendRasterDoc(cups_raster_t* raster, ppd_file_t* ppd, RasterJob* job);
short BeginPageData(ppd_file_t* ppd, cups_page_header2_t* header, long page, RasterJob* job);
short SendPageData(cups_raster_t* raster, ppd_file_t* ppd, cups_page_header2_t* header, long page,
                   RasterJob* job);
short EndPageData(cups_page_header2_t* header, RasterJob* job);
// The cancel sequence, once a cancel has reached the job driver: the cancel
// filler, the job trailer and the end of the status exchange.
void CancelJob(RasterJob* job);
int GetModel(RasterJob* job, ppd_file_t* ppd);
int SetFunctionTable(const RasterJob* job);
void ResetFunctionTable();

// Checks that the page's sizes fit the 16-bit design and the print path.
// Returns nullptr when the page can be processed, else the message to report
// after "ERROR: " (with its line end).
const char* CheckPageGeometry(const cups_page_header2_t* header, const RasterJob* job);
