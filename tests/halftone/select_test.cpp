// Which threshold matrix a job gets from its options and the PPD's model.
#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rasterfilter/halftone.h"
#include "rasterfilter/halftone_matrices.h"
#include "rasterfilter/job.h"
#include "rasterfilter/options.h"
#include "rasterfilter/variant.h"
#include "tests/support/program.h"

// One suite name per build, so that both runs show apart in the test list.
#if TARSEL_VARIANT == 1
#define MATRIX_CHOICE HalftoneMatrixChoiceVariantA
#else
// Any build other than TARSEL_VARIANT 1 uses the B suite name. Which expected column a case checks
// is chosen separately, at run time, from kVariantA.
#define MATRIX_CHOICE HalftoneMatrixChoiceVariantB
#endif

namespace {

// Deleter that lets a unique_ptr close the PPD with ppdClose on every exit from a test, including
// the early return of a failed ASSERT.
struct PpdCloser {
  void operator()(ppd_file_t* p) const { ppdClose(p); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

// Writes a minimal gray PPD with the given cupsModelNumber and any extra lines to a temporary
// file, then opens it. Callers check the pointer, because a null one means the text was not
// accepted.
PpdPtr ModelPpd(int model, const std::string& extra = "") {
  std::string text =
      "*PPD-Adobe: \"4.3\"\n*DefaultColorSpace: Gray\n*cupsModelNumber: " + std::to_string(model) +
      "\n" + extra;
  return PpdPtr(ppdOpenFile(testsupport::TempFile(text, ".ppd").c_str()));
}

// Finds the chosen matrix by pointer identity against the built-in table. The result is an index
// from 0 to kMatrixCount - 1, or -1 when pMatrixRow points at none of them.
int CurrentIndex(const RasterJob& job) {
  for (int i = 0; i < kMatrixCount; ++i)
    if (job.pMatrixRow == kBuiltinMatrices[i]->data()) return i;
  return -1;
}

// The matrix a new job (no LUT folder) gets for the options and PPD.
int Select(ppd_file_t* ppd, const char* options, int16_t imageFlags = 0) {
  RasterJob job;
  ParseOptions(&job, options);
  SetThisPPD(&job, ppd);
  // The matrix choice reads the model through job.ppd. Passing a null PPD leaves the model
  // unknown, which the last check of the defaults test relies on.
  job.ppd = ppd;
  job.imageFlags = imageFlags;
  // Starts at 7 so the check below proves SetHalftoneMatrix wrote it. With no LUT folder (a null
  // first argument) it must report 0, meaning no matrix came from a file.
  short fromFile = 7;
  EXPECT_EQ(SetHalftoneMatrix(nullptr, &job, &fromFile), 0);
  EXPECT_EQ(fromFile, 0) << options;
  // The options are freed before the index is read, since CurrentIndex looks only at pMatrixRow.
  FreeOptions(&job);
  return CurrentIndex(job);
}

}  // namespace

// Only two rows differ between the variants: a 300x600dpi page on model 8 whose flags lack
// expandAfter gets index 0 or 1 in variant A instead of 2 or 3. Other rows show that the model
// matters, e.g. HalftoneKind4 at 600dpi gives 5 on model 8 but 4 on model 9.
TEST(MATRIX_CHOICE, FollowsResolutionPatternAndModel) {
  struct Case {
    const char* options;
    int model;
    int16_t imageFlags;
    int variantB;
    int variantA;
  } cases[] = {
      {"", 8, 0, 4, 4},
      {"QXHalfTonePattern=HalftoneKind4", 8, 0, 4, 4},
      {"QXResolution=300dpi", 9, 0, 4, 4},
      {"QXResolution=2400x600dpi", 9, 0, 4, 4},
      {"QXHalfTonePattern=Graphics QXResolution=300dpi", 9, 0, 0, 0},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=300dpi", 9, 0, 1, 1},
      {"QXHalfTonePattern=Graphics QXResolution=300x600dpi", 8, expandAfter, 2, 2},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=300x600dpi", 8, expandAfter, 3, 3},
      // Variant A uses the 300 dpi matrices when the page lost its expansion.
      {"QXHalfTonePattern=Graphics QXResolution=300x600dpi", 8, 0, 2, 0},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=300x600dpi", 8, expandBefore, 3, 1},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=300x600dpi", 9, 0, 5, 5},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=600dpi", 8, 0, 5, 5},
      {"QXHalfTonePattern=Graphics QXResolution=600dpi", 8, 0, 4, 4},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=600dpi", 9, 0, 4, 4},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=300x600dpi", 7, 0, 4, 4},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=1200dpi", 8, 0, 2, 2},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=1200dpi", 9, 0, 4, 4},
      {"QXHalfTonePattern=Graphics QXResolution=2400x600dpi", 9, 0, 6, 6},
      {"QXHalfTonePattern=HalftoneKind4 QXResolution=2400x600dpi", 3, 0, 7, 7},
  };
  for (const Case& c : cases) {
    PpdPtr ppd = ModelPpd(c.model);
    ASSERT_TRUE(ppd);
    EXPECT_EQ(Select(ppd.get(), c.options, c.imageFlags), kVariantA ? c.variantA : c.variantB)
        << c.options << " model " << c.model << " flags " << c.imageFlags;
  }
}

// The PPD defaults are 600dpi and HalftoneKind4 on model 8, so an empty job gets 5, like the
// matching explicit row of the table. A job option replaces only its own keyword, giving 1 for
// 300dpi and 4 for Graphics.
TEST(MATRIX_CHOICE, ReadsPpdDefaultsWhenTheJobSetsNothing) {
  PpdPtr ppd = ModelPpd(
      8,
      "*OpenUI *QXResolution/Resolution: PickOne\n*DefaultQXResolution: 600dpi\n"
      "*QXResolution 300dpi/300 dpi: \"\"\n*QXResolution 600dpi/600 dpi: \"\"\n"
      "*CloseUI: *QXResolution\n"
      "*OpenUI *QXHalfTonePattern/Pattern: PickOne\n*DefaultQXHalfTonePattern: HalftoneKind4\n"
      "*QXHalfTonePattern HalftoneKind4/Text: \"\"\n*QXHalfTonePattern Graphics/Graphics: \"\"\n"
      "*CloseUI: *QXHalfTonePattern\n");
  ASSERT_TRUE(ppd);
  EXPECT_EQ(Select(ppd.get(), ""), 5);
  EXPECT_EQ(Select(ppd.get(), "QXResolution=300dpi"), 1);
  EXPECT_EQ(Select(ppd.get(), "QXHalfTonePattern=Graphics"), 4);
  // No PPD at hand: the model is unknown, the default matrix or step 5 apply.
  EXPECT_EQ(Select(nullptr, "QXHalfTonePattern=HalftoneKind4 QXResolution=600dpi"), 4);
}
