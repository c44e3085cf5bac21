#include "platform/locale_country.h"

#include <cstdlib>

namespace platform {

std::string LocaleNameCountry(std::string_view name) {
  std::size_t underscore = name.find('_');
  if (underscore == std::string_view::npos) return "";
  std::string_view region = name.substr(underscore + 1);
  region = region.substr(0, region.find_first_of(".@"));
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
