// Block buffer wire format and the byte utilities.
#include "rasterfilter/sendbuf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/output.h"
#include "rasterfilter/bytes.h"
#include "rasterfilter/job.h"
#include "rasterfilter/jobdriver.h"
#include "tests/support/capture.h"

namespace {

using testsupport::CaptureStdout;

// One parsed block; length counts the NUL and the row-count byte after 'w' as well as the record
// bytes.
struct Block {
  long length;
  int rows;
  std::string records;
};

// Splits a stream of blocks: digits, 'w', 0x00, row count, records.
std::vector<Block> ParseBlocks(const std::string& s) {
  std::vector<Block> blocks;
  size_t p = 0;
  while (p < s.size()) {
    size_t w = s.find('w', p);
    long length = std::stol(s.substr(p, w - p));
    EXPECT_EQ(s[w + 1], '\0');
    int rows = static_cast<unsigned char>(s[w + 2]);
    // The records take length - 2 bytes; the row count is a single byte, so it cannot exceed 255.
    blocks.push_back({length, rows, s.substr(w + 3, static_cast<size_t>(length - 2))});
    p = w + 3 + static_cast<size_t>(length - 2);
  }
  return blocks;
}

class BlockBufferTest : public ::testing::Test {
 protected:
  // The function table is set for the gray model before CreateSendBuf, and TearDown undoes both in
  // reverse order.
  void SetUp() override {
    job_.model_language = kModelGray;
    SetFunctionTable(&job_);
    ASSERT_EQ(CreateSendBuf(&job_), 0);
    ResetSendBuf(&job_);
  }
  void TearDown() override {
    DestroySendBuf(&job_);
    ResetFunctionTable();
  }
  // Saves one record of 0xAB bytes for each length given, with a maximum of 20000, then flushes
  // and returns what went to standard output.
  std::string Store(const std::vector<long>& lengths) {
    return CaptureStdout([&] {
      std::vector<unsigned char> record(20000, 0xAB);
      for (long n : lengths) {
        long len = n;
        ASSERT_EQ(SaveDumb(&job_, &len, record.data()), 0);
      }
      ASSERT_EQ(FlushBuf(&job_), 0);
    });
  }
  RasterJob job_;
};

// A block closes after 128 rows: 300 rows make 128, 128 and 44, of lengths 128 * 10 + 2 = 1282 and
// 44 * 10 + 2 = 442.
TEST_F(BlockBufferTest, ThreeHundredRowsMakeBlocksOf128_128_44) {
  auto blocks = ParseBlocks(Store(std::vector<long>(300, 10)));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].rows, 128);
  EXPECT_EQ(blocks[1].rows, 128);
  EXPECT_EQ(blocks[2].rows, 44);
  EXPECT_EQ(blocks[0].length, 1282);
  EXPECT_EQ(blocks[2].length, 442);
}

// Two 8192-byte rows fill exactly 16384 record bytes, giving one block of 16386; one more byte
// starts a second block of length 1 + 2 = 3.
TEST_F(BlockBufferTest, BlockOfExactly16384BytesIsNotSplit) {
  auto exact = ParseBlocks(Store({8192, 8192}));
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].length, 16386);
  EXPECT_EQ(exact[0].rows, 2);
  ResetSendBuf(&job_);
  auto over = ParseBlocks(Store({8192, 8192, 1}));
  ASSERT_EQ(over.size(), 2u);
  EXPECT_EQ(over[1].rows, 1);
  EXPECT_EQ(over[1].length, 3);
}

TEST_F(BlockBufferTest, LengthFieldCountsHeaderBytes) {
  std::string out = Store({10});
  // One 10-byte row gives "12w", NUL and a row count of 1, then the 10 record bytes, 15 bytes in
  // all.
  EXPECT_EQ(out.substr(0, 5), std::string("12w\0\x01", 5));
  EXPECT_EQ(out.size(), 15u);
}

// MSendData on an empty buffer returns 0 and writes nothing.
TEST_F(BlockBufferTest, EmptyBlockWritesNothing) {
  EXPECT_EQ(CaptureStdout([this] { EXPECT_EQ(MSendData(&job_), 0); }), "");
}

// NumericLength counts decimal digits plus a minus sign: -100 gives 4 and 16386 gives 5.
TEST(ByteUtilities, NumericLength) {
  struct {
    long n, len;
  } cases[] = {{0, 1}, {9, 1}, {10, 2}, {-5, 2}, {16386, 5}, {-100, 4}};
  for (auto c : cases) EXPECT_EQ(NumericLength(c.n), c.len) << c.n;
}

// checkZero returns 1 when every whole 4-byte word is zero; bytes past the last full word are not
// looked at, so {0,0,1} and {1} count as zero, while byte 998, inside the last word of 1000, does
// not.
TEST(ByteUtilities, CheckZeroTestsWholeWordsOnly) {
  const unsigned char four[] = {0, 0, 0, 1};
  const unsigned char three[] = {0, 0, 1};
  const unsigned char one[] = {1};
  EXPECT_EQ(checkZero(four, 4), 0);
  EXPECT_EQ(checkZero(three, 3), 1);
  EXPECT_EQ(checkZero(one, 1), 1);
  std::vector<unsigned char> long_row(1000, 0);
  EXPECT_EQ(checkZero(long_row.data(), 1000), 1);
  long_row[998] = 4;
  EXPECT_EQ(checkZero(long_row.data(), 1000), 0);
}

// Thirteen bytes is not a whole number of words, so the tail is handled too, and byte 13 of each
// target stays untouched.
TEST(ByteUtilities, CopyAndInvertThirteenBytes) {
  unsigned char src[13], copy[14] = {}, inv[14] = {};
  for (int i = 0; i < 13; ++i) src[i] = static_cast<unsigned char>(i * 17);
  copyData(src, copy, 13);
  invertData(src, inv, 13);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(copy[i], src[i]);
    EXPECT_EQ(inv[i], static_cast<unsigned char>(~src[i]));
  }
  EXPECT_EQ(copy[13], 0);
  EXPECT_EQ(inv[13], 0);
  // TranslMotorolaLong reverses the byte order of a 64-bit value.
  EXPECT_EQ(TranslMotorolaLong(0x0102030405060708ULL), 0x0807060504030201ULL);
}

// CreateBandBuf(10, 5) gives 50 zeroed entries; the first DestroyBandBuf sets Planes to null, so
// the second one does nothing.
TEST(BandBuffer, ReleaseTwiceIsHarmless) {
  RasterJob job;
  ASSERT_EQ(CreateBandBuf(&job, 10, 5), 0);
  ASSERT_NE(job.Planes, nullptr);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(job.Planes[i], 0);
  DestroyBandBuf(&job);
  DestroyBandBuf(&job);
  EXPECT_EQ(job.Planes, nullptr);
}

}  // namespace
