// The message language, the command filter's bundle and its
// property lists, per-class values, the model and its predicates, and whether
// the queue's PPD knows a message key. Nothing is cached: every call opens the
// PPD and the bundle again. Results of copy... functions belong to the caller
// and are released when they go out of scope.
#pragma once

#include <optional>
#include <string_view>

#include "platform/bundle.h"
#include "platform/plist.h"

// Sets the process's preferred language from "APPLE_LANGUAGE", else "LANG"
// (unchanged when neither is set or the value is not valid UTF-8), then
// setlocale(LC_MESSAGES, ""). Called first thing in every filter's main.
void setupLanguage();

// The command filter's bundle, taken from the PPD's first cupsFilter entry
// containing "commandto": from "/Library" on, up to "/Contents", below
// TARSEL_ROOT. None without a PPD, an entry, or a bundle there; also when the
// path is not absolute or has a ".." component.
std::optional<platform::Bundle> copyCommandFilterBundle();

// The property list resource name.plist of the bundle as a dictionary, or the
// bundle's Info dictionary when name is nullptr; none when there is no such
// resource or it does not parse as a dictionary.
std::optional<platform::Plist> copyPlistfromBundle(const platform::Bundle& bundle,
                                                   const char* name);

// The string of key in dictionary: a string entry, or the element of an array
// entry at the model class of gModelInfo (none when the class is not an index
// of the array). None for anything else. The text belongs to the dictionary.
std::optional<std::string_view> getStatusValue(platform::PlistNode dictionary,
                                               std::string_view key);

// True when the program's bundle identifier contains "raster", in any case.
bool isCalledFromRasterFiler();

// Fills gModelInfo from the PPD (class 2 for a colour device, else 1; the
// cupsModelNumber); 1 when the PPD has "cupsCommands", else -1 (also without
// a PPD, when gModelInfo stays unchanged).
int determineModel();

// The model reports maintenance data: class 1 above model 7, class 2 above 4.
bool isQXMaintenanceAvailable();

// "DEVICE_URI" starts with "ipp://" or contains "._ipp".
bool isIPPPrinting();

// The PPD has a "cupsIPPReason" attribute whose option keyword is key's text.
bool isMessageAvailable(const char* key);
