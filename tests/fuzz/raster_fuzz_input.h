// The leading bytes of a raster fuzz input: which PPD and which job options
// the raster stream after them is printed with. Shared by the fuzz target,
// the corpus generator and the test that runs the programs on the corpus, so
// a seed means the same job everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rasterfuzz {

// Input byte 0 (modulo the count): the PPD, below tests/fixtures/.
enum Ppd : uint8_t {
  kGrayPpd,     // the reference gray model
  kModel8Ppd,   // model number 8: 300 x 600 dpi expansion
  kPlainPpd,    // no density or sleep options
  kLimitsPpd,   // custom option limits
  kNoParamPpd,  // custom options without parameters
  kSecurePpd,   // secure print and the print log
  kFaxPpd,      // the multifunction model
  kFaxWidePpd,  // the multifunction model with B4 and A3 fax lines
  kPpdCount
};

inline constexpr const char* kPpdFixtures[kPpdCount] = {
    "gray.ppd",
    "jobheader/model8.ppd",
    "jobheader/plain.ppd",
    "jobheader/limits.ppd",
    "jobheader/noparam.ppd",
    "jobheader/secure.ppd",
    "fax/fax.ppd",
    "fax/fax_wide.ppd",
};

// Input byte 1 (modulo the count): the job options, argv[5] of the filter.
// Driver duplex itself comes from the raster: a page with Duplex set at
// 1200 dpi across on a PPD with a short nickname.
enum Options : uint8_t {
  kPlain,
  kExpand300x600,
  kDuplex1200,
  kDuplex1200Collate,
  kSkipBlank,
  kSkipBlankFiller,
  kReverse,
  kCollate,
  kLowResolutionText,
  kFaxOne,
  kFaxList,
  kOptionsCount
};

inline constexpr const char* kOptionTexts[kOptionsCount] = {
    "",
    "QXResolution=300x600dpi",
    "QXResolution=2400x600dpi Duplex=DuplexNoTumble",
    "QXResolution=2400x600dpi Duplex=DuplexNoTumble collate=true",
    "QXSkipBlank=ON",
    "QXSkipBlank=ON collate=true com.apple.print.PrintSettings.PMTotalBeginPages..n.=4 "
    "Duplex=DuplexNoTumble",
    "QXReverse=ON",
    "collate=true",
    "QXResolution=300dpi QXHalfTonePattern=HalftoneKind4",
    "com.tarsel.print.PrintSettings.outputmenu=Facsimile "
    "com.tarsel.print.PrintSettings.faxnum=0123456",
    "com.tarsel.print.PrintSettings.outputmenu=Facsimile com.tarsel.print.PrintSettings.count=2 "
    "com.tarsel.print.PrintSettings.faxarray..a.0=0123 "
    "com.tarsel.print.PrintSettings.faxarray..a.1=4567",
};

// Bytes before the raster stream.
inline constexpr std::size_t kSelectorBytes = 2;

struct Job {
  const char* ppdFixture;  // below tests/fixtures/
  const char* options;
  std::string_view raster;
};

// The job an input stands for; false when it is too short to choose one.
inline bool DecodeInput(std::string_view input, Job* job) {
  if (input.size() < kSelectorBytes) return false;
  job->ppdFixture = kPpdFixtures[static_cast<uint8_t>(input[0]) % kPpdCount];
  job->options = kOptionTexts[static_cast<uint8_t>(input[1]) % kOptionsCount];
  job->raster = input.substr(kSelectorBytes);
  return true;
}

}  // namespace rasterfuzz
