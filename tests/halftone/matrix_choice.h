// Installs the matrix of a given index the way a job does: by its options on
// a model-8 PPD whose page keeps its 300 x 600 expansion.
#pragma once

#include <cups/ppd.h>

#include <memory>

#include "rasterfilter/halftone.h"
#include "rasterfilter/options.h"
#include "tests/support/program.h"

namespace halftonetest {

inline const char* const kIndexOptions[8] = {
    "QXHalfTonePattern=Graphics QXResolution=300dpi",
    "QXHalfTonePattern=HalftoneKind4 QXResolution=300dpi",
    "QXHalfTonePattern=Graphics QXResolution=300x600dpi",
    "QXHalfTonePattern=HalftoneKind4 QXResolution=300x600dpi",
    "",
    "QXHalfTonePattern=HalftoneKind4 QXResolution=600dpi",
    "QXHalfTonePattern=Graphics QXResolution=2400x600dpi",
    "QXHalfTonePattern=HalftoneKind4 QXResolution=2400x600dpi",
};

// Returns matrixFromFile.
inline short ChooseMatrix(int index) {
  struct PpdCloser {
    void operator()(ppd_file_t* p) const { ppdClose(p); }
  };
  static std::unique_ptr<ppd_file_t, PpdCloser> ppd(ppdOpenFile(
      testsupport::TempFile("*PPD-Adobe: \"4.3\"\n*DefaultColorSpace: Gray\n*cupsModelNumber: 8\n",
                            ".ppd")
          .c_str()));
  ParseOptions(kIndexOptions[index]);
  sdata job = {};
  job.ppd = ppd.get();
  job.imageFlags = expandAfter;
  short fromFile = 7;
  SetHalftoneMatrix(nullptr, &job, &fromFile);
  FreeOptions();
  return fromFile;
}

}  // namespace halftonetest
