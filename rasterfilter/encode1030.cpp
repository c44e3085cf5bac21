// The mode-1030 row encoder (replacement delta rows against a seed row) and
// variant A's page-size tally.
#include "rasterfilter/encode1030.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "rasterfilter/bytes.h"
#include "rasterfilter/geometry.h"

namespace {

// A row never carries more commands than this before its closing literal.
constexpr int kCommandLimit = 253;

inline unsigned char* PutExtension(unsigned char* out, int value) {
  while (value >= 255) {
    *out++ = 0xFF;
    value -= 255;
  }
  *out++ = static_cast<unsigned char>(value);
  return out;
}

// Where a command byte keeps its fields: the type bit, the offset field's
// shift and escape value, the count's bias and escape value.
struct CommandLayout {
  unsigned char type;
  int offsetShift;
  int offsetEscape;
  int countBias;
  int countEscape;
};
constexpr CommandLayout kRunLayout{0x80, 5, 3, 2, 31};
constexpr CommandLayout kLiteralLayout{0x00, 3, 15, 1, 7};

// Writes a command byte and its extension bytes; returns the end.
inline unsigned char* PutCommandHead(unsigned char* out, bool run, int offset, int count) {
  const CommandLayout& f = run ? kRunLayout : kLiteralLayout;
  unsigned char* head = out++;
  *head = f.type;
  if (offset < f.offsetEscape) {
    *head |= static_cast<unsigned char>(offset << f.offsetShift);
  } else {
    *head |= static_cast<unsigned char>(f.offsetEscape << f.offsetShift);
    out = PutExtension(out, offset - f.offsetEscape);
  }
  // A count below the bias (a one-byte run) leaves every count bit set.
  const int field = count - f.countBias;
  if (field < f.countEscape) {
    *head |= static_cast<unsigned char>(field);
  } else {
    *head |= static_cast<unsigned char>(f.countEscape);
    out = PutExtension(out, field - f.countEscape);
  }
  return out;
}

inline unsigned char* PutLiteral(unsigned char* out, int offset, const unsigned char* data,
                                 int count) {
  out = PutCommandHead(out, false, offset, count);
  std::memcpy(out, data, static_cast<std::size_t>(count));
  return out + count;
}

inline unsigned char* PutRun(unsigned char* out, int offset, int count, unsigned char value) {
  out = PutCommandHead(out, true, offset, count);
  *out++ = value;
  return out;
}

inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// First i in [from, end) with row[i] != seed[i], or end.
inline int SkipEqual(const unsigned char* row, const unsigned char* seed, int from, int end) {
  int i = from;
  for (; i + 8 <= end; i += 8) {
    uint64_t x = Load64(row + i) ^ Load64(seed + i);
    if (x) return i + std::countr_zero(x) / 8;
  }
  while (i < end && row[i] == seed[i]) ++i;
  return i;
}

// First i in [from, end) with row[i] == seed[i], or end.
inline int SkipDiffering(const unsigned char* row, const unsigned char* seed, int from, int end) {
  int i = from;
  for (; i + 8 <= end; i += 8) {
    uint64_t x = Load64(row + i) ^ Load64(seed + i);
    // The lowest flagged byte is exact: borrows only run upwards.
    uint64_t zero = (x - kOnes) & ~x & kHighs;
    if (zero) return i + std::countr_zero(zero) / 8;
  }
  while (i < end && row[i] != seed[i]) ++i;
  return i;
}

// Length of the run of row[from] in [from, end).
inline int RunLength(const unsigned char* row, int from, int end) {
  const unsigned char value = row[from];
  const uint64_t pattern = kOnes * value;
  int i = from + 1;
  for (; i + 8 <= end; i += 8) {
    uint64_t x = Load64(row + i) ^ pattern;
    if (x) return i + std::countr_zero(x) / 8 - from;
  }
  while (i < end && row[i] == value) ++i;
  return i - from;
}

}  // namespace

void checkOptByte(char* cmd, short offset, short count, unsigned short* length) {
  auto* out = reinterpret_cast<unsigned char*>(cmd);
  bool run = out[0] == 0x80;
  *length = static_cast<unsigned short>(PutCommandHead(out, run, offset, count) - out);
}

void setCommand(const char* cmd, unsigned char* destination, short length) {
  if (length > 0) std::memcpy(destination, cmd, static_cast<std::size_t>(length));
}

short EncodeLine1030(RasterJob* job) {
  CompData& cd = job->compData;
  if (!job || !cd.comp || !cd.line) {
    cd.compLen = 0;
    return 1;
  }
  const int rowBytes = static_cast<int>(RowBytes(job->lineWidth));
  const unsigned char* row = cd.line;
  unsigned char* comp = cd.comp;

  // A seed lying where the record is written (the reset copy of a narrow
  // row under a wide margin), or a missing or short one, is first copied
  // above the longest record, so no seed byte is overwritten before use.
  const unsigned char* seed = cd.seed;
  const long safeOffset = SeedCopyOffset(job->lineWidth);
  const auto seedAt = reinterpret_cast<uintptr_t>(seed);
  const auto compAt = reinterpret_cast<uintptr_t>(comp);
  bool seedUnderOutput =
      seed && seedAt >= compAt && seedAt < compAt + static_cast<uintptr_t>(safeOffset);
  if (!seed || seedUnderOutput || cd.seedBytes < rowBytes) {
    unsigned char* copy = comp + safeOffset;
    int valid = seed ? std::min<int>(cd.seedBytes, rowBytes) : 0;
    if (valid > 0 && seed != copy) std::memmove(copy, seed, static_cast<std::size_t>(valid));
    if (valid < rowBytes) std::memset(copy + valid, 0, static_cast<std::size_t>(rowBytes - valid));
    seed = copy;
  }

  unsigned char* out = comp + 1;
  int commands = 0;

  // Left margin: a run of zero bytes that leaves the position at byte 0.
  // A one-byte margin cannot be a run (count 1 does not fit a run's count
  // field), so it is the literal of one zero byte: the same white byte.
  const int margin = job->margins[0];
  if (margin >= 2) {
    out = PutRun(out, 0, margin, 0x00);
    ++commands;
  } else if (margin == 1) {
    const unsigned char zero = 0x00;
    out = PutLiteral(out, 0, &zero, 1);
    ++commands;
  }

  int p = 0;
  bool first = true;
  while (p < rowBytes) {
    if (commands >= kCommandLimit) {
      out = PutLiteral(out, 0, row + p, rowBytes - p);
      ++commands;
      break;
    }
    const int d = SkipEqual(row, seed, p, rowBytes);
    if (d >= rowBytes) break;
    const int k = d - p;
    const int end = SkipDiffering(row, seed, d + 1, rowBytes);
    first = false;
    if (end - d < 3) {
      out = PutLiteral(out, k, row + d, end - d);
      ++commands;
      p = end;
      continue;
    }
    int c = d;
    int offset = k;
    while (c < end) {
      if (c + 2 >= end) {
        out = PutLiteral(out, offset, row + c, end - c);
        c = end;
      } else if (row[c] == row[c + 1] && row[c + 1] == row[c + 2]) {
        int n = RunLength(row, c, end);
        out = PutRun(out, offset, n, row[c]);
        c += n;
      } else {
        // The literal stops where three equal bytes start a run.
        int f = 1;
        while (c + f + 2 < end &&
               !(row[c + f] == row[c + f + 1] && row[c + f + 1] == row[c + f + 2]))
          ++f;
        if (c + f + 2 >= end) f = end - c;
        out = PutLiteral(out, offset, row + c, f);
        c += f;
      }
      offset = 0;
      if (++commands >= kCommandLimit) break;
    }
    p = c;
  }

  if (first) {
    cd.compLen = 0;
    return 0;
  }
  comp[0] = static_cast<unsigned char>(commands);
  cd.compLen = static_cast<uint16_t>(out - comp);
  return 0;
}

long RecordFor1030(RasterJob* job, bool pageFirstRow, const unsigned char** record, bool hasInk) {
  static const unsigned char kBlank = 0xFF;
  static const unsigned char kRepeat = 0x00;
  if (!job || !job->compData.comp || !job->compData.line) return 0;
  CompData& cd = job->compData;
  if (!hasInk && checkZero(cd.line, static_cast<short>(cd.lineBytes))) {
    *record = &kBlank;
    return 1;
  }
  if (pageFirstRow || job->send_buf.pageLines % kBlockRecordsMax == 0) {
    // The complement differs in every byte, so the row is sent whole.
    const auto rowBytes = static_cast<short>(RowBytes(job->lineWidth));
    unsigned char* copy = cd.comp + SeedCopyOffset(job->lineWidth);
    invertData(cd.line, copy, rowBytes);
    cd.seed = copy;
    cd.seedBytes = static_cast<uint16_t>(rowBytes);
  }
  EncodeLine1030(job);
  if (cd.compLen == 0) {
    *record = &kRepeat;
    return 1;
  }
  *record = cd.comp;
  return cd.compLen;
}

void TallyRecordSize(RasterJob* job, long* length) {
  const long n = *length;
  SendBuffer& sb = job->send_buf;
  if (BlockFull(job, n)) {
    if (sb.bufLen != 0) job->pageSizeTally += NumericLength(sb.bufLen + 2) + 3 + sb.bufLen;
    sb.bufLen = n;
    sb.blockLines = 1;
  } else {
    sb.bufLen += n;
    sb.blockLines += 1;
  }
  sb.pageLines += 1;
}
