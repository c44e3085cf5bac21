// SNMP through the side channel against a backend on a real socketpair:
// answers that come late, several in one read, for another object or another
// command; a backend that goes away; the code page of the printer's texts;
// the supply records; the conversion of printer texts.
#include "statuslib/sidechannel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/encoding.h"
#include "statuslib/events.h"
#include "tests/statuslib/channels_support.h"

using namespace channeltest;
using platform::kEncodingInvalidId;
using platform::kEncodingShiftJIS;
using platform::kEncodingUTF8;
using platform::kEncodingWindowsCyrillic;
using platform::kEncodingWindowsLatin1;
using platform::kEncodingWindowsLatin2;
using platform::kEncodingWindowsLatin5;

namespace {

class SideChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    gGetStatusMode = 1;
  }
  void TearDown() override { ResetAll(); }
};

// A backend that answers each object from a table after `delayMs`.
Backend::Script Values(std::vector<std::pair<std::string, std::string>> values, int delayMs = 0) {
  return [values, delayMs](const Request& r) {
    for (const auto& [oid, value] : values)
      if (r.data == oid) return std::vector<Reply>{{delayMs, SnmpAnswer(oid, value)}};
    return std::vector<Reply>{};
  };
}

int Get(const char* oid, double timeout) {
  int result = 0;
  CaptureStderr([&] { result = getSideChannelSNMPData(oid, timeout); });
  return result;
}

TEST_F(SideChannel, AnswerAfter50msIsTakenWhateverTheCallerWaits) {
  gEncodingNum = kEncodingWindowsLatin1;
  Backend backend(Values({{kStatusID, "40022"}, {kStatusMsgID, "\"Paper jam\""}}, 50));
  std::string err;
  int result = 0;
  err = CaptureStderr([&] { result = getSideChannelSNMPData(kStatusID, 0.0); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(gStatus.code, 40022);
  EXPECT_EQ(err, "DEBUG:  cupsSideChannelRead 5 bytes.\n");
  EXPECT_EQ(Get(kStatusMsgID, 0.0), 1);
  ASSERT_NE(gStatus.message, nullptr);
  EXPECT_STREQ(gStatus.message, "Paper jam");
  std::vector<Request> requests = backend.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, CUPS_SC_CMD_SNMP_GET);
  EXPECT_EQ(requests[0].data, kStatusID);
}

// The panel text answered 3 s late arrives while the status code is awaited:
// it is never read as the code, and later answers are not one behind.
TEST_F(SideChannel, LateAnswerIsNeverTakenForALaterRequest) {
  gEncodingNum = kEncodingWindowsLatin1;
  int textAsked = 0, statusAsked = 0;
  Backend backend([&](const Request& r) {
    if (r.data == kStatusMsgID) {
      ++textAsked;
      return std::vector<Reply>{{textAsked == 1 ? 3000 : 50,
                                 SnmpAnswer(kStatusMsgID, textAsked == 1 ? "12345" : "Ready")}};
    }
    // The first status answer comes before the late panel text, the second
    // after it.
    ++statusAsked;
    return std::vector<Reply>{{statusAsked == 1 ? 1000 : 600,
                               SnmpAnswer(kStatusID, statusAsked == 1 ? "40022" : "10001")}};
  });
  double start = Seconds();
  EXPECT_EQ(Get(kStatusMsgID, 0.0), 0);  // given up after 1.5 s
  EXPECT_EQ(gStatus.message, nullptr);
  EXPECT_EQ(Get(kStatusID, 0.0), 1);
  EXPECT_EQ(gStatus.code, 40022);
  EXPECT_EQ(Get(kStatusID, 0.0), 1);  // the late panel text arrives meanwhile
  EXPECT_EQ(gStatus.code, 10001);
  EXPECT_EQ(gStatus.message, nullptr);
  EXPECT_EQ(Get(kStatusMsgID, 0.0), 1);
  EXPECT_STREQ(gStatus.message, "Ready");
  EXPECT_GT(Seconds() - start, 3.0);
}

// One read brings a stale answer and the awaited one; answers of another
// object or command are skipped; the object may be named with or without a
// leading dot; an answer waiting before the request is dropped.
TEST_F(SideChannel, AnswersArePairedByCommandAndObject) {
  Backend backend([](const Request& r) {
    if (r.data == kCharCodeIndexID) {
      return std::vector<Reply>{
          {0, SnmpAnswer(kStatusMsgID, "stale") + SnmpAnswer(kCharCodeIndexID, "2")}};
    }
    if (r.data == kLanguageID) {
      // Another command's answer, then the value named without a dot.
      return std::vector<Reply>{
          {0, Message(CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_OK, "\x01")},
          {20, Message(CUPS_SC_CMD_SNMP_GET, CUPS_SC_STATUS_OK,
                       std::string(kLanguageID) + std::string(1, '\0') + "14")},
          // An extra answer, left waiting for the next request to drop.
          {30, SnmpAnswer(kStatusID, "40022")}};
    }
    if (r.data == kStatusID || r.data == "." + std::string(kStatusID))
      return std::vector<Reply>{{100, SnmpAnswer(kStatusID, "10003")}};
    return std::vector<Reply>{};
  });
  EXPECT_EQ(Get(kCharCodeIndexID, 0.5), 2);
  EXPECT_EQ(Get(kLanguageID, 0.5), 14);
  usleep(100000);
  EXPECT_EQ(Get(kStatusID, 0.5), 1);
  EXPECT_EQ(gStatus.code, 10003);
  // The leading dot of the caller's object does not count either.
  EXPECT_EQ(Get(".1.3.6.1.4.1.7461.2.3.9.4.2.1.5.5.6.0", 0.5), 1);
}

TEST_F(SideChannel, NoAnswer) {
  {
    // The backend says the printer did not answer.
    Backend backend([](const Request&) {
      return std::vector<Reply>{{0, Message(CUPS_SC_CMD_SNMP_GET, CUPS_SC_STATUS_NO_RESPONSE, "")}};
    });
    int result = -1;
    std::string err = CaptureStderr([&] { result = getSideChannelSNMPData(kStatusID, 0.0); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "DEBUG: No response! 4\n");
  }
  {
    // A backend that went away gives no answer at once, and no SIGPIPE.
    Backend backend(Values({{kStatusID, "40022"}}));
    backend.Vanish();
    double start = Seconds();
    EXPECT_EQ(Get(kStatusID, 5.0), 0);
    EXPECT_LT(Seconds() - start, 1.0);
  }
  {
    // A cancel ends the wait.
    Backend backend(Values({}));
    gEvents.fetch_or(kEventCancel);
    double start = Seconds();
    EXPECT_EQ(Get(kStatusID, 5.0), 0);
    EXPECT_LT(Seconds() - start, 1.0);
    TakeCancel();
  }
  // Status codes of 0 or less, or too long to be one, are not stored.
  for (const char* value : {"0", "-5", "99999999999999999999", "none"}) {
    SCOPED_TRACE(value);
    gStatus.code = 10001;
    Backend backend(Values({{kStatusID, value}}));
    EXPECT_EQ(Get(kStatusID, 0.0), 1);
    EXPECT_EQ(gStatus.code, 10001);
  }
}

TEST_F(SideChannel, CodePageOfThePrinter) {
  struct Case {
    const char* charset;  // the localization's character set (IANA number)
    const char* language;
    uint32_t encoding;
    int result;
  } cases[] = {
      {"106", "12", kEncodingUTF8, 106},         {"3", "1", kEncodingWindowsLatin1, 1},
      {"3", "11", kEncodingWindowsLatin1, 11},   {"3", "12", kEncodingWindowsLatin5, 12},
      {"3", "13", kEncodingWindowsLatin2, 13},   {"3", "14", kEncodingShiftJIS, 14},
      {"3", "19", kEncodingWindowsCyrillic, 19}, {"3", "21", kEncodingInvalidId, 21},
  };
  const std::string charCodeOid = std::string(kCharCodeID) + ".2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ResetAll();
    gGetStatusMode = 1;
    Backend backend(
        Values({{kCharCodeIndexID, "2"}, {charCodeOid, c.charset}, {kLanguageID, c.language}}));
    int result = 0;
    CaptureStderr([&] { result = getDeviceCharCode(); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(gEncodingNum, c.encoding);
    std::vector<Request> requests = backend.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1].data, charCodeOid);
  }
  // Language 21 is final: every panel text converts to none, and the printer
  // is not asked again.
  {
    Backend backend(Values({}));
    EXPECT_EQ(convertToUTF8String("\"Paper jam\""), nullptr);
    EXPECT_TRUE(backend.Requests().empty());
  }

  // Over the back channel the code page comes only with the inquiry answers.
  ResetAll();
  gGetStatusMode = 2;
  EXPECT_EQ(getDeviceCharCode(), -1);
  EXPECT_EQ(gEncodingNum, kEncodingInvalidId);
  EXPECT_EQ(getDeviceCharCode(), 0);
  gGetStatusMode = -1;
  gEncodingNum = 0;
  EXPECT_EQ(getDeviceCharCode(), -1);
  EXPECT_EQ(gEncodingNum, 0u);
}

TEST_F(SideChannel, PrinterTextsToUtf8) {
  struct Case {
    uint32_t encoding;
    std::string text;
    const char* utf8;  // nullptr: none
  } cases[] = {
      {kEncodingWindowsLatin1, "\"Caf\xE9 ouvert\"", "Café ouvert"},
      {kEncodingUTF8, "\"Café ouvert\"", "\"Café ouvert\""},
      {kEncodingWindowsLatin2, "\"Zav\xF8\x65te kryt\"", "Zavřete kryt"},
      {kEncodingShiftJIS, "\"\x8E\x86\x82\xAA\"", "紙が"},
      {kEncodingWindowsCyrillic, "\xC1\xF3\xEC\xE0\xE3\xE0", "Бумага"},
      {kEncodingUTF8, "\xE9t\xE9", nullptr},  // said to be UTF-8, but is not
      {kEncodingInvalidId, "Paper jam", nullptr},
      {kEncodingWindowsLatin1, "line\r\nnext\x1b", "line  next "},
      {kEncodingUTF8, std::string(512, 'a'), nullptr},  // no room for the terminator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    gEncodingNum = c.encoding;
    const char* got = convertToUTF8String(c.text.c_str());
    if (c.utf8) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.utf8);
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
  gEncodingNum = kEncodingUTF8;
  std::string fits(511, 'a');
  ASSERT_NE(convertToUTF8String(fits.c_str()), nullptr);
  EXPECT_EQ(std::string(convertToUTF8String(fits.c_str())), fits);
  EXPECT_EQ(convertToUTF8String(nullptr), nullptr);
  // The result's own buffer converted again.
  const char* first = convertToUTF8String("again");
  EXPECT_STREQ(convertToUTF8String(first), "again");
}

TEST_F(SideChannel, SupplyLevelSteps) {
  const std::pair<double, int64_t> steps[] = {{-5, 0},    {0, 0},    {9.9, 10},  {10, 25},
                                              {24.9, 25}, {25, 40},  {54.9, 55}, {55, 70},
                                              {84.9, 85}, {85, 100}, {100, 100}};
  for (auto [percent, level] : steps) EXPECT_EQ(convertSupplyLevel(percent), level) << percent;
}

TEST_F(SideChannel, SupplyRecordsOverTheWire) {
  // Toner A1: 0x19 of 0x64 is 25 %, step 40; "S" (OPC) state 2 is 10; the
  // byte FF ends the list. Zero bytes inside records do not end it.
  const std::string records(
      "\xA1\x00\x02\x19\x64"
      "S\x00\x01\x02"
      "\xFF"
      "T\x00\x01\x02",
      14);
  gModelInfo = {1, 8};
  Backend backend(Values({{kSupplyLevelID, records}}));
  EXPECT_EQ(Get(kSupplyLevelID, 0.0), 1);
  EXPECT_EQ(gStatus.levels[0], 40);
  EXPECT_EQ(gStatus.levels[8], 10);
  EXPECT_EQ(gStatus.levels[9], 0);  // after the FF: untouched
}

TEST_F(SideChannel, SupplyRecords) {
  using R = std::string;
  struct Case {
    const char* name;
    R records;
    bool maintenance;
    int slot;  // levels index, or 100 + gLowLevel index
    int64_t value;
  } cases[] = {
      {"maintenance toner amount", R("\x81\x00\x01\xF6", 4), true, 0, -10},
      {"toner amount of a model without maintenance data", R("\x81\x00\x01\xF6", 4), false, 0, -1},
      {"low-level threshold", R("\x87\x00\x01\x14", 4), true, 101, 20},
      {"three-state scale: state 4 is not reported", R("5\x00\x01\x04", 4), false, 4, -1},
      {"four-state scale: state 4 is out", R("1\x00\x01\x04", 4), false, 0, 0},
      {"supply by number, zero id", R("\x00\x00\x01\x02", 4), false, 0, 10},
      {"drum by number", R("\x0E\x00\x01\x01", 4), false, 14, 100},
      {"the last value byte counts", R("c\x00\x02\x03\x01", 5), false, 14, 100},
      {"an empty value is state 0", R("U\x00\x00", 3), false, 10, -1},
      {"a toner record of full amount 0", R("\xA2\x00\x02\x10\x00", 5), false, 1, 0},
      {"a toner record of the wrong length", R("\xA2\x00\x01\x10", 4), false, 1, -1},
      {"a record running past the end", R("S\x00\x05\x02", 4), false, 8, 0},
      {"an unknown id is skipped", R("\x70\x00\x01\x01S\x00\x01\x01", 8), false, 8, 100},
      {"fewer than three bytes end the list", R("S\x00", 2), false, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    ApplySupplyRecords(c.records, c.maintenance);
    EXPECT_EQ(c.slot >= 100 ? gLowLevel[c.slot - 100] : gStatus.levels[c.slot], c.value);
  }
}

TEST_F(SideChannel, WalkVisitsTheSubtreeInOrder) {
  const std::string tree = "1.3.6.1.4.1.7461.2.4.3.99.3.2";
  Backend backend([&](const Request& r) {
    const std::string asked = r.data.substr(r.data[0] == '.' ? 1 : 0);
    std::string next = asked == tree          ? tree + ".1"
                       : asked == tree + ".1" ? tree + ".2"
                       : asked == tree + ".2" ? tree + ".10"
                                              : "1.3.6.1.4.1.7461.2.4.4.1";
    return std::vector<Reply>{
        {0, SnmpAnswer(next, "v" + next.substr(next.rfind('.') + 1), CUPS_SC_CMD_SNMP_GET_NEXT)}};
  });
  std::vector<std::string> seen;
  int n = SideChannelSnmpWalk("." + tree, 0.5, [&](std::string_view oid, std::string_view value) {
    seen.push_back(std::string(oid) + "=" + std::string(value));
  });
  EXPECT_EQ(n, 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"." + tree + ".1=v1", "." + tree + ".2=v2",
                                            "." + tree + ".10=v10"}));
}

}  // namespace
