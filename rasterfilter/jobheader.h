// The PJL job header and trailer of a print job.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include "rasterfilter/job.h"

short MBeginJob(cups_page_header2_t* header, ppd_file_t* ppd, RasterJob* job);
short MEndJob(RasterJob* job);
short GetDensityAdjustment(const RasterJob* job, ppd_file_t* ppd);
short GetSleepMode(const RasterJob* job, ppd_file_t* ppd);
