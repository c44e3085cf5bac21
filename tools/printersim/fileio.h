// Descriptor and file helpers shared by the simulator's two programs.
#pragma once

#include <string>

namespace printersim {

// Sets O_NONBLOCK on fd; false on failure.
bool SetNonBlocking(int fd);

// The whole file at path in *text; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string* text);

// Writes what the descriptor takes now and drops it from *pending; false
// when the other end is gone.
bool Flush(int fd, std::string* pending);

}  // namespace printersim
