// Absolute system folders ("/Library/Printers/...") live below one root.
// The root is the environment variable TARSEL_ROOT when it is set and not
// empty, else the root the package was built for (TARSEL_ROOT at configure
// time, "/" by default), so tests and unprivileged installs never touch the
// real folders and installed programs need no environment.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The root folder, without a trailing slash ("" for "/").
std::string SystemRoot();

// absolutePath must begin with '/'; returns it below the root.
std::string RootedPath(std::string_view absolutePath);

}  // namespace platform
