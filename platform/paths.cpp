#include "platform/paths.h"

#include <cstdlib>

namespace platform {

std::string SystemRoot() {
  const char* root = std::getenv("TARSEL_ROOT");
  std::string r = (root && *root) ? root : "";
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

std::string RootedPath(std::string_view absolutePath) {
  return SystemRoot() + std::string(absolutePath);
}

}  // namespace platform
