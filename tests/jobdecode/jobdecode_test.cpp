// The job-stream decoder program and library on hand-made streams and on
// damaged ones.
#include "tools/jobdecode/jobdecode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace {

using testsupport::BinPath;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunProgram;

// Narrows each int to char, so values above 127 become raw high bytes, as the block and record
// bytes below need.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Frames a block as its decimal byte count, a 'w' and the bytes: a 7-byte body becomes "7w"
// followed by the 7 bytes.
std::string Block(const std::string& recordsWithHeader) {
  return std::to_string(recordsWithHeader.size()) + "w" + recordsWithHeader;
}

// The decoder keeps these PJL lines in job.pjl. It takes the two escape commands after ENTER
// LANGUAGE as the first commands of the first page.
const std::string kHeader =
    "\x1b%-12345X@PJL\n@PJL SET RESOLUTION = 600\n@PJL ENTER LANGUAGE = PCL\n\x1b"
    "E\x1b&l0S";
const std::string kTrailer = "\x1b%-12345X@PJL\n@PJL EOJ NAME=\"t\"\n\x1b%-12345X";

// Two rows of 2 bytes in the first block (the first sent whole, then a
// blank row); the second block repeats the blank seed, changes byte 1 and
// runs FF over the row.
std::string TwoBlockPage() {
  std::string first = Bytes({0x00, 2, 0x01, 0x01, 0xF0, 0x0F, 0xFF});
  std::string second = Bytes({0x00, 3, 0x00, 0x01, 0x08, 0xAA, 0x01, 0x80, 0xFF});
  // The page and mode commands come first, then the two blocks, then the form feed that ends the
  // page. The block headers announce 2 and 3 rows, giving the 5 rows of the page.
  return "\x1b&l1h1001H\x1b&l1X\x1b*b1030m" + Block(first) + Block(second) + "\f";
}

// The decoded page is 5 rows of 2 bytes, 16 pixels wide: the first two rows come from the first
// block and the other three from the second.
const std::string kPageBits = Bytes({0xF0, 0x0F, 0, 0, 0, 0, 0, 0xAA, 0xFF, 0xFF});

TEST(JobDecodeProgram, HandMadeStreamGivesTheExpectedPages) {
  // A second page with a mode command but no blocks follows the first.
  std::string stream = kHeader + TwoBlockPage() + "\x1b*b1030m\f" + kTrailer;
  // Runs once with --width 2 and once with no width at all; both must give the same bitmap and the
  // same counts.
  for (const std::vector<std::string>& widthArgs :
       {std::vector<std::string>{"--width", "2"}, std::vector<std::string>{}}) {
    // A new directory per run, so files left by the first run cannot satisfy the checks of the
    // second.
    std::string dir = testsupport::TempDir();
    RunOptions run;
    run.program = BinPath("jobdecode");
    run.args = {"--out", dir, "--prefix", "t", "--pbm", "--png"};
    run.args.insert(run.args.end(), widthArgs.begin(), widthArgs.end());
    run.input = stream;
    auto result = RunProgram(run);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(ReadFile(dir + "/t-001.pbm"), "P4\n16 5\n" + kPageBits);
    // netpbm reads our PNG back to the same bitmap.
    RunOptions toPnm;
    // An outside PNG reader, so the PNG is checked by other code than the encoder that wrote it.
    toPnm.program = "/usr/bin/pngtopnm";
    toPnm.input = ReadFile(dir + "/t-001.png");
    auto pnm = RunProgram(toPnm);
    EXPECT_EQ(pnm.exitStatus, 0) << pnm.err;
    EXPECT_EQ(pnm.out, "P4\n16 5\n" + kPageBits);
    // The second page has commands and a form feed but no rows: no image.
    EXPECT_FALSE(std::ifstream(dir + "/t-002.pbm").good());
    EXPECT_NE(result.out.find("page 1: 2 bytes x 5 rows"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("records 5 (blank 1, repeat 1, commands 3), blocks 2"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("pages 2, rows 5, records 5, blocks 2"), std::string::npos)
        << result.out;
  }
}

TEST(JobDecodeLibrary, KeepsPjlLinesAndPageCommands) {
  std::string stream = kHeader + TwoBlockPage() + kTrailer;
  std::vector<uint8_t> data(stream.begin(), stream.end());
  jobdecode::Job job = jobdecode::DecodeJob(data);
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(job.pjl.at(1), "@PJL SET RESOLUTION = 600");
  // The last entry is the EOJ line of the trailer, so PJL after the last page is kept too.
  EXPECT_EQ(job.pjl.back(), "@PJL EOJ NAME=\"t\"");
  EXPECT_EQ(job.pages[0].commands,
            (std::vector<std::string>{"E", "&l0S", "&l1h1001H", "&l1X", "*b1030m"}));
  EXPECT_EQ(job.pages[0].bits, std::vector<uint8_t>(kPageBits.begin(), kPageBits.end()));
  // Counts the block text with its length prefixes: "7w" and 7 bytes, then "9w" and 9 bytes, 20 in
  // all.
  EXPECT_EQ(job.pages[0].rasterBytes, 2 + 7 + 2 + 9);
}

// Streams that must be refused with a message, never decoded or crashed on.
TEST(JobDecodeProgram, BadStreamsFailCleanly) {
  const std::string page = "\x1b*b1030m";
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> args;
    const char* message;
  };
  // Each case gives the substring its error message must contain. The -w and -m arguments add the
  // settings under which the damage is detected.
  const Case cases[] = {
      {"text", "hello world", {}, "expected a PJL line"},
      {"text in PCL", kHeader + "hello", {}, "printable data"},
      {"truncated block", kHeader + page + "20w" + Bytes({0, 1, 0xFF}), {}, "past the end"},
      {"block without mode 1030",
       kHeader + "\x1b*b2m" + Block(Bytes({0, 1, 0xFF})) + "\f",
       {},
       "not 1030"},
      {"wrong row count", kHeader + page + Block(Bytes({0, 2, 0xFF})) + "\f", {}, "header says 2"},
      {"bad block header", kHeader + page + Block(Bytes({7, 1, 0xFF})) + "\f", {}, "not 0x00"},
      {"record past the row end",
       kHeader + page + Block(Bytes({0, 1, 1, 0x02, 1, 2, 3})) + "\f",
       {"-w", "2"},
       "past the row end"},
      {"record cut short",
       kHeader + page + Block(Bytes({0, 1, 2, 0x01, 1, 2})) + "\f",
       {},
       "ends inside"},
      {"repeat at a seed restart",
       kHeader + page + Block(Bytes({0, 1, 0x00})) + "\f",
       {},
       "restarts"},
      {"row not sent whole at a restart",
       kHeader + page + Block(Bytes({0, 1, 1, 0x08, 0x55})) + "\f",
       {"-w", "2"},
       "whole row"},
      {"missing margin command",
       kHeader + page + Block(Bytes({0, 1, 1, 0x01, 1, 2})) + "\f",
       {"-m", "2"},
       "left-margin command"},
      {"no form feed", kHeader + page + Block(Bytes({0, 1, 0xFF})), {}, "no form feed"},
      {"exit inside a page",
       kHeader + page + Block(Bytes({0, 1, 0xFF})) + kTrailer,
       {},
       "no form feed"},
      {"fax stream", "\x1b%-12345X@PJL\n@PJL ENTER LANGUAGE=FCL\n\x1bUSERNAME[a]\n", {}, "FCL"},
      {"PJL line cut", "\x1b%-12345X@PJL SET", {}, "line end"},
      {"escape cut", kHeader + "\x1b&l", {}, "ends inside"},
      {"huge extension",
       kHeader + page + Block(Bytes({0, 1, 1, 0x78}) + std::string(5000, '\xFF')) + "\f",
       {},
       "extension"},
      {"bad block length", kHeader + "\x1b*b1030m-5w", {}, "bad data length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions run;
    run.program = BinPath("jobdecode");
    run.args = c.args;
    run.input = c.stream;
    auto result = RunProgram(run);
    // Every refusal exits with status 1 and a message on standard error that starts with the
    // program's error prefix; rfind at position 0 tests only the start.
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.err.rfind("jobdecode: error: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// Status 2 marks usage errors (a width that is not a number, or --png alone), 1 marks an input
// file that cannot be opened, and 0 marks the help.
TEST(JobDecodeProgram, UsageErrorsAndHelp) {
  RunOptions run;
  run.program = BinPath("jobdecode");
  run.args = {"--width", "x"};
  EXPECT_EQ(RunProgram(run).exitStatus, 2);
  run.args = {"--png"};
  EXPECT_EQ(RunProgram(run).exitStatus, 2);
  run.args = {"/nonexistent/stream"};
  EXPECT_EQ(RunProgram(run).exitStatus, 1);
  run.args = {"--help"};
  auto help = RunProgram(run);
  EXPECT_EQ(help.exitStatus, 0);
  // Pins the exact wrap of one option's description onto an indented second line of the help text.
  EXPECT_NE(help.out.find("marker that\n                       changes no byte"),
            std::string::npos);
}

// Random damage to a valid stream: every outcome is a decoded job or a
// DecodeError, never a crash or another exception.
TEST(JobDecodeLibrary, DamagedStreamsNeverCrash) {
  const std::string valid = kHeader + TwoBlockPage() + TwoBlockPage() + kTrailer;
  // A fixed seed makes the 3000 damaged streams the same on every run, so a failure can be
  // replayed.
  std::mt19937 rng(99);
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string s = valid;
    // One to four edits per stream, each overwriting a byte, deleting 1 to 8 bytes or inserting a
    // random byte.
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s[at] = static_cast<char>(rng());
          break;
        case 1:
          // erase stops at the end of the string when fewer bytes remain than were asked for.
          s.erase(at, 1 + rng() % 8);
          break;
        default:
          s.insert(at, 1, static_cast<char>(rng()));
          break;
      }
      // An empty string would make the next rng() % s.size() divide by zero, so it becomes a
      // single byte.
      if (s.empty()) s = "x";
    }
    std::vector<uint8_t> data(s.begin(), s.end());
    try {
      jobdecode::Options options;
      // Widths 0, 1 and 2 are tried; 2 is the row width of the valid stream.
      options.widthBytes = static_cast<int>(rng() % 3);
      // Only DecodeError is caught. Any other exception leaves the loop and fails the test, and a
      // crash ends the test program.
      jobdecode::DecodeJob(data, options);
    } catch (const jobdecode::DecodeError&) {
      ++refused;
    }
  }
  // A floor on refusals makes the test fail if the decoder stops detecting most of the damage.
  EXPECT_GT(refused, 1000);
}

}  // namespace
