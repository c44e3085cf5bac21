// The process's preferred languages, the stand-in for the original platform's
// application preference "AppleLanguages": held in memory for the running
// process only, never written to disk. Localized lookups (bundle.h) follow it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Sets the preference, most preferred first.
void SetPreferredLanguages(std::vector<std::string> languages);
// The preference; empty while it has not been set.
const std::vector<std::string>& PreferredLanguages();

// The part of a language value that may name a localization folder: the text
// before its first '.' or '@' ("de_DE" of "de_DE.UTF-8", "sr_RS" of
// "sr_RS@latin") when it is non-empty and only ASCII letters, digits, '_' and
// '-'; "" otherwise (that value then selects English).
std::string LanguageFolderName(std::string_view value);

// The localization folder names (without ".lproj") to try for the given
// preference, most preferred first: each value's folder name, then the same
// with '_' and '-' swapped, then shorter by one trailing component at a time
// ("de_DE", "de-DE", "de"), with the traditional English name of a bare
// language ("German" after "de"); English ("en", "English") always ends it.
std::vector<std::string> LocalizationFolderNames(const std::vector<std::string>& preferred);
// The same for the current preference.
std::vector<std::string> LocalizationFolderNames();

}  // namespace platform
