// Not yet built: fax output.
#include "rasterfilter/fax.h"

short MBeginJob_FAX(cups_page_header2_t*, ppd_file_t*, sdata*) { return 1; }
short MEndJob_FAX() { return 0; }
short MBeginPage_FAX(cups_page_header2_t*, sdata*, short) { return 0; }
short MEndPage_FAX(cups_page_header2_t*, sdata*) { return 0; }
short MSendBandData_FAX(cups_page_header2_t*, sdata*) { return 1; }
short MSendData_FAX() { return 0; }
