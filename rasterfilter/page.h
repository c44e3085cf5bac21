// Page commands, imaging and band transmission of the print path, and the
// blank-page skipping and driver duplex that decide when a page is sent.
#pragma once

#include <cups/raster.h>

#include "rasterfilter/rasterfilter.h"

short MBeginPage(cups_page_header2_t* header, sdata* job, short page);
short SendPaperFeed_1030(short page);
short MSendBandData(cups_page_header2_t* header, sdata* job);
short MEndPage(cups_page_header2_t* header, sdata* job);
short EndPageCommand();
void ReverseProcess(unsigned char* image, long bytesPerLine, long rows);

short BeginSkipBlankPage(cups_page_header2_t* header, sdata* job);
short skipBlankPagePrint(cups_page_header2_t* header, sdata* job);
short SendBlankPageEND(sdata* job, cups_page_header2_t* header);
void FreeBlankPageMemory();
void driverDuplexModelFlag(ppd_file_t* ppd, cups_page_header2_t* header, sdata* job);
short sendDriverDuplexCommad(sdata* job);
short BeginDriverDuplex(cups_page_header2_t* header, sdata* job);
short saveOddPage(cups_page_header2_t* header, sdata* job);
void BeginDriverDXCollate(cups_page_header2_t* header, sdata* job);
short checkdriverduplexPage(sdata* job);
short EndPageDriverDuplex(cups_page_header2_t* header, sdata* job);
short sendOddPage(cups_page_header2_t* header, sdata* job, unsigned char* image);
