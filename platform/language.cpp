/*
 * Holds the preferred languages in a function-local static and turns them into an ordered list of
 * .lproj folder names with no duplicates. Each value is reduced by LanguageFolderName, varied and
 * shortened, and the list always ends with English.
 */
#include "platform/language.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

std::vector<std::string>& Preference() {
  static std::vector<std::string> languages;
  return languages;
}

bool IsFolderChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The names the original platform also accepts for a bare language code.
std::string_view TraditionalName(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"de", "German"},  {"en", "English"},  {"es", "Spanish"}, {"fr", "French"},
      {"it", "Italian"}, {"ja", "Japanese"}, {"nl", "Dutch"},
  };
  for (const auto& [c, name] : kNames) {
    if (c == code) return name;
  }
  return {};
}

void AddOnce(std::vector<std::string>& names, std::string name) {
  if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(std::move(name));
}

}  // namespace

void SetPreferredLanguages(std::vector<std::string> languages) {
  Preference() = std::move(languages);
}

const std::vector<std::string>& PreferredLanguages() {
  return Preference();
}

std::string LanguageFolderName(std::string_view value) {
  std::string_view name = value.substr(0, value.find_first_of(".@"));
  // Characters outside the folder set give "", so such a value contributes no folder at all. For
  // example, "de_DE.UTF-8" gives "de_DE".
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsFolderChar)) return "";
  return std::string(name);
}

std::vector<std::string> LocalizationFolderNames(const std::vector<std::string>& preferred) {
  std::vector<std::string> names;
  for (const std::string& value : preferred) {
    std::string name = LanguageFolderName(value);
    // For "pt_BR" the loop adds "pt_BR", then "pt-BR", then "pt". The swapped "pt" and the empty
    // traditional name for "pt" are both dropped by AddOnce.
    while (!name.empty()) {
      AddOnce(names, name);
      std::string swapped = name;
      for (char& c : swapped) c = c == '_' ? '-' : c == '-' ? '_' : c;
      AddOnce(names, swapped);
      std::size_t cut = name.find_last_of("_-");
      if (cut == std::string::npos) {
        AddOnce(names, std::string(TraditionalName(name)));
        break;
      }
      name.resize(cut);
    }
  }
  // "en" and "English" come last unless an earlier value already added them.
  AddOnce(names, "en");
  AddOnce(names, "English");
  return names;
}

std::vector<std::string> LocalizationFolderNames() {
  return LocalizationFolderNames(PreferredLanguages());
}

}  // namespace platform
