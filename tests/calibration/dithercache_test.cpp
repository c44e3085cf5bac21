// Dither cache files: the bytes of the file against patterns worked out here
// threshold by threshold, the "capt" codes, and the file handling: refused
// matrices leave the cache alone, a rebuilt cache replaces the old one whole.
#include "calibration/dithercache.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "calibration/gamma.h"
#include "tests/support/program.h"

namespace {

using testsupport::ReadFile;
using Readings = std::array<uint16_t, 11>;
using Bytes = std::vector<uint8_t>;

const char* const kNotice = "DEBUG: MakeDitherCashData Error : CAPT dither data is informal.\n";
// Bytes of a "capt" group by how many of its thresholds are on.
const uint8_t kCaptCode[9] = {0, 8, 4, 12, 2, 10, 6, 14, 15};

// A "600" reading that is direct and a "capt" one that is not: the straight
// line of the variant's targets, so a near-identity table in mode 0.
const Readings kP = {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Readings kQ = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

std::string MatrixFile(const std::string& n1, const std::string& n2, const Bytes& thresholds) {
  return n1 + n2 + std::string(thresholds.begin(), thresholds.end());
}

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// The pattern of level v, threshold by threshold.
Bytes Pattern(const Bytes& t, int series, int v) {
  const size_t R = (t.size() + 7) / 8;
  Bytes row(R, 0);
  std::vector<int> on(R, 0);
  for (size_t i = 0; i < t.size(); ++i) {
    if (v < t[i]) continue;
    row[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    ++on[i / 8];
  }
  if (series == 1)
    for (size_t g = 0; g < R; ++g) row[g] = kCaptCode[on[g]];
  return row;
}

// The whole cache file as it should be: header, then the pattern of G[L].
std::string ExpectedCache(int n1, int n2, const Bytes& t, int series,
                          const std::array<uint8_t, 256>& G) {
  std::string file = "QXCD";
  file += series == 1 ? '1' : '0';
  file += '\0';
  for (int n : {n1, n2}) {
    file += static_cast<char>(n & 0xFF);
    file += static_cast<char>(n >> 8);
  }
  for (int level = 0; level < 256; ++level) {
    Bytes row = Pattern(t, series, G[level]);
    file.append(row.begin(), row.end());
  }
  return file;
}

std::array<uint8_t, 256> AlderTable(int series, int colour, int mode) {
  std::array<uint8_t, 256> G{};
  calibration::QxMakeGammaTableAlder(kP.data(), kQ.data(), G.data(), 1, 256, series, colour, mode);
  return G;
}

Bytes Ramp(size_t M, int step) {
  Bytes t(M);
  for (size_t i = 0; i < M; ++i) t[i] = static_cast<uint8_t>((i * step + 3) % 256);
  return t;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

// What reaches descriptor fd while fn runs.
std::string CaptureFd(int fd, const std::function<void()>& fn) {
  std::fflush(nullptr);
  int saved = dup(fd);
  char path[] = "/tmp/tarsel-calib-capture-XXXXXX";
  int temp = mkstemp(path);
  unlink(path);
  dup2(temp, fd);
  fn();
  std::fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string out = testsupport::ReadFromStart(temp);
  close(temp);
  return out;
}

int Build(const std::string& source, const std::string& cache, int series = 0, int modelType = 4,
          int mode = 0, int colour = 0) {
  return calibration::QXMakeDitherCacheTableFile(colour, kP.data(), kQ.data(), series,
                                                 source.c_str(), mode, cache.c_str(), modelType);
}

TEST(DitherCacheFile, EightByEightOfBothSeries) {
  const std::string dir = testsupport::TempDir();
  const Bytes t = Ramp(64, 4);  // 3, 7, ..., 255: no threshold 0
  Write(dir + "/m.bin", MatrixFile("0008", "0008", t));
  for (int series : {0, 1}) {
    for (int mode : {0, 3}) {
      SCOPED_TRACE("series " + std::to_string(series) + " mode " + std::to_string(mode));
      const std::string cache = dir + "/cache.bin";
      ASSERT_EQ(Build(dir + "/m.bin", cache, series, 4, mode), 0);
      std::string got = ReadFile(cache);
      ASSERT_EQ(got.size(), 2058u);
      EXPECT_EQ(got, ExpectedCache(8, 8, t, series, AlderTable(series, 0, mode)));
      struct stat st {};
      ASSERT_EQ(stat(cache.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
  }
  // Mode 0 maps level 255 to 255 (every bit) and 0 to 0 (no threshold 0: no bit).
  ASSERT_EQ(Build(dir + "/m.bin", dir + "/c.bin"), 0);
  std::string got = ReadFile(dir + "/c.bin");
  EXPECT_EQ(got.substr(10, 8), std::string(8, '\0'));
  EXPECT_EQ(got.substr(10 + 255 * 8, 8), std::string(8, '\xFF'));
}

// Each model type takes the gamma table of its own variant.
TEST(DitherCacheFile, ModelTypesAndTheirGammaTables) {
  const std::string dir = testsupport::TempDir();
  const Bytes t = Ramp(24, 11);
  Write(dir + "/m.bin", MatrixFile("0004", "0006", t));
  for (int type = 4; type <= 9; ++type) {
    std::array<uint8_t, 256> G{};
    if (type == 4)
      calibration::QxMakeGammaTableAlder(kP.data(), kQ.data(), G.data(), 1, 256, 1, 2, 3);
    else if (type <= 6)
      calibration::QxMakeGammaTableBirch(kP.data(), kQ.data(), G.data(), 1, 256, 1, 2, 3);
    else
      calibration::QxMakeGammaTableNoCalculateModel(kP.data(), kQ.data(), G.data(), 1, 256, 1, 2, 3,
                                                    type);
    const std::string cache = dir + "/c" + std::to_string(type) + ".bin";
    ASSERT_EQ(Build(dir + "/m.bin", cache, 1, type, 3, 2), 0) << "type " << type;
    EXPECT_EQ(ReadFile(cache), ExpectedCache(4, 6, t, 1, G)) << "type " << type;
  }
  for (int type : {3, 10}) {
    EXPECT_EQ(Build(dir + "/m.bin", dir + "/bad.bin", 0, type), 1) << "type " << type;
    EXPECT_EQ(access((dir + "/bad.bin").c_str(), F_OK), -1);
  }
}

// The rows of each level: level 255 every bit, level 0 only thresholds 0;
// "capt" groups code how many are on (8 -> 15, 1 -> 8); a table that maps
// every level to one dither level repeats that level's pattern.
TEST(DitherCacheData, PatternsAndCaptCodes) {
  std::array<uint8_t, 256> identity{};
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  // Group 0: thresholds 0 and 255; group 1: 8 x 5; group 2: 0..7 x 36; group 3: one 1 and seven
  // 200.
  const Bytes t = {0, 255, 255, 0,   255, 255, 255, 0,   5, 5,   5,   5,   5,   5,   5,   5,
                   0, 36,  72,  108, 144, 180, 216, 252, 1, 200, 200, 200, 200, 200, 200, 200};
  Bytes out(256 * 4);
  ASSERT_EQ(calibration::QXMakeDitherCacheTableData(t.data(), t.size(), 0, identity.data(), 4,
                                                    out.data()),
            0);
  EXPECT_EQ(Bytes(out.begin() + 255 * 4, out.end()), Bytes(4, 0xFF));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x91, 0x00, 0x80, 0x00}));
  for (int v = 0; v < 256; ++v)
    ASSERT_EQ(Bytes(out.begin() + v * 4, out.begin() + v * 4 + 4), Pattern(t, 0, v))
        << "level " << v;

  ASSERT_EQ(calibration::QXMakeDitherCacheTableData(t.data(), t.size(), 1, identity.data(), 4,
                                                    out.data()),
            0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{12, 0, 8, 0}));
  EXPECT_EQ(Bytes(out.begin() + 5 * 4, out.begin() + 6 * 4), (Bytes{12, 15, 8, 8}));
  EXPECT_EQ(Bytes(out.begin() + 255 * 4, out.end()), Bytes(4, 15));
  for (int v = 0; v < 256; ++v)
    ASSERT_EQ(Bytes(out.begin() + v * 4, out.begin() + v * 4 + 4), Pattern(t, 1, v))
        << "level " << v;

  std::array<uint8_t, 256> allZero{};
  ASSERT_EQ(
      calibration::QXMakeDitherCacheTableData(t.data(), t.size(), 0, allZero.data(), 4, out.data()),
      0);
  for (int level = 0; level < 256; ++level)
    ASSERT_EQ(Bytes(out.begin() + level * 4, out.begin() + level * 4 + 4), Pattern(t, 0, 0));

  EXPECT_EQ(calibration::QXMakeDitherCacheTableData(t.data(), t.size(), 0, identity.data(), 3,
                                                    out.data()),
            -1);
  EXPECT_EQ(calibration::QXMakeDitherCacheTableData(t.data(), t.size(), 2, identity.data(), 4,
                                                    out.data()),
            -1);
}

// A "capt" matrix of 7 x 9: the last group of each row holds 7 thresholds,
// coded all the same, with the notice on standard error once per level.
TEST(DitherCacheFile, CaptMatrixWithAPartialGroup) {
  const std::string dir = testsupport::TempDir();
  const Bytes t = Ramp(63, 4);
  Write(dir + "/m.bin", MatrixFile("0007", "0009", t));
  int result = -1;
  std::string out;
  std::string err = CaptureFd(
      2, [&] { out = CaptureFd(1, [&] { result = Build(dir + "/m.bin", dir + "/c.bin", 1); }); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "");
  std::string expectedErr;
  for (int i = 0; i < 256; ++i) expectedErr += kNotice;
  EXPECT_EQ(err, expectedErr);
  std::string got = ReadFile(dir + "/c.bin");
  ASSERT_EQ(got.size(), 10u + 256 * 8);
  EXPECT_EQ(got, ExpectedCache(7, 9, t, 1, AlderTable(1, 0, 0)));
  EXPECT_EQ(static_cast<uint8_t>(got[10 + 255 * 8 + 7]), 14);  // 7 of 7 on

  // The same thresholds in the "600" series say nothing.
  err = CaptureFd(2, [&] { result = Build(dir + "/m.bin", dir + "/c.bin", 0); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "");
}

// Size fields are read up to their first non-digit.
TEST(DitherCacheFile, SizeFields) {
  const std::string dir = testsupport::TempDir();
  struct Case {
    std::string n1, n2;
    int w, h;
  };
  for (const Case& k : {Case{"0064", "0002", 64, 2}, Case{"12ab", "0003", 12, 3},
                        Case{"5   ", "7\n\n\n", 5, 7}, Case{"0016", "0000", 16, 0}}) {
    const Bytes t = Ramp(static_cast<size_t>(k.w * k.h), 7);
    Write(dir + "/m.bin", MatrixFile(k.n1, k.n2, t) + "trailing bytes are not read");
    ASSERT_EQ(Build(dir + "/m.bin", dir + "/c.bin"), 0) << k.n1 << k.n2;
    EXPECT_EQ(ReadFile(dir + "/c.bin"), ExpectedCache(k.w, k.h, t, 0, AlderTable(0, 0, 0)))
        << k.n1 << k.n2;
  }
}

// Refused matrices fail the build before the cache is touched: no new
// file, an old one left as it was, and no temporary file left behind.
TEST(DitherCacheFile, RefusedSourcesLeaveTheCacheAlone) {
  const std::string dir = testsupport::TempDir();
  const std::string old = "an old cache";
  Write(dir + "/huge.bin", MatrixFile("9999", "9999", Ramp(4096, 1)));
  Write(dir + "/over.bin", MatrixFile("1024", "1025", Bytes(1024 * 1025, 9)));
  Write(dir + "/short.bin", MatrixFile("0008", "0008", Ramp(63, 4)));
  Write(dir + "/header.bin", "0008");
  Write(dir + "/empty.bin", "");
  for (const char* source :
       {"missing.bin", "huge.bin", "over.bin", "short.bin", "header.bin", "empty.bin", ""}) {
    SCOPED_TRACE(source);
    Write(dir + "/old.bin", old);
    EXPECT_NE(Build(dir + "/" + source, dir + "/old.bin"), 0);
    EXPECT_EQ(ReadFile(dir + "/old.bin"), old);
    EXPECT_NE(Build(dir + "/" + source, dir + "/new.bin"), 0);
    EXPECT_EQ(access((dir + "/new.bin").c_str(), F_OK), -1);
  }
  EXPECT_EQ(Entries(dir).size(), 6u);

  const std::string source = dir + "/short.bin";
  const std::string cache = dir + "/old.bin";
  EXPECT_EQ(calibration::QXMakeDitherCacheTableFile(0, nullptr, kQ.data(), 0, source.c_str(), 0,
                                                    cache.c_str(), 4),
            1);
  EXPECT_EQ(calibration::QXMakeDitherCacheTableFile(0, kP.data(), nullptr, 0, source.c_str(), 0,
                                                    cache.c_str(), 4),
            1);
  EXPECT_EQ(calibration::QXMakeDitherCacheTableFile(0, kP.data(), kQ.data(), 0, nullptr, 0,
                                                    cache.c_str(), 4),
            1);
  EXPECT_EQ(calibration::QXMakeDitherCacheTableFile(0, kP.data(), kQ.data(), 0, source.c_str(), 0,
                                                    nullptr, 4),
            1);
}

// The largest matrix taken: 1024 x 1024 thresholds.
TEST(DitherCacheFile, LargestMatrix) {
  const std::string dir = testsupport::TempDir();
  Write(dir + "/m.bin", MatrixFile("1024", "1024", Ramp(1024 * 1024, 1)));
  ASSERT_EQ(Build(dir + "/m.bin", dir + "/c.bin"), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/c.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10 + 256 * 131072);
}

// A rebuilt cache is the new file alone, whatever was at its name: a larger
// old cache does not leave its tail, a symbolic link is replaced and its
// target kept.
TEST(DitherCacheFile, ReplacesWhatWasThere) {
  const std::string dir = testsupport::TempDir();
  const Bytes t = Ramp(64, 4);
  Write(dir + "/m.bin", MatrixFile("0008", "0008", t));
  const std::string expected = ExpectedCache(8, 8, t, 0, AlderTable(0, 0, 0));

  Write(dir + "/big.bin", std::string(50000, 'x'));
  ASSERT_EQ(Build(dir + "/m.bin", dir + "/big.bin"), 0);
  EXPECT_EQ(ReadFile(dir + "/big.bin"), expected);

  const std::string target = dir + "/precious.txt";
  Write(target, "keep me");
  ASSERT_EQ(symlink(target.c_str(), (dir + "/link.bin").c_str()), 0);
  ASSERT_EQ(Build(dir + "/m.bin", dir + "/link.bin"), 0);
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/link.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir + "/link.bin"), expected);
  EXPECT_EQ(ReadFile(target), "keep me");

  // A cache that cannot be written is a failure, and leaves nothing behind.
  EXPECT_NE(Build(dir + "/m.bin", dir + "/no-such-folder/c.bin"), 0);
  EXPECT_NE(Build(dir + "/m.bin", dir), 0);
  EXPECT_EQ(Entries(dir).size(), 4u);
}

}  // namespace
