// The build installed into a scratch folder as make install lays it out
// (DESTDIR), once per test program, and CUPS's PPD checker run on it.
#pragma once

#include <string>
#include <vector>

namespace packagetest {

// Where make install puts things (without DESTDIR).
struct Layout {
  std::string root;           // the run-time root as a prefix: "" for "/"
  std::string filters;        // CUPS's filter folder
  std::string ppds;           // the PPD folder
  std::string bin;            // folder of TarselAutoSetup
  std::string printers;       // <root>/Library/Printers/Tarsel
  std::string bundle;         // the command filter's bundle
  std::string commandFilter;  // the program inside it
  std::string cache;          // <root>/Library/Caches/Tarsel
};
const Layout& Installed();

// The DESTDIR folder, installed on first use; "" when the install failed
// (the reason is in StageError()).
const std::string& Stage();
const std::string& StageError();

// Paths of the installed PPDs inside the stage, sorted.
std::vector<std::string> StagedPpds();

// Every path below dir, relative to it ("/usr", "/usr/bin", ...), sorted.
std::vector<std::string> Tree(const std::string& dir);

bool IsRoot();

// The path of a program on the system, or "".
std::string SystemProgram(const std::string& name);

// True when cupstestppd passes the PPD. As root the filters the PPD names
// are checked below the stage (present, root-owned, not writable by others);
// otherwise that check is left out, since the stage's files are the user's.
bool CupsAccepts(const std::string& ppd, std::string& report);

}  // namespace packagetest
