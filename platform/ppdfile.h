// The queue's PPD, parsed by libcups and closed by its owner.
//
// libcups parses a PPD in time that grows with the square of the count of its
// entries: 1.4 million short entries (a file of 16 MB) took over two minutes
// and 330 MB, and a file of 50 MB takes many times that. A PPD with more
// entries than any printer's is therefore not given to libcups at all.
// Comments and long values cost little and do not count.
#pragma once

#include <cups/ppd.h>

#include <cstddef>
#include <memory>

namespace platform {

struct PpdClose {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdFile = std::unique_ptr<ppd_file_t, PpdClose>;

// The most entries (lines that begin with '*' but not "*%") a PPD may have.
inline constexpr std::size_t kMaxPpdEntries = 250000;

// The PPD at `path` as libcups reads it; none for no path, a file libcups
// cannot parse, or one with more than kMaxPpdEntries entries (then
// *tooLarge, when given, is set).
PpdFile OpenPpd(const char* path, bool* tooLarge = nullptr);

}  // namespace platform
