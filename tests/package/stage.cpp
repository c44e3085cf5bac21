/*
 * Installs the build once per process into a scratch DESTDIR with cmake --install, and answers
 * questions about that stage: where files land, which PPDs were staged, what the tree holds and
 * whether cupstestppd passes a PPD. Installed() and Stage() keep their results in function-local
 * statics, so the layout is computed once and the install runs at most once, even after a failure.
 * StagedPpds, CupsAccepts (as root) and StageError all go through Stage(), so whichever is called
 * first triggers the install.
 */
#include "tests/package/stage.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/program.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace packagetest {

namespace {

// Trimming lets callers append "/filter" or "/Library/..." with a single slash, and a configured
// "/" becomes "", the empty-root form Layout uses.
std::string WithoutTrailingSlashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string& Error() {
  static std::string error;
  return error;
}

}  // namespace

const Layout& Installed() {
  static const Layout layout = [] {
    Layout l;
    l.root = WithoutTrailingSlashes(TARSEL_INSTALL_ROOT);
    l.filters = WithoutTrailingSlashes(TARSEL_INSTALL_SERVERBIN) + "/filter";
    l.ppds = WithoutTrailingSlashes(TARSEL_INSTALL_PPD_DIR);
    l.bin = WithoutTrailingSlashes(TARSEL_INSTALL_BIN_DIR);
    l.printers = l.root + "/Library/Printers/Tarsel";
    l.bundle = l.printers + "/Filter/commandtovesk.bundle";
    l.commandFilter = l.bundle + "/Contents/MacOS/commandtovesk";
    l.cache = l.root + "/Library/Caches/Tarsel";
    return l;
  }();
  return layout;
}

const std::string& Stage() {
  // A failed install is cached as "" too, so later calls neither retry it nor wait on it again.
  static const std::string stage = [] {
    const std::string dir = TempDir() + "/stage";
    RunOptions run;
    run.program = TARSEL_CMAKE_COMMAND;
    run.args = {"--install", TARSEL_BUILD_DIR};
    run.env = {{"DESTDIR", dir}};
    run.channels = false;
    run.timeoutSeconds = 120;
    RunResult r = RunProgram(run);
    if (r.exitStatus != 0) {
      Error() = "cmake --install failed: " + r.out + r.err;
      return std::string();
    }
    return dir;
  }();
  return stage;
}

const std::string& StageError() {
  // Called first so the install has run and Error() is filled before it is read.
  Stage();
  return Error();
}

std::vector<std::string> StagedPpds() {
  std::vector<std::string> ppds;
  if (Stage().empty()) return ppds;
  // The layout paths are absolute, so plain concatenation places them under the stage folder.
  for (const auto& entry : fs::directory_iterator(Stage() + Installed().ppds)) {
    if (entry.path().extension() == ".ppd") ppds.push_back(entry.path());
  }
  std::sort(ppds.begin(), ppds.end());
  return ppds;
}

std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    paths.push_back(entry.path().string().substr(dir.size()));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool IsRoot() {
  return geteuid() == 0;
}

std::string SystemProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool CupsAccepts(const std::string& ppd, std::string& report) {
  RunOptions run;
  run.program = SystemProgram("cupstestppd");
  if (IsRoot()) {
    run.args = {"-R", Stage(), ppd};
    run.env = {{"CUPS_SERVERBIN", TARSEL_INSTALL_SERVERBIN}};
  } else {
    run.args = {"-I", "filters", ppd};
  }
  run.channels = false;
  RunResult r = RunProgram(run);
  report = r.out + r.err;
  return r.exitStatus == 0 && r.out.starts_with(ppd + ": PASS");
}

}  // namespace packagetest
