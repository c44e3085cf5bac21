// Job-stream decoder: PJL lines, PCL escapes, mode-1030 blocks and row records.
#include "tools/jobdecode/jobdecode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace jobdecode {

namespace {

constexpr uint8_t kEsc = 0x1B;
// Widest row the decoder accepts, and the most bytes one page may take.
constexpr long kMaxRowBytes = 65535;
// 2^28 = 268435456 bytes, checked as rows are stored and again when a derived-width page is
// padded.
constexpr std::size_t kMaxPageBytes = std::size_t{1} << 28;
// Rows whose page record index is a multiple of this restart the seed.
constexpr long kRestartInterval = 128;

// Marked noreturn so callers may end a value-returning path with it.
[[noreturn]] void Fail(const std::string& message) {
  throw DecodeError(message);
}

// Example: 27 gives "0x1B". Eight chars hold that and the terminator.
std::string Hex(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

std::string At(std::size_t offset) {
  return " at stream offset " + std::to_string(offset);
}

// Compares ASCII codes directly, so it depends neither on locale nor on the sign of char.
bool IsDigit(uint8_t b) {
  return b >= '0' && b <= '9';
}

// With run set, one value byte fills count bytes; otherwise count literal bytes follow. offset is
// the number of bytes skipped past the end of the previous command before writing.
struct Command {
  bool run;
  long offset;
  long count;
};

// Reads the bytes of one record; every read is bounds-checked.
class RecordReader {
 public:
  explicit RecordReader(std::span<const uint8_t> in) : in_(in) {}
  std::size_t pos() const { return pos_; }
  uint8_t Next() {
    if (pos_ >= in_.size()) Fail("row record ends inside a command");
    return in_[pos_++];
  }
  // Written as n > size - pos so nothing overflows; pos_ never passes the size. A negative n casts
  // to a huge size and fails.
  std::span<const uint8_t> Take(long n) {
    if (static_cast<std::size_t>(n) > in_.size() - pos_)
      Fail("row record ends inside a command's data");
    auto data = in_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return data;
  }
  // Extension bytes: 0xFF adds 255 and continues, any other byte ends.
  long Extension() {
    long value = 0;
    for (;;) {
      uint8_t b = Next();
      value += b;
      if (b != 0xFF) return value;
      if (value > kMaxRowBytes * 4) Fail("extension bytes give a value beyond any row");
    }
  }
  // A run byte has bit 7 set, offset in bits 6-5 (3 extends) and count in bits 4-0 plus 2 (31
  // means 33 plus extension). A literal has offset in bits 6-3 (15 extends) and count in bits 2-0
  // plus 1 (7 means 8 plus extension). Example: 0xA3 is a run with offset 1 and count 5, and 0x1A
  // is a literal with offset 3 and count 3. Offset extensions are read before count extensions.
  Command NextCommand() {
    uint8_t b = Next();
    Command c{};
    c.run = (b & 0x80) != 0;
    if (c.run) {
      c.offset = (b >> 5) & 3;
      if (c.offset == 3) c.offset += Extension();
      c.count = b & 0x1F;
      c.count = c.count == 31 ? 33 + Extension() : c.count + 2;
    } else {
      c.offset = (b >> 3) & 15;
      if (c.offset == 15) c.offset += Extension();
      c.count = b & 7;
      c.count = c.count == 7 ? 8 + Extension() : c.count + 1;
    }
    return c;
  }

 private:
  std::span<const uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace

// The first byte picks the kind: 0xFF clears the whole row, and 0x00 leaves the seed row as it is.
// Any other value counts commands that patch the seed in place, so untouched bytes keep their
// previous value. length is the bytes consumed, extent the position after the last command, and
// contiguous means no counted command had an offset.
RecordInfo DecodeRecord(std::span<const uint8_t> in, std::span<uint8_t> row, int marginBytes) {
  if (in.empty()) Fail("missing row record");
  RecordInfo info;
  const uint8_t n = in[0];
  info.length = 1;
  if (n == 0xFF) {
    info.kind = RecordKind::kBlank;
    std::fill(row.begin(), row.end(), 0);
    return info;
  }
  if (n == 0x00) {
    info.kind = RecordKind::kRepeat;
    return info;
  }
  info.kind = RecordKind::kCommands;
  RecordReader reader(in.subspan(1));
  long p = 0;
  bool contiguous = true;
  for (int i = 0; i < n; ++i) {
    Command c = reader.NextCommand();
    // The margin command is checked and dropped, and p stays 0, so the row holds only the bytes
    // after the margin. With marginBytes 1 it must be a literal of one 0x00; with 3, a run of
    // count 3 with value 0x00.
    if (i == 0 && marginBytes > 0) {
      // A one-byte margin is the literal of one zero byte, wider ones a run.
      bool shape = c.offset == 0 && c.count == marginBytes && c.run == (marginBytes >= 2);
      auto data = reader.Take(c.run ? 1 : c.count);
      bool white = std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
      if (!shape || !white)
        Fail("row record does not start with the left-margin command of " +
             std::to_string(marginBytes) + " bytes");
      continue;
    }
    if (c.offset != 0) contiguous = false;
    p += c.offset;
    // Example: in a 10-byte row, p = 8 with count 3 fails as bytes 8 to 10.
    if (p + c.count > static_cast<long>(row.size()))
      Fail("command writes bytes " + std::to_string(p) + " to " + std::to_string(p + c.count - 1) +
           ", past the row end (" + std::to_string(row.size()) + " bytes)");
    if (c.run) {
      uint8_t value = reader.Take(1)[0];
      std::fill_n(row.begin() + p, c.count, value);
    } else {
      auto data = reader.Take(c.count);
      std::copy(data.begin(), data.end(), row.begin() + p);
    }
    p += c.count;
    ++info.commands;
  }
  info.length = 1 + reader.pos();
  info.extent = p;
  // A record with no counted command, such as one holding only the margin, is never contiguous.
  info.contiguous = contiguous && info.commands > 0;
  return info;
}

namespace {

// Walks the stream once. The mode starts as kStart, becomes kPjl at a universal exit, and becomes
// kPcl at "ENTER LANGUAGE = PCL" or at any PCL command outside kPjl. Raster blocks add rows to the
// open page. A form feed in PCL mode moves the page into job_ and resets the per-page state. The
// first problem throws DecodeError.
class JobDecoder {
 public:
  JobDecoder(std::span<const uint8_t> stream, const Options& options)
      : s_(stream), options_(options) {
    if (options_.widthBytes < 0 || options_.widthBytes > kMaxRowBytes)
      Fail("row width must be 0 to " + std::to_string(kMaxRowBytes) + " bytes");
    if (options_.marginBytes < 0) Fail("left margin must not be negative");
    // A width of 0 means the width is derived from the records, so the working row gets the
    // largest width allowed.
    row_.assign(
        static_cast<std::size_t>(options_.widthBytes > 0 ? options_.widthBytes : kMaxRowBytes), 0);
    job_.streamBytes = s_.size();
  }

  // In PCL mode only escapes, form feeds, NUL, CR and LF may appear. In the other modes, PJL lines
  // and blank bytes are allowed, and a PJL line is also accepted before any universal exit.
  Job Run() {
    while (pos_ < s_.size()) {
      uint8_t b = s_[pos_];
      if (b == kEsc) {
        Escape();
      } else if (mode_ == Mode::kPcl) {
        if (b == '\f') {
          EndPage();
        } else if (b != 0 && b != '\r' && b != '\n') {
          Fail("unexpected byte " + Hex(b) + At(pos_) +
               ": printable data is not part of a raster job");
        }
        ++pos_;
      } else if (s_.size() - pos_ >= 4 && std::memcmp(&s_[pos_], "@PJL", 4) == 0) {
        PjlLine();
      } else if (b == 0 || b == '\r' || b == '\n' || b == ' ' || b == '\t') {
        ++pos_;
      } else {
        Fail("expected a PJL line or a PCL escape" + At(pos_) + ", found byte " + Hex(b));
      }
    }
    if (PageOpen())
      Fail("stream ends inside page " + std::to_string(job_.pages.size() + 1) + " (no form feed)");
    return std::move(job_);
  }

 private:
  enum class Mode { kStart, kPjl, kPcl };

  // A page is open only once it has rows or blocks; gathered commands alone do not open it.
  bool PageOpen() const { return page_.rows > 0 || page_.blocks > 0; }

  // The line is stored without its CR. The switch is matched case-insensitively: ENTER, then
  // LANGUAGE after it, then the text after the first '=' following ENTER, trimmed of spaces and
  // tabs. So "@pjl enter language = pcl" yields "PCL".
  void PjlLine() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    if (pos_ >= s_.size()) Fail("PJL line without a line end" + At(start));
    std::string line(reinterpret_cast<const char*>(&s_[start]), pos_ - start);
    ++pos_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    job_.pjl.push_back(line);
    std::string upper = line;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t enter = upper.find("ENTER");
    if (enter == std::string::npos) return;
    std::size_t equals = upper.find('=', enter);
    if (upper.find("LANGUAGE", enter) == std::string::npos || equals == std::string::npos) return;
    std::string language = upper.substr(equals + 1);
    language.erase(0, language.find_first_not_of(" \t"));
    language.erase(language.find_last_not_of(" \t") + 1);
    if (language != "PCL")
      Fail("the job switches to language \"" + language + "\"" + At(start) +
           "; only PCL raster jobs are decoded (a fax job is FCL)");
    mode_ = Mode::kPcl;
  }

  // There are two forms. One is ESC plus a byte 0x30-0x7E, such as ESC E, which also forgets the
  // compression mode. The other is ESC, a byte 0x21-0x2F, an optional group byte 0x60-0x7E, then
  // value-letter pairs, where a lowercase letter continues the command and an uppercase one ends
  // it. Example: ESC * b 1030 m 12 W sets mode 1030 and then carries a 12-byte block.
  void Escape() {
    const std::size_t start = pos_++;
    if (pos_ >= s_.size()) Fail("stream ends inside a PCL escape" + At(start));
    uint8_t b = s_[pos_];
    if (b >= 0x30 && b <= 0x7E) {
      ++pos_;
      if (mode_ == Mode::kPjl)
        Fail("PCL command" + At(start) + " before \"@PJL ENTER LANGUAGE = PCL\"");
      mode_ = Mode::kPcl;
      if (b == 'E') compression_ = -1;
      page_.commands.push_back(std::string(1, static_cast<char>(b)));
      return;
    }
    if (b < 0x21 || b > 0x2F)
      Fail("malformed PCL escape" + At(start) + ": byte " + Hex(b) + " after ESC");
    const char parameterized = static_cast<char>(b);
    ++pos_;
    char group = 0;
    if (pos_ < s_.size() && s_[pos_] >= 0x60 && s_[pos_] <= 0x7E)
      group = static_cast<char>(s_[pos_++]);
    std::string text(1, parameterized);
    if (group) text += group;
    bool kept = false;
    for (;;) {
      std::size_t valueStart = pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      while (pos_ < s_.size() && (IsDigit(s_[pos_]) || s_[pos_] == '.')) ++pos_;
      std::string value(reinterpret_cast<const char*>(s_.data() + valueStart), pos_ - valueStart);
      if (pos_ >= s_.size()) Fail("stream ends inside a PCL escape" + At(start));
      uint8_t c = s_[pos_];
      if (c < 0x40 || c > 0x7E)
        Fail("malformed PCL escape" + At(start) + ": byte " + Hex(c) + " in it");
      ++pos_;
      const bool last = c <= 0x5E;
      // Letters 0x60-0x7E are folded to uppercase by subtracting 0x20, so 'm' and 'M' are handled
      // alike.
      const char letter = static_cast<char>(last ? c : c - 0x20);
      // The universal exit, ESC %-12345X.
      if (parameterized == '%' && !group && letter == 'X' && value == "-12345") {
        Uel(start);
        return;
      }
      if (mode_ == Mode::kPjl)
        Fail("PCL command" + At(start) + " before \"@PJL ENTER LANGUAGE = PCL\"");
      mode_ = Mode::kPcl;
      // Data commands are left out of the kept text. Their data is skipped, except that *b...W is
      // decoded as a raster block.
      if (letter == 'W' || (parameterized == '&' && group == 'p' && letter == 'X')) {
        long length = DataLength(value, start);
        if (parameterized == '*' && group == 'b' && letter == 'W')
          Block(length, valueStart);
        else
          pos_ += static_cast<std::size_t>(length);
      } else {
        if (parameterized == '*' && group == 'b' && letter == 'M')
          compression_ = std::atol(value.c_str());
        text += value;
        text += static_cast<char>(c);
        kept = true;
      }
      // Another pair follows only if the next byte can start a value or is a letter. Anything
      // else, such as the next ESC, ends the command.
      if (last || pos_ >= s_.size()) break;
      uint8_t next = s_[pos_];
      bool more = IsDigit(next) || next == '+' || next == '-' || next == '.' ||
                  (next >= 0x40 && next <= 0x7E);
      if (!more) break;
    }
    if (kept) page_.commands.push_back(text);
  }

  // Leaving PCL mid-page fails. Otherwise the stream returns to PJL, and the compression mode and
  // the page's gathered commands are dropped.
  void Uel(std::size_t start) {
    if (PageOpen())
      Fail("universal exit" + At(start) + " inside page " + std::to_string(job_.pages.size() + 1) +
           " (no form feed)");
    mode_ = Mode::kPjl;
    compression_ = -1;
    page_.commands.clear();
  }

  // Only digits, at most nine, so the value stays below 10^9 and atol cannot overflow. The data
  // must also fit in what remains of the stream.
  long DataLength(const std::string& value, std::size_t start) {
    if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), IsDigit))
      Fail("bad data length \"" + value + "\" in the PCL escape" + At(start));
    long length = std::atol(value.c_str());
    if (static_cast<std::size_t>(length) > s_.size() - pos_)
      Fail("data of " + std::to_string(length) + " bytes" + At(start) +
           " runs past the end of the stream");
    return length;
  }

  // `start` is where the block's length digits begin.
  void Block(long length, std::size_t start) {
    if (compression_ != 1030)
      Fail("raster block" + At(start) + " while the compression mode is " +
           (compression_ < 0 ? std::string("unset") : std::to_string(compression_)) + ", not 1030");
    if (length < 2) Fail("raster block" + At(start) + " shorter than its 2-byte header");
    auto block = s_.subspan(pos_, static_cast<std::size_t>(length));
    const std::size_t dataStart = pos_;
    pos_ += static_cast<std::size_t>(length);
    if (block[0] != 0)
      Fail("raster block" + At(start) + " has header byte " + Hex(block[0]) + ", not 0x00");
    // Byte 1 is the record count modulo 256, so 300 records give 44. Records are decoded back to
    // back to the block's end. A record's error gets the page, the 1-based record index and the
    // stream offset appended.
    const int declared = block[1];
    long records = 0;
    std::size_t p = 2;
    while (p < block.size()) {
      try {
        p += Record(block.subspan(p));
      } catch (const DecodeError& e) {
        Fail(std::string(e.what()) + " (page " + std::to_string(job_.pages.size() + 1) +
             ", record " + std::to_string(page_.rows + 1) + "," + At(dataStart + p) + ")");
      }
      ++records;
    }
    if ((records & 0xFF) != declared)
      Fail("raster block" + At(start) + " holds " + std::to_string(records) +
           " records but its header says " + std::to_string(declared));
    page_.blocks += 1;
    // Counts the length digits and the terminating letter as well as the data.
    page_.rasterBytes += static_cast<long>(dataStart - start);
    page_.rasterBytes += length;
  }

  // Decodes one record into the working row and stores the row.
  std::size_t Record(std::span<const uint8_t> in) {
    const bool derived = options_.widthBytes == 0;
    // Restart rows are rows 0, 128, 256 and so on of the page.
    const bool restart = page_.rows % kRestartInterval == 0;
    RecordInfo info;
    if (in[0] == 0xFF) {
      // Only the bytes written so far can be non-zero.
      std::fill_n(row_.begin(), derived ? width_ : row_.size(), 0);
      info.kind = RecordKind::kBlank;
      info.length = 1;
    } else {
      info = DecodeRecord(in, row_, options_.marginBytes);
    }
    switch (info.kind) {
      case RecordKind::kBlank:
        ++page_.blankRecords;
        break;
      case RecordKind::kRepeat:
        ++page_.repeatRecords;
        break;
      case RecordKind::kCommands:
        ++page_.commandRecords;
        break;
    }
    // At a restart row a repeat is refused. A command record must write from byte 0 without gaps,
    // reaching exactly widthBytes when the width is fixed. In derived mode its extent is kept and
    // compared with the final width in EndPage. A blank record passes.
    if (restart && options_.checkRestarts) {
      if (info.kind == RecordKind::kRepeat)
        Fail("a record 0x00 repeats the seed where the seed restarts (every 128th record)");
      if (info.kind == RecordKind::kCommands) {
        if (!info.contiguous || (!derived && info.extent != options_.widthBytes))
          Fail(
              "the record where the seed restarts (every 128th record) does not send the whole "
              "row");
        restartExtents_.push_back(info.extent);
      }
    }
    // Each growth is logged with the row where it began, since earlier rows were stored narrower.
    // Extents 10 then 20 log (0,10) and (1,20).
    if (derived && info.extent > width_) {
      width_ = info.extent;
      widthFrom_.emplace_back(page_.rows, width_);
    }
    const long width = derived ? width_ : options_.widthBytes;
    // The page limit is checked before each row is appended.
    if (page_.bits.size() + static_cast<std::size_t>(width) > kMaxPageBytes)
      Fail("page larger than " + std::to_string(kMaxPageBytes) + " bytes");
    page_.bits.insert(page_.bits.end(), row_.begin(), row_.begin() + width);
    ++page_.rows;
    return info.length;
  }

  void EndPage() {
    if (options_.widthBytes > 0) {
      page_.widthBytes = options_.widthBytes;
    } else {
      page_.widthDerived = true;
      // Uses the widest record, else the previous derived page's width when this page had no
      // commands, else 1.
      long width = width_ > 0 ? width_ : (lastWidth_ > 0 ? lastWidth_ : 1);
      if (options_.checkRestarts)
        for (long extent : restartExtents_)
          if (extent != width)
            Fail("page " + std::to_string(job_.pages.size() + 1) +
                 ": a record where the seed restarts sends " + std::to_string(extent) +
                 " bytes of a row of " + std::to_string(width));
      if (static_cast<std::size_t>(page_.rows) * static_cast<std::size_t>(width) > kMaxPageBytes)
        Fail("page larger than " + std::to_string(kMaxPageBytes) + " bytes");
      // Rows were stored at the width known when they came; pad them out.
      std::vector<uint8_t> bits(static_cast<std::size_t>(page_.rows * width), 0);
      std::size_t from = 0;
      std::size_t change = 0;
      long stored = 0;
      // Rebuilds the page at full width. With log (0,10),(1,20) and three rows, row 0 copies 10
      // bytes and rows 1 and 2 copy 20 each, into 20-byte slots zeroed beyond. Rows stored before
      // any growth took 0 bytes and stay zero.
      for (long r = 0; r < page_.rows; ++r) {
        while (change < widthFrom_.size() && widthFrom_[change].first == r)
          stored = widthFrom_[change++].second;
        std::copy_n(page_.bits.begin() + static_cast<long>(from), stored, bits.begin() + r * width);
        from += static_cast<std::size_t>(stored);
      }
      page_.bits = std::move(bits);
      page_.widthBytes = static_cast<int>(width);
      lastWidth_ = width;
    }
    // The seed, derived width and logs are cleared for the next page; the mode and compression
    // mode carry over.
    job_.pages.push_back(std::move(page_));
    page_ = Page{};
    std::fill(row_.begin(), row_.end(), 0);
    width_ = 0;
    widthFrom_.clear();
    restartExtents_.clear();
  }

  std::span<const uint8_t> s_;
  Options options_;
  Job job_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::kStart;
  long compression_ = -1;
  Page page_;
  std::vector<uint8_t> row_;  // the seed, then the row being decoded
  long width_ = 0;            // derived width of the page so far
  // Width of the last page whose width was derived.
  long lastWidth_ = 0;
  std::vector<std::pair<long, long>> widthFrom_;  // (row, width) where the derived width grew
  // Extents of this page's restart records, checked in EndPage.
  std::vector<long> restartExtents_;
};

}  // namespace

namespace {

// Sums one long field, chosen by a member pointer, over all pages.
long SumOver(const std::vector<Page>& pages, long Page::*count) {
  long n = 0;
  for (const Page& p : pages) n += p.*count;
  return n;
}

}  // namespace

long Job::rows() const {
  return SumOver(pages, &Page::rows);
}
long Job::blocks() const {
  return SumOver(pages, &Page::blocks);
}
long Job::rasterBytes() const {
  return SumOver(pages, &Page::rasterBytes);
}

// Each decoder serves one Run. The first problem throws DecodeError, and no partial job is
// returned.
Job DecodeJob(std::span<const uint8_t> stream, const Options& options) {
  return JobDecoder(stream, options).Run();
}

}  // namespace jobdecode
