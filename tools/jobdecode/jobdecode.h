// Job-stream decoder: reads what the raster filter sends to the printer
// (PJL, PCL page commands, mode-1030 row blocks, form feeds) and rebuilds
// each page as packed 1-bit rows (most significant bit first, 1 = black).
// Written from the wire format alone; it shares no code with the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace jobdecode {

// Any fault in the stream: the message says what and where.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  int widthBytes = 0;         // row width in bytes; 0 derives it per page from the rows
  int marginBytes = 0;        // left margin the rows were encoded with (bytes)
  bool checkRestarts = true;  // records at seed restarts must send the whole row
};

struct Page {
  int widthBytes = 0;                 // bytes per row
  long rows = 0;                      // one per row record (150 dpi repeats included)
  std::vector<uint8_t> bits;          // rows * widthBytes bytes
  long blankRecords = 0;              // records 0xFF
  long repeatRecords = 0;             // records 0x00
  long commandRecords = 0;            // records with commands
  long blocks = 0;                    // raster data blocks
  long rasterBytes = 0;               // bytes of the blocks on the wire, headers included
  std::vector<std::string> commands;  // PCL escapes since the previous page, without ESC
  bool widthDerived = false;          // width taken from the rows (no width given)
};

struct Job {
  std::vector<std::string> pjl;  // PJL lines, without their line end
  std::vector<Page> pages;       // one per form feed
  std::size_t streamBytes = 0;
  long rows() const;
  long blocks() const;
  long rasterBytes() const;
};

enum class RecordKind { kBlank, kRepeat, kCommands };

struct RecordInfo {
  RecordKind kind = RecordKind::kBlank;
  int commands = 0;        // data commands, the margin marker not counted
  std::size_t length = 0;  // bytes of the record
  long extent = 0;         // end of the furthest byte a command wrote
  // The data commands write bytes 0 .. extent - 1 contiguously (each at
  // offset 0): what a record sent against a restarted seed looks like.
  bool contiguous = false;
};

// Decodes one row record at the start of `in` against `row`, which holds
// the seed on entry and the row on return. A margin > 0 means the record's
// first command is the left-margin marker, which changes no byte.
// Throws DecodeError when the record is malformed or writes past the row.
RecordInfo DecodeRecord(std::span<const uint8_t> in, std::span<uint8_t> row, int marginBytes);

// Decodes a whole job stream. Throws DecodeError.
Job DecodeJob(std::span<const uint8_t> stream, const Options& options = {});

// Page images: P4 PBM, and 1-bit greyscale PNG. Throw DecodeError when the
// file cannot be written.
void WritePbm(const std::string& path, const Page& page);
void WritePng(const std::string& path, const Page& page);

}  // namespace jobdecode
