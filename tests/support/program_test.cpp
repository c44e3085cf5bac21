// The program runner gives the program what CUPS gives a filter: standard
// streams, the back channel on 3 (a pipe), the side channel on 4 (a socket),
// and no other descriptor of the test process.
#include "tests/support/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

using namespace testsupport;

TEST(ProgramRunner, ChildHasTheChannelsAndNothingElse) {
  // A descriptor the test holds must not reach the program.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  RunOptions run;
  run.program = "/usr/bin/readlink";
  for (int fd = 3; fd <= 12; ++fd) run.args.push_back("/proc/self/fd/" + std::to_string(fd));
  // readlink names what each descriptor it holds is; the others do not exist.
  RunResult r = RunProgram(run);
  EXPECT_EQ(r.out.rfind("pipe:[", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nsocket:["), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;

  run.channels = false;
  r = RunProgram(run);
  EXPECT_EQ(r.out, "");
  close(stray);
}
