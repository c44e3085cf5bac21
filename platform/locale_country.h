// The country of the current user's locale, taken from the environment the
// way the C library chooses the paper locale: LC_ALL, then LC_PAPER, then LANG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The region of a locale name such as "ja_JP.UTF-8" or "sr_RS@latin": the
// text after '_' up to '.' or '@', when it is exactly two ASCII capital
// letters; otherwise "" (also for "C", "POSIX" or "en").
std::string LocaleNameCountry(std::string_view name);

// The region of the first non-empty one of LC_ALL, LC_PAPER and LANG, or
// "" when that name has none; no value when none of the three is set.
std::optional<std::string> CurrentLocaleCountry();

}  // namespace platform
