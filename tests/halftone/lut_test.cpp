// Threshold matrices from LUT files below the system root, and every way a
// file can be refused in favour of the built-in matrix.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "rasterfilter/halftone.h"
#include "rasterfilter/halftone_matrices.h"
#include "rasterfilter/job.h"
#include "rasterfilter/options.h"
#include "tests/halftone/matrix_choice.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;

namespace {

// SetUp sets TARSEL_ROOT to a fresh temporary folder, resolves this folder through
// platform::RootedPath and creates it there.
const char kFolder[] = "/Library/Printers/Tarsel/LUT/";

// Byte i is (first + 7 * i) mod 256, so different first values give different bodies. Body(1024,
// 3), for example, starts 3, 10, 17.
std::string Body(std::size_t n, unsigned char first) {
  std::string body(n, '\0');
  for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>((first + i * 7) % 256);
  return body;
}

// A LUT file as these tests write it: the magic "QXML", then two four-character dimension fields
// (width and then rows, by the case names below), then the threshold bytes.
std::string Lut(const std::string& first, const std::string& second, const std::string& body) {
  return "QXML" + first + second + body;
}

class LutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::TempDir();
    ASSERT_EQ(setenv("TARSEL_ROOT", root_.c_str(), 1), 0);
    job_.lutfolderpath = platform::RootedPath(kFolder);
    fs::create_directories(job_.lutfolderpath);
  }
  void TearDown() override {
    unsetenv("TARSEL_ROOT");
    job_.lutfolderpath.clear();
    // Releasing with 1 frees a matrix loaded from a file and leaves a built-in one in place, as
    // FreeReleasesOnlyALoadedMatrix checks.
    FreePMatrixRow(&job_, 1);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(job_.lutfolderpath + name, std::ios::binary) << bytes;
  }
  // Installs the matrix for the options; returns matrixFromFile.
  short Choose(const char* options = "") {
    ParseOptions(&job_, options);
    // 7 is neither 0 nor 1, so a returned 7 would show that matrixFromFile was never set. The
    // default options choose index 4, whose file is 0600-G12.bin and whose built-in table is
    // matrix600_Graphics.
    short fromFile = 7;
    EXPECT_EQ(SetHalftoneMatrix(nullptr, &job_, &fromFile), 0);
    FreeOptions(&job_);
    return fromFile;
  }
  std::string root_;
  RasterJob job_;
};

}  // namespace

TEST_F(LutFiles, LoadsA32By32MatrixAndHalftonesWithIt) {
  std::string body = Body(1024, 3);
  body[5] = static_cast<char>(255);  // a 255 threshold still lets 255 print
  // All four spellings load as 32, while "3200" and "6464" are refused below, so only the last two
  // characters of a field decide its value.
  for (const char* dims : {"0032", "  32", "AB32", "0+32"}) {
    Write("0600-G12.bin", Lut(dims, "0032", body));
    ASSERT_EQ(Choose(), 1) << dims;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(job_.pMatrixRow), 1024), body) << dims;
    EXPECT_EQ(job_.lMatrixRow, 32);
  }
  // Pixel j of a row prints when it is above threshold j (or 255).
  std::vector<unsigned char> row(8);
  // Thresholds 0 to 7 are 3, 10, 17, 24, 31, 255, 45 and 52, and a pixel equal to its threshold
  // does not print. So only pixel 0 (4 against 3) and pixel 5 (255 against 255) set bits, 0x80 and
  // 0x04, giving 0x84.
  for (int j = 0; j < 8; ++j) row[j] = static_cast<unsigned char>(body[j]);
  row[0] = static_cast<unsigned char>(row[0] + 1);  // above
  row[5] = 255;                                     // at a 255 threshold
  std::vector<unsigned char> band = row;
  band.resize(8);
  ASSERT_EQ(HalftonePixMap(&job_, 1, band.data(), 8), 0);
  EXPECT_EQ(band[0], 0x84);
  // 254 against the 255 threshold does not print.
  band = row;
  band[5] = 254;
  ASSERT_EQ(HalftonePixMap(&job_, 1, band.data(), 8), 0);
  EXPECT_EQ(band[0], 0x80);
}

TEST_F(LutFiles, EachMatrixIndexReadsItsOwnFile) {
  // Each index gets a file of its own name, with a body starting at a different value, so loading
  // the wrong file shows up as a wrong matrix.
  for (int i = 0; i < kMatrixCount; ++i)
    Write(kLutFileNames[i], Lut("0032", "0032", Body(1024, 40 * i)));
  for (int i = 0; i < kMatrixCount; ++i) {
    ASSERT_EQ(halftonetest::ChooseMatrix(job_, i), 1) << kLutFileNames[i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(job_.pMatrixRow), 1024),
              Body(1024, 40 * i));
  }
}

TEST_F(LutFiles, RefusesFaultyFilesForTheBuiltinMatrix) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"short magic", "QXM"},
      {"wrong magic", Lut("0032", "0032", Body(1024, 0)).replace(3, 1, "l")},
      {"short first dimension", "QXML003"},
      {"short second dimension", "QXML0032003"},
      {"1023-byte body", Lut("0032", "0032", Body(1023, 0))},
      {"zero dimension", Lut("0000", "0032", Body(1024, 0))},
      {"negative dimension", Lut("00-3", "0032", Body(1024, 0))},
      {"not a number", Lut("00xx", "0032", Body(1024, 0))},
      {"16 x 16", Lut("0016", "0016", Body(256, 0))},
      {"32 wide, 16 rows", Lut("0032", "0016", Body(1024, 0))},
      {"16 wide, 32 rows", Lut("0016", "0032", Body(1024, 0))},
      {"64 x 64 (only two digits count)", Lut("6464", "0064", Body(4096, 0))},
      {"only the first two characters hold 32", Lut("3200", "3200", Body(1024, 0))},
  };
  for (const Case& c : cases) {
    // A good file first, so each refusal also replaces a loaded matrix.
    Write("0600-G12.bin", Lut("0032", "0032", Body(1024, 1)));
    ASSERT_EQ(Choose(), 1);
    Write("0600-G12.bin", c.bytes);
    // A refused file gives matrixFromFile 0 and the default built-in table with rows of 32. The
    // 1023-byte case has a sound header and fails only by being one byte short of 32 * 32.
    EXPECT_EQ(Choose(), 0) << c.what;
    EXPECT_EQ(job_.pMatrixRow, matrix600_Graphics.data()) << c.what;
    EXPECT_EQ(job_.lMatrixRow, 32) << c.what;
  }
}

TEST_F(LutFiles, RefusesWhatIsNotAReadableFile) {
  EXPECT_EQ(Choose(), 0) << "missing";
  EXPECT_EQ(job_.pMatrixRow, matrix600_Graphics.data());

  // A folder where the file should be is refused like a missing file.
  fs::create_directory(job_.lutfolderpath + "0600-G12.bin");
  EXPECT_EQ(Choose(), 0) << "directory";
  fs::remove(job_.lutfolderpath + "0600-G12.bin");

  // A FIFO with no writer must not stall the job.
  ASSERT_EQ(mkfifo((job_.lutfolderpath + "0600-G12.bin").c_str(), 0600), 0);
  EXPECT_EQ(Choose(), 0) << "fifo";
  fs::remove(job_.lutfolderpath + "0600-G12.bin");

  // An unsafe Manufacturer leaves the folder empty: nothing is looked up,
  // not even a file of that name in the working folder.
  Write("0600-G12.bin", Lut("0032", "0032", Body(1024, 0)));
  fs::path before = fs::current_path();
  fs::current_path(job_.lutfolderpath);
  job_.lutfolderpath.clear();
  EXPECT_EQ(Choose(), 0) << "empty folder path";
  EXPECT_EQ(job_.pMatrixRow, matrix600_Graphics.data());
  fs::current_path(before);
}

TEST_F(LutFiles, FreeReleasesOnlyALoadedMatrix) {
  ASSERT_EQ(Choose(), 0);
  EXPECT_EQ(FreePMatrixRow(&job_, 1), 0);
  EXPECT_EQ(job_.pMatrixRow, matrix600_Graphics.data()) << "a built-in table is never released";

  Write("0600-G12.bin", Lut("0032", "0032", Body(1024, 9)));
  ASSERT_EQ(Choose(), 1);
  const unsigned char* loaded = job_.pMatrixRow;
  // With 0 the loaded matrix stays installed; with 1 it is released and pMatrixRow becomes null,
  // after which HalftonePixMap refuses to run and returns 1.
  EXPECT_EQ(FreePMatrixRow(&job_, 0), 0);
  EXPECT_EQ(job_.pMatrixRow, loaded);
  EXPECT_EQ(FreePMatrixRow(&job_, 1), 0);
  EXPECT_EQ(job_.pMatrixRow, nullptr);
  std::vector<unsigned char> band(8, 255);
  EXPECT_EQ(HalftonePixMap(&job_, 1, band.data(), 8), 1) << "no matrix to halftone with";
}
