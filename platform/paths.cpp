#include "platform/paths.h"

#include <cstdlib>

// The build's root (CMake's TARSEL_ROOT), so installed programs find their
// folders without an environment.
#ifndef TARSEL_DEFAULT_ROOT
#define TARSEL_DEFAULT_ROOT "/"
#endif

namespace platform {

std::string SystemRoot() {
  const char* root = std::getenv("TARSEL_ROOT");
  std::string r = (root && *root) ? root : TARSEL_DEFAULT_ROOT;
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

std::string RootedPath(std::string_view absolutePath) {
  return SystemRoot() + std::string(absolutePath);
}

}  // namespace platform
