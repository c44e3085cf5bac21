// Maps a printer status code to the message key that names its condition.
#pragma once

#include <cstdint>

// The key for a status code, or none (nullptr) for a code that needs no
// report (ready, idle). `emptyKeyAvailable` tells whether the queue's PPD
// knows the keys with the empty text (every key the mapping checks for
// availability has the empty text, so one answer serves them all);
// `modelClass` is 1 for monochrome, 2 for colour models.
//
// A first table maps the code; a result that is the generic key, a jam, an
// empty tray or a missing tray (or no key) is refined by a second table,
// which names the jam's place, the tray's size mismatch and the like.
const char* determineStatusFor(int64_t code, bool emptyKeyAvailable, int modelClass);

// Toner codes by their meaning, for the supply report of models that tell
// their toner state only through the status code.
bool isTonerLowCode(int64_t code);
bool isTonerOutCode(int64_t code);
