// Absolute system folders ("/Library/Printers/...") live below one root.
// The root is "/" unless the environment variable TARSEL_ROOT names another
// folder, so tests and unprivileged installs never touch the real folders.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The root folder, without a trailing slash ("" for "/").
std::string SystemRoot();

// absolutePath must begin with '/'; returns it below the root.
std::string RootedPath(std::string_view absolutePath);

}  // namespace platform
