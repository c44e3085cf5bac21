/*
 * Runs TarselAutoSetup through /usr/bin/env, which first unsets LANG, LC_ALL and LC_PAPER and then
 * sets only the given assignments, so the test runner's own locale never reaches a case;
 * SystemProgram returns the first executable match in three fixed directories.
 */
#include "tests/autosetup/run_autosetup.h"

#include <unistd.h>

namespace autosetuptest {

using namespace testsupport;

namespace {

RunResult RunWithEnv(const std::vector<std::string>& locale, const std::vector<std::string>& args) {
  RunOptions run;
  run.program = "/usr/bin/env";
  run.args = {"-u", "LANG", "-u", "LC_ALL", "-u", "LC_PAPER"};
  run.args.insert(run.args.end(), locale.begin(), locale.end());
  // env treats the first argument without '=' as the program to run, so the locale assignments
  // have to come before the binary path.
  run.args.push_back(BinPath("TarselAutoSetup"));
  run.args.insert(run.args.end(), args.begin(), args.end());
  return RunProgram(run);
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
