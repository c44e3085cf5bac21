// Splits a print job stream into its header, pages and trailer, reading
// only the framing (page commands, block headers, form feeds).
#pragma once

#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/raster_writer.h"

namespace pagetest {

struct StreamPage {
  std::string commands;     // page commands before "\x1b*b1030m" (after the previous page)
  std::vector<int> blocks;  // record count of each block
  std::string data;         // the blocks as sent: headers and records
  int rows() const;
};

struct JobStream {
  bool ok = false;     // the framing could be followed to the end
  std::string header;  // up to and including the duplex command "\x1b&l?S"
  std::vector<StreamPage> pages;
  std::string trailer;  // what follows the last form feed
  std::string error;
};

JobStream ParseJob(const std::string& out);

// Runs a raster filter (build/bin/<filter>) on the pages with the PPD and the
// job options.
testsupport::RunResult RunFilter(const std::string& filter,
                                 const std::vector<testsupport::Page>& pages,
                                 const std::string& options = "",
                                 const std::string& ppd = testsupport::FixturePath("gray.ppd"));

// The same page turned by 180 degrees (8-bit or 1-bit).
testsupport::Page Turned(const testsupport::Page& page);

// A gray PPD like the fixture, with the model number and extra lines.
std::string GrayPpd(int modelNumber, const std::string& extra = "");

}  // namespace pagetest
