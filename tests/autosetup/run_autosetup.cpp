#include "tests/autosetup/run_autosetup.h"

#include <unistd.h>

namespace autosetuptest {

using namespace testsupport;

namespace {

RunResult RunWithEnv(const std::vector<std::string>& locale, const std::vector<std::string>& args) {
  RunSpec spec;
  spec.program = "/usr/bin/env";
  spec.args = {"-u", "LANG", "-u", "LC_ALL", "-u", "LC_PAPER"};
  spec.args.insert(spec.args.end(), locale.begin(), locale.end());
  spec.args.push_back(BinPath("TarselAutoSetup"));
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return RunProgram(spec);
}

}  // namespace

RunResult RunAutoSetup(const std::string& ppdPath, const std::vector<std::string>& locale) {
  return RunWithEnv(locale, {"queue", ppdPath});
}

RunResult RunAutoSetupArgs(const std::vector<std::string>& args) {
  return RunWithEnv({"LANG=en_US.UTF-8"}, args);
}

std::string SystemProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace autosetuptest
