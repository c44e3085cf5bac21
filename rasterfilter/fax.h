// Fax output of the multifunction model: PJL/FCL job with G3-coded pages.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include "rasterfilter/rasterfilter.h"

short MBeginJob_FAX(cups_page_header2_t* header, ppd_file_t* ppd, sdata* job);
short MEndJob_FAX();
short MBeginPage_FAX(cups_page_header2_t* header, sdata* job, short page);
short MEndPage_FAX(cups_page_header2_t* header, sdata* job);
short MSendBandData_FAX(cups_page_header2_t* header, sdata* job);
short MSendData_FAX();
