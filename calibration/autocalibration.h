// Automatic colour calibration of a queue: reads the printer's tone-response
// readings and rebuilds the queue's dither caches when they changed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "statuslib/status.h"

namespace calibration {

// The readings of one series: 11 values of 0..255 for each colour.
struct CalibLUTRecord {
  // -1 while incomplete or invalid, 0 for a complete "600" series, 1 for a
  // complete "capt" series.
  int32_t id = -1;
  uint16_t cyan[11] = {};
  uint16_t magenta[11] = {};
  uint16_t yellow[11] = {};
  uint16_t black[11] = {};
};

// The two series of the process.
extern CalibLUTRecord gCalib600DPI;
extern CalibLUTRecord gCalibCAPT;

// One dither cache file of a model type.
struct CalibrationInfoEntry {
  int colour;              // 0 cyan, 1 magenta, 2 yellow, 3 black
  std::string sourceName;  // a dither matrix in the printers LUT folder
  std::string cacheName;   // in the queue cache LUT folder
  int series;              // 0 "600", 1 "capt"
  int mode;                // 0, or 3 for the "-TS" caches
};

// The type of a colour model number (1..9 give 1, 2, 3, 4, 5, 7, 6, 8, 9),
// or 0 for none.
int ModelType(int modelNumber);
// The calibration plist name of a model type 4..9, or nullptr.
const char* CalibrationPlistName(int modelType);
// The cache description table of a model type 4..9 (empty for others).
std::span<const CalibrationInfoEntry> CalibrationInfoTable(int modelType);

// Runs the whole procedure for the queue in PRINTER with the PPD in PPD.
// 0: not wanted, nothing read, or nothing to do / success; negative: the
// reading failed; positive: the readings were incomplete, or a failed run.
int AutoCalibration(double timeout);

// True when the queue is to be calibrated: a colour model of type 4..9 whose
// printers LUT folder holds the type's plist name as a marker. Without the
// marker the queue's cache folder is removed.
bool QXCalibrationNeedAutoCalibration(const ModelInfo* modelInfo, const char* queueName,
                                      const char* ppdPath);

// The PJL inquiry of the eight reading series, as printer data, flushed.
void infoLUT();
// One read of the printer's reply (at most 1023 bytes, waiting at most
// `timeout` seconds) parsed into the two records: the count read, 0 or less
// when nothing was read, -1 when a value line is malformed.
int getBackChannelLUTData(double timeout);
// The parse of one reply's bytes into the two records: 0, or -1 when a value
// line is malformed.
int ParseLUTReply(std::string_view bytes);

// What one SNMP walk keeps between its objects.
struct WalkContext {
  bool failed = false;        // a malformed value: no series counts any more
  unsigned received[2] = {};  // per series, one bit per colour that has its value
};
// The per-object callback of the walk of the readings' subtree.
void WalkCallback(const char* oid, const char* data, int length, void* context);

// Fills 11 readings from `length` bytes: 22 are 11 pairs of hexadecimal
// digits, 11 are the readings themselves. 0, or -1 when malformed.
int copyCalibDataArray(uint16_t* destination, const char* text, int length);

// Works out both LUT folders and runs QXCalibrationCalibration. 0 success.
int QXCalibrationAutoCalibration(const CalibLUTRecord* records, int count,
                                 const ModelInfo* modelInfo, const char* queueName,
                                 const char* ppdPath);
// Rebuilds the caches in the queue cache LUT folder from the source
// matrices in the printers LUT folder when the readings changed, and stores
// the readings. 0 success (or nothing to do), non-zero failure.
int QXCalibrationCalibration(const CalibLUTRecord* records, int count, const ModelInfo* modelInfo,
                             const char* printersLUTFolder, const char* cacheLUTFolder);

}  // namespace calibration
