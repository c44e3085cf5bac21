// The supply report: toner and supply levels as CUPS marker attributes.
#pragma once

#include <cstdint>
#include <string>

// Reads the toner and supply levels in the current status mode and writes
// the "ATTR: " line of marker attributes. The result of the last read that
// counts; -1 without a status mode.
int getDeviceSupplyLevels(double timeout);

// The toner state of the models that tell it only through their status
// code (monochrome models numbered 7 or less, colour models numbered 4 or
// less), put into `levels` 0 to 3. `mode` is the status mode; `statusRead`
// says whether the status code was read for this report (always in mode 2);
// `result` is the result of the last read; `code` the status code read and
// `hasKey` whether that code names a condition. A toner-low code gives 10,
// a toner-out code 0, a code with no condition (ready) -3 (present, amount
// unknown); any other condition leaves the level as read.
void deriveTonerLevels(int64_t levels[16], int modelClass, int modelNumber, int mode,
                       bool statusRead, int result, int64_t code, bool hasKey);

// The "ATTR: " line for the levels (with its line end), or empty when there
// is no marker to report: toners by model class (none without a class),
// then every supply between 0 and 10 %.
std::string supplyReportLine(const int64_t levels[16], const int lowLevels[4], int modelClass,
                             int modelNumber);
