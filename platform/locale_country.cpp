#include "platform/locale_country.h"

#include <cstdlib>

namespace platform {

std::string LocaleNameCountry(std::string_view name) {
  // The territory comes before the codeset and the modifier, which may hold '_' themselves.
  name = name.substr(0, name.find_first_of(".@"));
  std::size_t underscore = name.find('_');
  if (underscore == std::string_view::npos) return "";
  std::string_view region = name.substr(underscore + 1);
  if (region.size() != 2) return "";
  for (char c : region) {
    if (c < 'A' || c > 'Z') return "";
  }
  return std::string(region);
}

std::optional<std::string> CurrentLocaleCountry() {
  for (const char* variable : {"LC_ALL", "LC_PAPER", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LocaleNameCountry(value);
  }
  return std::nullopt;
}

}  // namespace platform
