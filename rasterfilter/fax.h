// Fax output of the multifunction model: PJL/FCL job with G3-coded pages.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstdint>

#include "rasterfilter/job.h"

short MBeginJob_FAX(cups_page_header2_t* header, ppd_file_t* ppd, RasterJob* job);
short MEndJob_FAX(RasterJob* job);
short MBeginPage_FAX(cups_page_header2_t* header, RasterJob* job, long page);
short MEndPage_FAX(cups_page_header2_t* header, RasterJob* job);
short MSendBandData_FAX(cups_page_header2_t* header, RasterJob* job);
short MSendData_FAX(RasterJob* job);

// Reads a fax page's rows from the raster a strip at a time and turns each row
// at once into its fax image line, so that no 8-bit page is ever held whole:
// the memory touched grows with the rows read. 0: the page's image is ready
// for MSendBandData_FAX (a page without width or lines reads nothing);
// 1: no memory ("Insufficient memory!" reported); 2: the raster ended before
// the page's rows were all read (not reported; nothing stays allocated);
// kCancelled: a cancel arrived (nothing stays allocated).
short ReadPage_FAX(RasterJob* job, cups_raster_t* raster, cups_page_header2_t* header);

// The settings that give the number to dial and the count of further ones.
inline constexpr const char* kFaxNumKey = "com.tarsel.print.PrintSettings.faxnum";
inline constexpr const char* kCountKey = "com.tarsel.print.PrintSettings.count";
// A number setting that is dialled: present, not empty and not "NULL".
bool UsableFaxNumber(const char* number);

struct FaxTypeRow {
  int16_t maxWidth;   // points
  int16_t maxHeight;  // points
  int16_t faxWidth;   // pixels
};
extern const FaxTypeRow faxType[3];

// "dd/mm/yyyy(hh:mm:ss)" of the local time, in a static buffer.
const char* GetDateTime_FAX(long time);
short SendPage_FAX(RasterJob* job, FaxComp* page, cups_page_header2_t* header);

// Modified Huffman (T.4, one-dimensional) coding of `rows` lines of
// width / 8 bytes each. Bytes of `codes` are only stored, never read back
// once written, so the stream may run over image lines already encoded (the
// page layout keeps it behind the pixel being read).
short RawToG3(int width, int rows, const unsigned char* image, unsigned char* codes, long* length,
              short finish);
// putEOL, Encode and WriteMem store up to 3 bytes from the current byte on,
// keeping the bits before `bit` of the current byte.
void putEOL(unsigned char* codes, long* length, short* bit);
// Run of `colour` (0 white, 1 black) in a line of the job's gFAXMAX_WIDTH_BYTE
// bytes from byte/bit on; moves byte/bit to the first pixel of the other colour.
long get_run_length(const RasterJob* job, const unsigned char* image, unsigned char colour,
                    long* byte, short* bit);
void Encode(unsigned char* codes, long* length, unsigned char colour, long run, short* bit);
// Writes the one code for `run` (a terminating or make-up length) at `at`,
// starting at bit `bit`; returns the whole bytes the output advanced.
long WriteMem(unsigned char* at, unsigned char colour, long run, short* bit);
