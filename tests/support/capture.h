// Captures what in-process code writes as printer data to standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/output.h"
#include "tests/support/program.h"

namespace testsupport {

// Runs fn with descriptor 1 on a temporary file and returns what reached it.
template <typename Fn>
std::string CaptureStdout(Fn fn) {
  std::fflush(stdout);
  int saved = dup(1);
  char path[] = "/tmp/tarsel-capture-XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  dup2(fd, 1);
  prn::ResetForTest();
  fn();
  prn::Flush();
  dup2(saved, 1);
  close(saved);
  std::string out = ReadFromStart(fd);
  close(fd);
  return out;
}

}  // namespace testsupport
