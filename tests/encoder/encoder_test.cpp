// The mode-1030 row encoder, checked both ways: our bytes for the known
// rows, and the independent decoder turning our records back into rows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rasterfilter/bytes.h"
#include "rasterfilter/encode1030.h"
#include "rasterfilter/geometry.h"
#include "rasterfilter/jobdriver.h"
#include "rasterfilter/options.h"
#include "rasterfilter/sendbuf.h"
#include "tests/support/capture.h"
#include "tools/jobdecode/jobdecode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::CaptureStdout;

Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Repeat(const Bytes& unit, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

long Stride(long rowBytes) {
  return (rowBytes + 3) / 4 * 4;
}

// Runs the record choice the band path uses on one row. The row and its
// seed sit in a band buffer at the row stride; comp and cmd are our own
// buffers of CompBufferSize with a guard zone behind them.
class RowEncoder {
 public:
  static constexpr long kGuard = 64;

  explicit RowEncoder(long lineWidth) {
    job_.lineWidth = static_cast<int16_t>(lineWidth);
    stride_ = Stride((lineWidth + 7) / 8);
    size_ = CompBufferSize(lineWidth);
    comp_.assign(static_cast<std::size_t>(size_ + kGuard), 0xCD);
    cmd_.assign(static_cast<std::size_t>(size_ + kGuard), 0xCD);
    band_.assign(static_cast<std::size_t>(2 * stride_), 0);
  }

  // restart: the seed restarts as the row's complement (pageLines 0).
  Bytes Record(const Bytes& row, const Bytes& seed, int margin, bool restart = false) {
    Place(row, margin);
    std::copy(seed.begin(), seed.end(), band_.begin());
    job_.compData.seed = band_.data();
    job_.send_buf.pageLines = restart ? 0 : 1;
    const unsigned char* record = nullptr;
    long length = RecordFor1030(&job_, false, &record);
    return Bytes(record, record + length);
  }

  // Encodes against a restarted seed placed where the band path's reset
  // copy area lies, comp + 2.5 strides, as a caller of EncodeLine1030 does.
  Bytes RecordWithSeedInComp(const Bytes& row, int margin) {
    Place(row, margin);
    CompData& compData = job_.compData;
    compData.seed = comp_.data() + 2 * stride_ + stride_ / 2;
    invertData(compData.line, compData.seed, static_cast<short>(stride_));
    EncodeLine1030(&job_);
    return Bytes(comp_.data(), comp_.data() + compData.compLen);
  }

  bool GuardIntact() const {
    for (long i = size_; i < size_ + kGuard; ++i)
      if (comp_[static_cast<std::size_t>(i)] != 0xCD || cmd_[static_cast<std::size_t>(i)] != 0xCD)
        return false;
    return true;
  }

 private:
  // The row after a zero seed row in the band; comp and cmd are ours.
  void Place(const Bytes& row, int margin) {
    std::fill(band_.begin(), band_.end(), 0);
    std::copy(row.begin(), row.end(), band_.begin() + stride_);
    CompData& compData = job_.compData;
    compData = {};
    compData.comp = comp_.data();
    compData.cmd = cmd_.data();
    compData.line = band_.data() + stride_;
    compData.lineBytes = static_cast<uint16_t>(stride_);
    compData.seedBytes = static_cast<uint16_t>(stride_);
    job_.margins[0] = static_cast<int16_t>(margin);
  }

  RasterJob job_;
  long stride_;
  long size_;
  Bytes comp_, cmd_, band_;
};

// Decodes a record with the independent decoder against a seed.
Bytes Decode(const Bytes& record, Bytes seed, int margin) {
  jobdecode::DecodeRecord(record, seed, margin);
  return seed;
}

struct Example {
  const char* name;
  Bytes row;
  Bytes seed;  // empty: all zero
  int margin;
  bool restart;
  Bytes record;
};

Bytes Zeros(std::size_t n) {
  return Bytes(n, 0);
}

Bytes WithByte(std::size_t n, std::size_t at, uint8_t value) {
  Bytes row(n, 0);
  row[at] = value;
  return row;
}

std::vector<Example> Examples() {
  const Bytes row16 = Hex("00000000 FFFFFFFFFF 1234 0000000000");
  const Bytes row8 = Hex("00000000 AA 000000");
  Bytes run600 = Zeros(600);
  std::fill(run600.begin() + 258, run600.begin() + 258 + 288, 0x05);
  Bytes alternating400 = Cat({Repeat(Hex("0102"), 150), Zeros(100)});
  Bytes even700(700, 0);
  for (std::size_t i = 0; i < 700; i += 2) even700[i] = 0x01;
  Bytes last700 = Bytes(even700.begin() + 505, even700.end());
  Bytes margin32767 = Cat({Hex("02 9F"), Bytes(128, 0xFF), Hex("5E 00 20 AA")});
  return {
      {"against zero seed", row16, {}, 0, false, Hex("02 E3 01 FF 01 12 34")},
      {"after seed reset", row16, {}, 0, true, Hex("04 82 00 83 FF 01 12 34 83 00")},
      {"equal to seed", row16, row16, 0, false, Hex("00")},
      {"all zero", Zeros(16), Hex("FF"), 0, false, Hex("FF")},
      {"margin 3", row8, {}, 3, false, Hex("02 81 00 20 AA")},
      {"literal offset 16", WithByte(400, 16, 0x09), {}, 0, false, Hex("01 78 01 09")},
      {"literal offset 270", WithByte(400, 270, 0x09), {}, 0, false, Hex("01 78 FF 00 09")},
      {"run of 288 at 258", run600, {}, 0, false, Hex("01 FF FF 00 FF 00 05")},
      {"300 alternating bytes",
       alternating400,
       {},
       0,
       false,
       Cat({Hex("01 07 FF 25"), Repeat(Hex("0102"), 150)})},
      {"254 commands",
       even700,
       {},
       0,
       false,
       Cat({Hex("FE 00 01"), Repeat(Hex("08 01"), 252), Hex("07 BB"), last700})},
      {"three equal bytes are a run", Hex("00 07 07 07 00"), {}, 0, false, Hex("01 A1 07")},
      {"two equal bytes are a literal", Hex("00 07 07 00"), {}, 0, false, Hex("01 09 07 07")},
      {"literal offset 14", WithByte(20, 14, 0x09), {}, 0, false, Hex("01 70 09")},
      {"literal offset 15", WithByte(20, 15, 0x09), {}, 0, false, Hex("01 78 00 09")},
      {"margin 0", row8, {}, 0, false, Hex("01 20 AA")},
      {"negative margin", row8, {}, -4, false, Hex("01 20 AA")},
      {"margin 1 is a literal zero byte", row8, {}, 1, false, Hex("02 00 00 20 AA")},
      {"margin 2", row8, {}, 2, false, Hex("02 80 00 20 AA")},
      {"margin 33", row8, {}, 33, false, Hex("02 9F 00 00 20 AA")},
      {"margin 32767", row8, {}, 32767, false, margin32767},
      {"margin dropped when equal", row8, row8, 5, false, Hex("00")},
      {"restart with margin", Hex("0F F0"), {}, 2, true, Hex("02 80 00 01 0F F0")},
  };
}

TEST(Encode1030, WorkedExamplesBothWays) {
  for (const Example& ex : Examples()) {
    SCOPED_TRACE(ex.name);
    Bytes seed = ex.seed.empty() ? Zeros(ex.row.size()) : ex.seed;
    seed.resize(ex.row.size(), 0);
    RowEncoder encoder(static_cast<long>(ex.row.size()) * 8);
    EXPECT_EQ(encoder.Record(ex.row, seed, ex.margin, ex.restart), ex.record);
    EXPECT_TRUE(encoder.GuardIntact());
    // A restarted row decodes against any seed the printer may hold.
    Bytes decodeSeed = ex.restart ? Bytes(ex.row.size(), 0x5A) : seed;
    if (ex.record[0] != 0xFF) {
      EXPECT_EQ(Decode(ex.record, decodeSeed, std::max(ex.margin, 0)), ex.row);
    }
  }
}

TEST(Encode1030, DifferenceOnlyInPaddingIsARepeat) {
  // 20 pixels: 3 bytes are encoded, the fourth is stride padding.
  RowEncoder encoder(20);
  EXPECT_EQ(encoder.Record(Hex("12 34 50 FF"), Hex("12 34 50 00"), 0), Hex("00"));
  EXPECT_EQ(encoder.Record(Hex("12 34 50 FF"), Hex("12 34 50 00"), 0, true), Hex("01 02 12 34 50"));
}

TEST(Encode1030, CommandFieldsAndExtensions) {
  struct Case {
    bool run;
    short offset, count;
    Bytes bytes;
  };
  const Case cases[] = {
      {false, 14, 1, Hex("70")},        {false, 15, 1, Hex("78 00")},
      {false, 16, 1, Hex("78 01")},     {false, 269, 1, Hex("78 FE")},
      {false, 270, 1, Hex("78 FF 00")}, {false, 0, 7, Hex("06")},
      {false, 0, 8, Hex("07 00")},      {false, 0, 262, Hex("07 FE")},
      {false, 0, 263, Hex("07 FF 00")}, {true, 2, 2, Hex("C0")},
      {true, 3, 2, Hex("E0 00")},       {true, 0, 32, Hex("9E")},
      {true, 0, 33, Hex("9F 00")},      {true, 258, 288, Hex("FF FF 00 FF 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.run) + " " + std::to_string(c.offset) + " " +
                 std::to_string(c.count));
    char cmd[16] = {static_cast<char>(c.run ? 0x80 : 0x00)};
    unsigned short length = 0;
    checkOptByte(cmd, c.offset, c.count, &length);
    unsigned char copied[16] = {};
    setCommand(cmd, copied, static_cast<short>(length));
    EXPECT_EQ(Bytes(copied, copied + length), c.bytes);
  }
}

// Rows made to stress the encoder: runs, long runs, alternating bytes,
// equal stretches, many small differences.
Bytes RandomRow(std::mt19937& rng, const Bytes& seed) {
  Bytes row = seed;
  std::size_t n = row.size();
  std::uniform_int_distribution<int> byte(0, 255);
  int kind = static_cast<int>(rng() % 5);
  for (std::size_t i = 0; i < n;) {
    std::size_t len = 1 + rng() % (kind == 0 ? 4 : 40);
    if (rng() % 7 == 0) len += 288;
    len = std::min(len, n - i);
    switch (rng() % 5) {
      case 0:
        break;  // stays as the seed
      case 1:
        std::fill_n(row.begin() + static_cast<long>(i), len, static_cast<uint8_t>(byte(rng)));
        break;
      case 2:
        for (std::size_t j = i; j < i + len; ++j) row[j] = static_cast<uint8_t>(byte(rng));
        break;
      case 3:
        for (std::size_t j = i; j < i + len; j += 2) row[j] = static_cast<uint8_t>(~seed[j]);
        break;
      default:
        for (std::size_t j = i; j < i + len; ++j) row[j] = static_cast<uint8_t>(~seed[j]);
        break;
    }
    i += len;
  }
  return row;
}

TEST(Encode1030, RandomRowsDecodeBackToTheRow) {
  std::mt19937 rng(1030);
  int manyCommands = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    std::size_t n = 1 + rng() % 700;
    Bytes seed(n);
    for (auto& b : seed) b = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0;
    Bytes row = RandomRow(rng, seed);
    int margin = static_cast<int>(rng() % 5);
    bool restart = rng() % 4 == 0;
    // Widths that are not whole bytes still encode whole bytes.
    RowEncoder encoder(static_cast<long>(n) * 8 - static_cast<long>(rng() % 8));
    Bytes record = encoder.Record(row, seed, margin, restart);
    SCOPED_TRACE("iteration " + std::to_string(iter));
    ASSERT_TRUE(encoder.GuardIntact());
    ASSERT_FALSE(record.empty());
    if (record[0] == 0xFF) {
      ASSERT_EQ(row, Zeros(n));
      continue;
    }
    if (record[0] >= 254) ++manyCommands;
    Bytes start = restart ? Bytes(n, 0xA5) : seed;
    jobdecode::RecordInfo info = jobdecode::DecodeRecord(record, start, margin);
    ASSERT_EQ(start, row);
    ASSERT_EQ(info.length, record.size());
    if (restart) {
      ASSERT_TRUE(info.contiguous);
      ASSERT_EQ(info.extent, static_cast<long>(n));
    }
  }
  EXPECT_GT(manyCommands, 10);
}

// Rows that make the longest records: every byte differs, single bytes
// cost a command each, literals cut by runs, and any margin an int16 holds.
TEST(Encode1030, BufferHoldsTheWorstRowsWithAnyMargin) {
  std::mt19937 rng(7);
  const long widths[] = {4, 8, 20, 33, 60, 68, 100, 256, 801, 5100, 10200, 26214, 32767};
  const int marginsToTry[] = {0, 1, 2, 3, 33, 288, 4096, 32767};
  for (long lineWidth : widths) {
    const std::size_t n = static_cast<std::size_t>((lineWidth + 7) / 8);
    // Solid black matches the 0xFF extension bytes of a wide margin command.
    Bytes alternating(n), runCut(n), random(n), black(n, 0xFF);
    for (std::size_t i = 0; i < n; ++i) {
      alternating[i] = i % 2 == 0 ? 0x01 : 0x00;
      // A three-byte run, then eight bytes without three equal in a row.
      runCut[i] = i % 11 < 3 ? 0x77 : static_cast<uint8_t>(0x10 + i % 11);
      random[i] = static_cast<uint8_t>(rng());
    }
    for (int margin : marginsToTry) {
      SCOPED_TRACE("width " + std::to_string(lineWidth) + " margin " + std::to_string(margin));
      RowEncoder encoder(lineWidth);
      const long stride = Stride(static_cast<long>(n));
      EXPECT_GE(CompBufferSize(lineWidth), 3 * stride + stride / 2);
      for (const Bytes* row : {&alternating, &runCut, &random, &black}) {
        for (bool restart : {false, true}) {
          Bytes record = restart ? encoder.RecordWithSeedInComp(*row, margin)
                                 : encoder.Record(*row, Zeros(n), margin);
          ASSERT_TRUE(encoder.GuardIntact());
          ASSERT_LE(static_cast<long>(record.size()), MaxRecordLength(lineWidth));
          ASSERT_EQ(Decode(record, restart ? Bytes(n, 0x3C) : Zeros(n), margin), *row);
        }
      }
    }
  }
  // The widest page the job driver accepts still fits one data block.
  EXPECT_LE(CompBufferSize(26214), kBlockDataMax);
}

class TallyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_.model_language = kModelGray;
    ResetSendBuf(&job_);
    job_.pageSizeTally = 0;
  }
  void Tally(long length, int times) {
    for (int i = 0; i < times; ++i) {
      long n = length;
      TallyRecordSize(&job_, &n);
    }
  }
  RasterJob job_;
};

TEST_F(TallyTest, BlockOf128RecordsIsCountedWhenThe129thArrives) {
  Tally(10, 128);
  EXPECT_EQ(job_.pageSizeTally, 0);  // never filled: the open block is not counted
  Tally(10, 1);
  EXPECT_EQ(job_.pageSizeTally, 1287);
  EXPECT_EQ(job_.send_buf.bufLen, 10);
  EXPECT_EQ(job_.send_buf.blockLines, 1);
  EXPECT_EQ(job_.send_buf.pageLines, 129);
}

// A page through the record choice, the seed rules and the real block
// buffer: blocks cut by 128 records and by the 16384-byte limit, blank,
// repeated and noisy rows, a left margin. The decoder, carrying the seed
// across blocks and checking the restarts, gives back every row.
TEST(Encode1030, PageThroughTheBlockBufferDecodesBack) {
  constexpr long kWidth = 2398;  // 300 bytes, stride 300
  constexpr long kRows = 700;
  constexpr int kMargin = 2;
  const long rowBytes = (kWidth + 7) / 8;
  const long stride = Stride(rowBytes);
  std::mt19937 rng(5);
  Bytes page(static_cast<std::size_t>(stride * kRows), 0);
  for (long r = 0; r < kRows; ++r) {
    uint8_t* row = page.data() + r * stride;
    long band = r / 100;
    if (band % 4 == 1) continue;  // blank rows
    if (band % 4 == 2 && r % 100 != 0) {
      std::copy_n(row - stride, rowBytes, row);  // repeats
      row[rng() % rowBytes] ^= static_cast<uint8_t>(rng() % 2);
      continue;
    }
    for (long i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(rng());  // noise
  }

  RasterJob job;
  job.model_language = kModelGray;
  SetFunctionTable(&job);
  job.lineWidth = static_cast<int16_t>(kWidth);
  ASSERT_EQ(CreateSendBuf(&job), 0);
  ResetSendBuf(&job);
  ASSERT_EQ(AllocateCompMemory(&job, kWidth, kRows), 0);
  job.margins[0] = kMargin;
  CompData& compData = job.compData;
  std::string blocks = CaptureStdout([&] {
    compData.lineBytes = static_cast<uint16_t>(stride);
    compData.line = page.data();
    for (long r = 0; r < kRows; ++r) {
      const unsigned char* record = nullptr;
      long length = RecordFor1030(&job, r == 0, &record);
      ASSERT_EQ(SaveDumb(&job, &length, record), 0);
      compData.seed = compData.line;
      compData.seedBytes = compData.lineBytes;
      compData.line += stride;
    }
    ASSERT_EQ(FlushBuf(&job), 0);
  });
  DisposeCompMemory(&job);
  DestroySendBuf(&job);
  ResetFunctionTable();

  std::string stream = "\x1b*b1030m" + blocks + "\f";
  Bytes expected;
  for (long r = 0; r < kRows; ++r)
    expected.insert(expected.end(), page.begin() + r * stride,
                    page.begin() + r * stride + rowBytes);
  for (int width : {static_cast<int>(rowBytes), 0}) {
    jobdecode::Options options;
    options.widthBytes = width;
    options.marginBytes = kMargin;
    jobdecode::Job decoded = jobdecode::DecodeJob(Bytes(stream.begin(), stream.end()), options);
    ASSERT_EQ(decoded.pages.size(), 1u);
    EXPECT_EQ(decoded.pages[0].widthBytes, rowBytes);
    EXPECT_EQ(decoded.pages[0].rows, kRows);
    EXPECT_GT(decoded.pages[0].blocks, (kRows + 127) / 128);  // some blocks cut by size
    EXPECT_TRUE(decoded.pages[0].bits == expected);
  }
}

// The tally equals the bytes the block buffer writes for the same records,
// less the last block, which the tally leaves open.
TEST_F(TallyTest, MatchesTheBlocksOnTheWire) {
  std::mt19937 rng(3);
  std::vector<long> lengths;
  for (int i = 0; i < 700; ++i)
    lengths.push_back(rng() % 3 == 0 ? 1 + static_cast<long>(rng() % 400) : 1);
  for (int i = 0; i < 5; ++i) lengths.push_back(9000);
  RasterJob job;
  job.model_language = kModelGray;
  SetFunctionTable(&job);
  ASSERT_EQ(CreateSendBuf(&job), 0);
  ResetSendBuf(&job);
  std::vector<unsigned char> record(16384, 0x11);
  long open = 0;
  std::string wire = CaptureStdout([&] {
    for (long n : lengths) {
      long len = n;
      ASSERT_EQ(SaveDumb(&job, &len, record.data()), 0);
    }
    open = job.send_buf.bufLen;
    ASSERT_EQ(FlushBuf(&job), 0);
  });
  DestroySendBuf(&job);
  ResetFunctionTable();
  const long lastBlock = static_cast<long>(std::to_string(open + 2).size()) + 3 + open;
  ResetSendBuf(&job_);
  job_.pageSizeTally = 0;
  for (long n : lengths) Tally(n, 1);
  EXPECT_EQ(job_.pageSizeTally, static_cast<long>(wire.size()) - lastBlock);
}

}  // namespace
