// Fax output of the multifunction model: PJL/FCL job with G3-coded pages.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstdint>

#include "rasterfilter/rasterfilter.h"

short MBeginJob_FAX(cups_page_header2_t* header, ppd_file_t* ppd, sdata* job);
short MEndJob_FAX();
short MBeginPage_FAX(cups_page_header2_t* header, sdata* job, long page);
short MEndPage_FAX(cups_page_header2_t* header, sdata* job);
// Encodes and sends the page's image: the one ReadPage_FAX prepared, or else
// one built from the whole page in the band buffer (Planes). Returns 1 when
// the page cannot be built or its data could not be written (reported).
short MSendBandData_FAX(cups_page_header2_t* header, sdata* job);
short MSendData_FAX();

// Reads a fax page's rows from the raster a strip at a time and turns each row
// at once into its fax image line, so that no 8-bit page is ever held whole:
// the memory touched grows with the rows read. 0: the page's image is ready
// for MSendBandData_FAX (a page without width or lines reads nothing);
// 1: no memory ("Insufficient memory!" reported); 2: the raster ended before
// the page's rows were all read (not reported; nothing stays allocated).
short ReadPage_FAX(cups_raster_t* raster, cups_page_header2_t* header);

// The settings that give the number to dial and the count of further ones.
inline constexpr const char* kFaxNumKey = "com.tarsel.print.PrintSettings.faxnum";
inline constexpr const char* kCountKey = "com.tarsel.print.PrintSettings.count";
// A number setting that is dialled: present, not empty and not "NULL".
bool UsableFaxNumber(const char* number);

// Fax line widths in pixels.
inline constexpr int16_t kFaxWidthNarrow = 1728;
inline constexpr int16_t kFaxWidthB4 = 2048;
inline constexpr int16_t kFaxWidthA3 = 2432;

struct FaxTypeRow {
  int16_t maxWidth;   // points
  int16_t maxHeight;  // points
  int16_t faxWidth;   // pixels
};
extern const FaxTypeRow faxType[3];

// The current page's buffers, all inside one allocation that is not cleared
// up front: code stream (4 x D bytes), staging line, then the fax page image
// (cupsHeight lines of gFAXMAX_WIDTH_BYTE bytes, each written whole as the
// page is read), D = cupsHeight x gFAXMAX_WIDTH_BYTE.
struct FaxComp {
  long stageSize;
  unsigned char* stageLine;
  int16_t copyBytes;
  unsigned char* codes;
};

extern int16_t gFAXMAX_WIDTH;
extern int16_t gFAXMAX_WIDTH_BYTE;
extern long lFAXDataCnt;
extern FaxComp faxcomp;

// "dd/mm/yyyy(hh:mm:ss)" of the local time, in a static buffer.
const char* GetDateTime_FAX(long time);
short SendPage_FAX(FaxComp* page, cups_page_header2_t* header);

// Modified Huffman (T.4, one-dimensional) coding of `rows` lines of
// width / 8 bytes each. Bytes of `codes` are only stored, never read, so
// the stream may run over image lines already encoded (the page layout keeps
// it behind the pixel being read).
short RawToG3(int width, int rows, const unsigned char* image, unsigned char* codes, long* length,
              short finish);
// putEOL, Encode and WriteMem store up to 3 bytes from the current byte on.
void putEOL(unsigned char* codes, long* length, short* bit);
// Run of `colour` (0 white, 1 black) in a line of gFAXMAX_WIDTH_BYTE bytes
// from byte/bit on; moves byte/bit to the first pixel of the other colour.
long get_run_length(const unsigned char* image, unsigned char colour, long* byte, short* bit);
void Encode(unsigned char* codes, long* length, unsigned char colour, long run, short* bit);
// Writes the one code for `run` (a terminating or make-up length) at `at`,
// starting at bit `bit`; returns the whole bytes the output advanced.
long WriteMem(unsigned char* at, unsigned char colour, long run, short* bit);
