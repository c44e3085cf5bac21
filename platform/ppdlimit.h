// libcups parses a PPD in time that grows with the square of the count of its
// entries: 1.4 million short entries (a file of 16 MB) took over two minutes
// and 330 MB, and a file of 50 MB takes many times that. A PPD with more
// entries than any printer's is therefore not given to libcups at all.
// Comments and long values cost little and do not count.
#pragma once

#include <cstddef>

namespace platform {

// The most entries (lines that begin with '*' but not "*%") a PPD may have.
inline constexpr std::size_t kMaxPpdEntries = 250000;

// Whether `path` names a file with more than kMaxPpdEntries entries.
bool PpdTooLarge(const char* path);

}  // namespace platform
