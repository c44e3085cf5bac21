// The device URI of the simulator's backend:
//
//   sim:[//HOST][SCENARIO][?save=FILE&log=FILE]
//
// SCENARIO is the absolute path of a scenario file (none: a printer that is
// ready and answers no side-channel request). HOST is not used by the
// backend; the filters see it in DEVICE_URI, so it decides how they take the
// connection (a host ending in "._riousbprint._tcp.local" is a shared USB
// printer, whose replies come over the back channel). Paths and values are
// percent-decoded.
#pragma once

#include <string>
#include <string_view>

namespace printersim {

struct SimUri {
  std::string host;
  std::string scenario;
  std::string save;  // the printer data received, rewritten by each job
  std::string log;   // the log, appended to by each job; none: standard error
};

// False with a reason in `error` for a URI that is not of the simulator, an
// unknown option, a bad escape or a path that is not absolute.
bool ParseSimUri(std::string_view uri, SimUri* out, std::string* error);

}  // namespace printersim
