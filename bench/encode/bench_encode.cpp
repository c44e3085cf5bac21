// Row encoder throughput on a 600 dpi Letter page (5100 x 6600 pixels),
// as a ratio to copying the same page's 8-bit bytes in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "rasterfilter/encode1030.h"
#include "rasterfilter/job.h"
#include "rasterfilter/jobdriver.h"
#include "rasterfilter/options.h"
#include "rasterfilter/sendbuf.h"

namespace {

constexpr int kWidth = 5100;
constexpr int kRows = 6600;
constexpr long kRowBytes = (kWidth + 7) / 8;
constexpr long kStride = (kRowBytes + 3) / 4 * 4;
constexpr int kRepeats = 5;

long gBytesSent = 0;

// Stands in for the data sender: counts the block and empties it.
short CountBlock(RasterJob* job) {
  gBytesSent += job->send_buf.bufLen;
  job->send_buf.bufLen = 0;
  job->send_buf.blockLines = 0;
  return 0;
}

// Lines of glyphs made of 8x8 blocks, one-inch margins, blank line gaps.
std::vector<unsigned char> TextPage() {
  std::vector<unsigned char> page(static_cast<std::size_t>(kStride) * kRows, 0);
  std::mt19937 rng(1);
  for (int top = 600; top + 48 < kRows - 600; top += 80) {
    for (int x = 75; x + 3 < 75 + 487; x += 4) {  // bytes; a glyph is 3 bytes wide, 1 byte gap
      if (rng() % 9 == 0) continue;               // word space
      for (int by = 0; by < 6; ++by)
        for (int bx = 0; bx < 3; ++bx) {
          if (rng() % 2) continue;
          for (int y = 0; y < 8; ++y)
            page[static_cast<std::size_t>((top + by * 8 + y) * kStride + x + bx)] = 0xFF;
        }
    }
  }
  return page;
}

// Halftone-like noise: each pixel black with a probability that follows a
// smooth picture.
std::vector<unsigned char> PhotoPage() {
  std::vector<unsigned char> page(static_cast<std::size_t>(kStride) * kRows, 0);
  std::mt19937 rng(2);
  for (int y = 0; y < kRows; ++y)
    for (long x = 0; x < kRowBytes; ++x) {
      unsigned level = static_cast<unsigned>((x * 255 / kRowBytes + y * 255 / kRows) / 2);
      unsigned char byte = 0;
      for (int bit = 0; bit < 8; ++bit)
        byte = static_cast<unsigned char>(byte << 1 | ((rng() & 255) < level));
      page[static_cast<std::size_t>(y * kStride + x)] = byte;
    }
  return page;
}

// The band path's row loop: record choice, block buffer, seed advance.
void EncodePage(unsigned char* page, RasterJob* job) {
  ResetSendBuf(job);
  CompData& compData = job->compData;
  compData.lineBytes = static_cast<uint16_t>(kStride);
  compData.line = page;
  for (int r = 0; r < kRows; ++r) {
    const unsigned char* record = nullptr;
    long length = RecordFor1030(job, r == 0, &record);
    SaveDumb(job, &length, record);
    compData.seed = compData.line;
    compData.seedBytes = compData.lineBytes;
    compData.line += kStride;
  }
  FlushBuf(job);
}

template <typename Fn>
double BestMs(Fn fn) {
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  RasterJob job;
  job.model_language = kModelGray;
  SetFunctionTable(&job);
  fun_table.sendData = CountBlock;
  job.lineWidth = kWidth;
  if (CreateSendBuf(&job) != 0 || AllocateCompMemory(&job, kWidth, kRows) != 0) return 1;
  job.margins[0] = 0;

  std::vector<unsigned char> gray(static_cast<std::size_t>(kWidth) * kRows, 0x80);
  std::vector<unsigned char> grayCopy(gray.size());
  const double copyMs = BestMs([&] {
    std::memcpy(grayCopy.data(), gray.data(), gray.size());
    asm volatile("" : : "r"(grayCopy.data()) : "memory");
  });
  std::printf("memcpy of the 8-bit page (%zu bytes): %.2f ms\n", gray.size(), copyMs);

  struct Kind {
    const char* name;
    std::vector<unsigned char> page;
  } kinds[] = {{"text-like", TextPage()}, {"photo-like", PhotoPage()}};
  for (Kind& kind : kinds) {
    gBytesSent = 0;
    const double ms = BestMs([&] { EncodePage(kind.page.data(), &job); });
    std::printf(
        "%-10s encode %.2f ms, ratio to memcpy %.2f (target <= 5 for text), %ld record bytes per "
        "page\n",
        kind.name, ms, ms / copyMs, gBytesSent / kRepeats);
  }
  DisposeCompMemory(&job);
  DestroySendBuf(&job);
  return 0;
}
