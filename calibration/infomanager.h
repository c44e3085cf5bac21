// The calibration info manager: the calibration plist of one queue, whose
// "data" entry holds the readings the queue's dither caches were built from.
// One state for the process, used by one calibration run at a time.
#pragma once

#include <optional>

#include "platform/plist.h"

namespace calibration {

// Clears the state and reads the plist at `path`. 1 for a missing path, one
// of 1024 characters or more, or a file that cannot be read; else 0.
int QXCalibrationInfoManagerInitWithPath(const char* path);
// No file: 0 and no data. A file must be a property list with a "data"
// entry, which becomes the data; anything else is 1. A symbolic link at the
// plist's name counts as no file: it is never read through, and the next
// write replaces it.
int QXCalibrationInfoManagerReadFromFile();
// Writes the plist: the root of the existing file (other entries kept) or a
// new dictionary, with "data" set to the current data, whole or not at all
// (0644). 0, or the error of the step that failed (the old file stays).
int QXCalibrationInfoManagerWriteToFile();
// True when a file (not a symbolic link) is at the current path.
bool QXCalibrationInfoManagerFileExist();
// The current data (borrowed), or the empty view.
platform::PlistNode QXCalibrationInfoManagerData();
// Replaces the current data.
void QXCalibrationInfoManagerSetData(platform::Plist data);
// Releases the data and clears the path.
void QXCalibrationInfoManagerDeallocate();
// True when `path` is given and a file is there.
bool QXCalibrationInfoManagerAutoCalibrationEnabled(const char* path);

// Reads `file` (never through a symbolic link) and parses it as a property
// list into `out`. 0, an errno when it cannot be read, 1 when it does not
// parse.
int copyPropertyFromURL(std::optional<platform::Plist>* out, const char* file);

// Deep comparison of two property lists: dictionaries by their keys, data
// by its bytes, strings, integers and arrays by value.
bool PlistEqual(platform::PlistNode a, platform::PlistNode b);

}  // namespace calibration
