// The printer's PJL replies: what each line stores, lines cut by reads or
// longer than the line buffer, malformed numbers, and the read around the
// parser on a real pipe.
#include "statuslib/pjlreply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "tests/statuslib/channels_support.h"

using namespace channeltest;
using platform::kEncodingInvalidId;
using platform::kEncodingShiftJIS;
using platform::kEncodingUTF8;
using platform::kEncodingWindowsLatin1;

namespace {

class PjlReply : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    gGetStatusMode = 2;
  }
  void TearDown() override { ResetAll(); }
};

constexpr int64_t kUnset = -1;

struct ReplyCase {
  const char* name;
  std::string reply;
  uint32_t encodingBefore;
  int result;  // of Parse
  int64_t code;
  const char* message;  // nullptr: none
  int64_t levels[4];
  int lowLevel[4];
  uint32_t encodingAfter;
  int labelMode;
};

TEST_F(PjlReply, LinesStoreWhatTheyCarry) {
  const int A = PjlReplyParser::kAllHandled;
  const ReplyCase cases[] = {
      {"unsolicited status",
       "@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"Close front cover\"\r\nONLINE=FALSE\r\n\f",
       kEncodingWindowsLatin1,
       A,
       40021,
       "Close front cover",
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"a line without its end is not handled yet",
       "CODE=10001",
       kEncodingWindowsLatin1,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"form feeds are dropped inside a line",
       "CO\fDE=40\f022\n",
       kEncodingWindowsLatin1,
       A,
       40022,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"toner notice: 0x32 of 0x64 is 50 %, step 55",
       "INFOMAINTE=\"A1,0,0,32,64\"\r\n",
       kEncodingWindowsLatin1,
       A,
       0,
       nullptr,
       {55, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"toner notice with a full amount of 0",
       "INFOMAINTE=\"A2,0,0,32,0\"\r\n",
       kEncodingWindowsLatin1,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"toner notice of slot 5",
       "INFOMAINTE=\"A5,0,0,32,64\"\r\n",
       kEncodingWindowsLatin1,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"level notices: the last number of the list",
       "DATA=\"83,0,3,0A,0B,28\"\r\nDATA=\"87,0,1,05\"\r\nDATA=\"85,0,1,07\"\r\n",
       kEncodingWindowsLatin1,
       A,
       0,
       nullptr,
       {-1, -1, 40, -1},
       {-1, 5, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"level notice with a number short of its comma",
       "DATA=\"81,0,3,0A,0B\"\r\n",
       kEncodingWindowsLatin1,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"level notice with a 0xFF byte where a number begins",
       "DATA=\"81,0,2,0A,\xFF\"\r\n",
       kEncodingWindowsLatin1,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"level notice of count 0",
       "DATA=\"81,0,0,0A\"\r\n",
       kEncodingWindowsLatin1,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"STATUS=TRUE ends the reply",
       "STATUS=TRUE\r\nCODE=40022\r\n",
       kEncodingWindowsLatin1,
       1,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"another STATUS= ends it with 0",
       "CODE=10003\r\nSTATUS=FALSE\r\nCODE=40022\r\n",
       kEncodingWindowsLatin1,
       0,
       10003,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"code set echo and answer",
       "@PJL DINQUIRE STRINGCODESET\r\nHPUTF8\r\n\f",
       0,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingUTF8,
       -1},
      {"an empty line of form feeds starts a code-set answer",
       "\f\f\r\nHPUTF8\r\n",
       0,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingUTF8,
       -1},
      {"another code set changes nothing",
       "@PJL DINQUIRE STRINGCODESET\r\nROMAN8\r\n",
       0,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       0,
       -1},
      {"language echo and answer",
       "@PJL INQUIRE LANG\r\nFRENCH\r\n",
       0,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"the printer's Dutch",
       "@PJL INQUIRE LANG\r\nDUTCH\r\n",
       0,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"Japanese",
       "@PJL INQUIRE LANG\r\nJAPANESE\r\n",
       0,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingShiftJIS,
       -1},
      {"an unknown language",
       "@PJL INQUIRE LANG\r\nKLINGON\r\n",
       0,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingInvalidId,
       -1},
      {"UTF-8 stays after a language answer",
       "@PJL INQUIRE LANG\r\nFRENCH\r\n",
       kEncodingUTF8,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingUTF8,
       -1},
      {"an answer only on the next line",
       "@PJL INQUIRE LANG\r\nONLINE=TRUE\r\nFRENCH\r\n",
       0,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingInvalidId,
       -1},
      {"UTF-8 display text keeps its quotation marks",
       "DISPLAY=\"Paper jam\"\r\n",
       kEncodingUTF8,
       A,
       0,
       "\"Paper jam\"",
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingUTF8,
       -1},
      {"Shift JIS display text",
       "DISPLAY=\"\x8E\x86\x82\xAA\"\r\n",
       kEncodingShiftJIS,
       A,
       0,
       "紙が",
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingShiftJIS,
       -1},
      {"display text under an unknown code page",
       "DISPLAY=\"Paper jam\"\r\n",
       kEncodingInvalidId,
       A,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingInvalidId,
       -1},
      {"control characters of a panel text become spaces",
       "DISPLAY=\"a\x1b[2Jb\"\r\n",
       kEncodingWindowsLatin1,
       A,
       0,
       "a [2Jb",
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       -1},
      {"label-data echo",
       "@PJL INFO SENDLABELDATA\r\nCODE=40022\r\n",
       kEncodingWindowsLatin1,
       0,
       0,
       nullptr,
       {-1, -1, -1, -1},
       {-1, -1, -1, -1},
       kEncodingWindowsLatin1,
       1},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    gGetStatusMode = 2;
    gEncodingNum = c.encodingBefore;
    EXPECT_EQ(BackChannelReplies().Parse(c.reply), c.result);
    EXPECT_EQ(gStatus.code, c.code);
    if (c.message) {
      ASSERT_NE(gStatus.message, nullptr);
      EXPECT_STREQ(gStatus.message, c.message);
    } else {
      EXPECT_EQ(gStatus.message, nullptr);
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(gStatus.levels[i], c.levels[i]) << "level " << i;
      EXPECT_EQ(gLowLevel[i], c.lowLevel[i]) << "low level " << i;
    }
    EXPECT_EQ(gEncodingNum, c.encodingAfter);
    EXPECT_EQ(gStatus.labelMode, c.labelMode);
  }
}

// A number that does not fit is malformed: the line changes nothing.
TEST_F(PjlReply, OverlongNumbersChangeNothing) {
  const char* lines[] = {
      "CODE=99999999999999999999\r\n",             // above int64
      "INFOMAINTE=\"A1,0,0,32,64\"\r\n",           // fits: the control case
      "INFOMAINTE=\"A1,0,0,100000000,1\"\r\n",     // remaining above 32 bits
      "INFOMAINTE=\"A4294967297,0,0,32,64\"\r\n",  // slot wraps to 1 in 32 bits
      "DATA=\"81,0,1,100000028\"\r\n",             // value above 32 bits
      "DATA=\"84294967297,0,1,28\"\r\n",           // slot wraps to 1
      "DATA=\"81,0,4294967298,0A,28\"\r\n",        // count wraps to 2
  };
  int64_t expected[] = {-1, 55, -1, -1, -1, -1, -1};
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i]);
    ResetAll();
    gStatus.code = 0;
    BackChannelReplies().Parse(lines[i]);
    EXPECT_EQ(gStatus.code, 0);
    EXPECT_EQ(gStatus.levels[0], expected[i]);
  }
  // The largest code that fits is read whole.
  ResetAll();
  BackChannelReplies().Parse("CODE=9223372036854775807\r\n");
  EXPECT_EQ(gStatus.code, INT64_MAX);
}

// A panel text can echo a job title: characters past the 63rd of a line are
// dropped through its end and never start a line of their own.
TEST_F(PjlReply, OverlongLineKeepsItsFirst63Characters) {
  gEncodingNum = kEncodingWindowsLatin1;
  std::string text = "DISPLAY=\"";
  text += std::string(64 - text.size() - 1, 'x');
  text += "CODE=40022";  // starts at character 64
  text += std::string(100 - text.size(), 'y');
  ASSERT_EQ(text.size(), 100u);
  ASSERT_EQ(text.find("CODE="), 63u);
  BackChannelReplies().Parse(text + "\r\nONLINE=TRUE\r\n");
  EXPECT_EQ(gStatus.code, 0);
  ASSERT_NE(gStatus.message, nullptr);
  EXPECT_EQ(std::string(gStatus.message), std::string(54, 'x'));

  // Also when the line's end comes with the next read.
  ResetAll();
  gGetStatusMode = 2;
  gEncodingNum = kEncodingWindowsLatin1;
  BackChannelReplies().Parse(text.substr(0, 70));
  BackChannelReplies().Parse(text.substr(70) + "\r\nCODE=10003\r\n");
  EXPECT_EQ(gStatus.code, 10003);

  // A cut inside a character of the panel text drops that character.
  ResetAll();
  gGetStatusMode = 2;
  gEncodingNum = kEncodingUTF8;
  // The second é takes bytes 63 and 64 of the line.
  std::string utf8 = "DISPLAY=" + std::string(52, 'a') + "\xC3\xA9\xC3\xA9";
  BackChannelReplies().Parse(utf8 + "\r\n");
  ASSERT_NE(gStatus.message, nullptr);
  EXPECT_EQ(std::string(gStatus.message), std::string(52, 'a') + "\xC3\xA9");
}

// A reply line cut by the end of a read is completed by the next read and
// handled once; what the first read held is not a line of its own.
TEST_F(PjlReply, LineSplitOverTwoReadsIsHandledOnce) {
  const std::string line = "CODE=40022\r\n";
  for (std::size_t at = 0; at <= line.size(); ++at) {
    SCOPED_TRACE(at);
    ResetAll();
    gGetStatusMode = 2;
    BackChannelPipe pipe;
    int64_t codes[2];
    pipe.Send(line.substr(0, at));
    CaptureStderr([] { getBackChannelData(0.0); });
    codes[0] = gStatus.code;
    pipe.Send(line.substr(at));
    CaptureStderr([] { getBackChannelData(0.0); });
    codes[1] = gStatus.code;
    EXPECT_EQ((codes[0] == 40022) + (codes[1] == 40022), 1);
    EXPECT_TRUE(codes[0] == 0 || codes[1] == 0);
  }
}

// What follows a line that ends the reply is dropped up to its line end,
// also when that end comes with the next read.
TEST_F(PjlReply, RestOfAnEndedReplyIsDropped) {
  EXPECT_EQ(BackChannelReplies().Parse("STATUS=TRUE\r\nCODE=4"), 1);
  EXPECT_EQ(BackChannelReplies().Parse("0022\r\nCODE=10003\r\n"), PjlReplyParser::kAllHandled);
  EXPECT_EQ(gStatus.code, 10003);
  // A reply's closing form feed is no line.
  ResetAll();
  EXPECT_EQ(BackChannelReplies().Parse("STATUS=FALSE\r\n\f"), 0);
  BackChannelReplies().Parse("CODE=10003\r\n");
  EXPECT_EQ(gStatus.code, 10003);
}

// The read around the parser: the byte count, nothing arrived, the resets.
TEST_F(PjlReply, ReadReturnsTheByteCountOrNothing) {
  BackChannelPipe pipe;
  gStatus.code = 40022;
  gStatus.message = "old";
  gStatus.levels[0] = 40;
  gStatus.levels[4] = 10;
  gLowLevel[0] = 20;
  int result = 99;
  std::string err = CaptureStderr([&] { result = getBackChannelData(0.05); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "DEBUG:  cupsBackChannelRead 0 bytes.\n");
  EXPECT_EQ(gStatus.code, 0);
  EXPECT_EQ(gStatus.message, nullptr);
  EXPECT_EQ(gStatus.levels[0], -1);
  EXPECT_EQ(gStatus.levels[4], 10);
  EXPECT_EQ(gLowLevel[0], 20);

  const std::string reply = "@PJL INFO STATUS\r\nCODE=10001\r\nONLINE=TRUE\r\n\f";
  pipe.Send(reply);
  err = CaptureStderr([&] { result = getBackChannelData(0.0); });
  EXPECT_EQ(result, static_cast<int>(reply.size()));
  EXPECT_EQ(err, "DEBUG:  cupsBackChannelRead " + std::to_string(reply.size()) + " bytes.\n");
  EXPECT_EQ(gStatus.code, 10001);

  // At most 1023 bytes per read: the rest waits for the next call.
  std::string big = std::string(1500, '\n') + "CODE=40022\r\n";
  pipe.Send(big);
  CaptureStderr([&] { result = getBackChannelData(0.0); });
  EXPECT_EQ(result, 1023);
  EXPECT_EQ(gStatus.code, 0);
  CaptureStderr([&] { result = getBackChannelData(0.0); });
  EXPECT_EQ(result, static_cast<int>(big.size()) - 1023);
  EXPECT_EQ(gStatus.code, 40022);

  // A printer that went away (end of file) is nothing arrived.
  close(pipe.write);
  pipe.write = -1;
  CaptureStderr([&] { result = getBackChannelData(1.0); });
  EXPECT_EQ(result, 0);
}

}  // namespace
