// Runs TarselAutoSetup the way a queue set-up runs it, with exactly the
// locale variables a case names.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program.h"

namespace autosetuptest {

// locale: assignments such as "LANG=ja_JP.UTF-8"; empty means no locale at all.
testsupport::RunResult RunAutoSetup(const std::string& ppdPath,
                                    const std::vector<std::string>& locale);

// Runs with these arguments after the program name, and LANG=en_US.UTF-8.
testsupport::RunResult RunAutoSetupArgs(const std::vector<std::string>& args);

// Path of a program on the system, or "" when it is not installed.
std::string SystemProgram(const std::string& name);

}  // namespace autosetuptest
