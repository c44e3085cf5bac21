// Installs the matrix of a given index the way a job does: by its options on
// a model-8 PPD whose page keeps its 300 x 600 expansion.
#pragma once

#include <cups/ppd.h>

#include <cstdint>
#include <memory>

#include "rasterfilter/halftone.h"
#include "rasterfilter/job.h"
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

// Installs the matrix in `job` (LUT files from its lutfolderpath); its PPD
// and image flags are left as they were. Returns matrixFromFile.
inline short ChooseMatrix(RasterJob& job, int index) {
  struct PpdCloser {
    void operator()(ppd_file_t* p) const { ppdClose(p); }
  };
  static std::unique_ptr<ppd_file_t, PpdCloser> ppd(ppdOpenFile(
      testsupport::TempFile("*PPD-Adobe: \"4.3\"\n*DefaultColorSpace: Gray\n*cupsModelNumber: 8\n",
                            ".ppd")
          .c_str()));
  ParseOptions(&job, kIndexOptions[index]);
  ppd_file_t* const jobPpd = job.ppd;
  const int16_t imageFlags = job.imageFlags;
  job.ppd = ppd.get();
  job.imageFlags = expandAfter;
  short fromFile = 7;
  SetHalftoneMatrix(nullptr, &job, &fromFile);
  job.ppd = jobPpd;
  job.imageFlags = imageFlags;
  FreeOptions(&job);
  return fromFile;
}

}  // namespace halftonetest
