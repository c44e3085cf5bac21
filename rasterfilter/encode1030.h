// The mode-1030 row encoder and variant A's page-size tally.
#pragma once

#include <cstdint>

#include "rasterfilter/job.h"

// Encodes compData.line against compData.seed into compData.comp and
// compData.compLen (0: the row equals the seed), with the left margin
// margins[0]. Returns 0; 1 only when the row or output buffer is missing.
short EncodeLine1030(RasterJob* job);
void checkOptByte(char* cmd, short offset, short count, unsigned short* length);
void setCommand(const char* cmd, unsigned char* destination, short length);
// Counts a record of *length bytes into the job's page-size tally as the
// block buffer would store it, without storing it.
void TallyRecordSize(RasterJob* job, long* length);

// The record of the row at compData.line (stride compData.lineBytes): 0xFF
// for a blank row, else the row encoded against the seed as 0x00 or the
// bytes of comp. The seed restarts as the row's complement when
// pageFirstRow is set or send_buf.pageLines is a multiple of 128. Points
// *record at the bytes and returns their count (0 without encoder
// buffers); the seed is not advanced. hasInk: the caller knows the row is
// not blank, and the blank test is skipped.
long RecordFor1030(RasterJob* job, bool pageFirstRow, const unsigned char** record,
                   bool hasInk = false);
