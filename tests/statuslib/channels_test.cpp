// The back channel on real pipes (nothing arrived, data, errors, a closed or
// blocking descriptor), the raw reply reader, the PJL blocks the library
// writes, and the choice of the status mode against a backend on a real
// socketpair.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "statuslib/backchannel.h"
#include "statuslib/events.h"
#include "tests/statuslib/channels_support.h"
#include "tests/support/capture.h"

using namespace channeltest;

namespace {

class BackChannel : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
};

// A UDP socket whose peer port is closed: after one datagram its next read
// fails with ECONNREFUSED, a real read error. -1 when the system has none.
int SocketWithPendingError() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A port nobody listens on: bind a second socket to get one, then close it.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  socklen_t len = sizeof addr;
  if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(s);
    if (probe >= 0) close(probe);
    return -1;
  }
  close(probe);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || send(s, "x", 1, 0) != 1) {
    close(s);
    return -1;
  }
  usleep(20000);
  return s;
}

TEST_F(BackChannel, ReadTellsNothingArrivedFromAnError) {
  char buf[64];
  {
    // Nothing within the wait; then data.
    BackChannelPipe pipe;
    double start = Seconds();
    EXPECT_EQ(ReadBackChannel(buf, sizeof buf, 0.1), 0);
    EXPECT_GE(Seconds() - start, 0.09);
    pipe.Send("CODE=10001\r\n");
    EXPECT_EQ(ReadBackChannel(buf, sizeof buf, 0.0), 12);
  }
  {
    // A blocking pipe with nothing in it does not hang the read.
    BackChannelPipe pipe(/*nonBlocking=*/false);
    double start = Seconds();
    EXPECT_EQ(ReadBackChannel(buf, sizeof buf, 0.0), 0);
    EXPECT_EQ(ReadBackChannel(buf, sizeof buf, 0.05), 0);
    EXPECT_LT(Seconds() - start, 1.0);
  }
  {
    // A closed descriptor, or a file on it, is no back channel: nothing
    // arrives and the wait does not spin.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    SetBackChannelDescriptor(fds[0]);
    double start = Seconds();
    EXPECT_EQ(ReadBackChannel(buf, sizeof buf, 5.0), 0);
    std::string file = testsupport::TempFile("CODE=40022\r\n");
    int fd = open(file.c_str(), O_RDONLY);
    SetBackChannelDescriptor(fd);
    EXPECT_EQ(ReadBackChannel(buf, sizeof buf, 5.0), 0);
    EXPECT_LT(Seconds() - start, 1.0);
    close(fd);
  }
  {
    // A pending cancel ends the wait at once.
    BackChannelPipe pipe;
    gEvents.fetch_or(kEventCancel);
    double start = Seconds();
    EXPECT_EQ(ReadBackChannel(buf, sizeof buf, 5.0), 0);
    EXPECT_LT(Seconds() - start, 1.0);
    TakeCancel();
  }
  int s = SocketWithPendingError();
  if (s < 0) GTEST_SKIP() << "no UDP loopback";
  SetBackChannelDescriptor(s);
  EXPECT_EQ(ReadBackChannel(buf, sizeof buf, 1.0), -1);
  close(s);
}

TEST_F(BackChannel, RawReplyOverflowStoresCapacityLessOne) {
  BackChannelPipe pipe;
  std::string reply;
  for (int i = 0; reply.size() < 3000; ++i) reply += "@PJL INFO line " + std::to_string(i) + "\r\n";
  pipe.Send(reply);
  std::vector<char> buffer(2048, 'z');
  int length = 2048;
  std::string err =
      CaptureStderr([&] { EXPECT_EQ(getBackChannelRowData(buffer.data(), &length, 1.0), 0); });
  EXPECT_EQ(length, 2047);
  EXPECT_EQ(std::string(buffer.data(), 2047), reply.substr(0, 2047));
  EXPECT_EQ(buffer[2047], '\0');
  EXPECT_EQ(err, "DEBUG:  getBackChannelRowData buffer overflow.\n");
  // What did not fit stays in the channel.
  EXPECT_EQ(pipe.Rest(), reply.substr(2047));
}

TEST_F(BackChannel, RawReplyCollectsWhatArrivesAndNothingOnSilence) {
  BackChannelPipe pipe;
  std::vector<char> buffer(2048, 'z');
  int length = 2048;
  std::string err = CaptureStderr([&] { getBackChannelRowData(buffer.data(), &length, 0.05); });
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(err, "");

  // A reply longer than one chunk is collected whole.
  std::string reply = "@PJL INFO CONFIG\r\n" + std::string(1200, 'c') + "\r\n\f";
  pipe.Send(reply);
  length = 2048;
  getBackChannelRowData(buffer.data(), &length, 0.05);
  EXPECT_EQ(length, static_cast<int>(reply.size()));
  EXPECT_EQ(std::string(buffer.data()), reply);

  // A capacity below 2 stores nothing and takes nothing from the channel.
  pipe.Send("ECHO");
  char small[2] = {'z', 'z'};
  for (int capacity : {0, 1}) {
    length = capacity;
    getBackChannelRowData(small, &length, 0.0);
    EXPECT_EQ(length, 0);
  }
  EXPECT_EQ(small[0], '\0');  // capacity 1: just the terminator
  EXPECT_EQ(small[1], 'z');
  EXPECT_EQ(pipe.Rest(), "ECHO");
}

TEST_F(BackChannel, RawReplyReadErrorGivesAnEmptyText) {
  int s = SocketWithPendingError();
  if (s < 0) GTEST_SKIP() << "no UDP loopback";
  SetBackChannelDescriptor(s);
  char buffer[64] = "old";
  int length = sizeof buffer;
  std::string err = CaptureStderr([&] { getBackChannelRowData(buffer, &length, 1.0); });
  close(s);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(err, "DEBUG:  getBackChannelRowData read error.\n");
}

// Each block is written and flushed by the call itself.
template <typename Fn>
std::string Block(Fn fn) {
  return testsupport::CaptureStdout([&] {
    fn();
    struct stat st {};
    fstat(1, &st);
    EXPECT_GT(st.st_size, 0) << "not flushed";
  });
}

TEST_F(BackChannel, PjlBlocks) {
  const std::string uel = "\x1b%-12345X";
  setenv("PPD", testsupport::FixturePath("statuslib/channels/mono.ppd").c_str(), 1);
  gModelInfo = {1, 8};
  EXPECT_EQ(Block(setDeviceOn), uel +
                                    "@PJL\n@PJL DINQUIRE STRINGCODESET\r\n@PJL INQUIRE LANG\r\n"
                                    "@PJL INFO STATUS\n@PJL USTATUS DEVICE=ON \n" +
                                    uel);
  // A colour model whose PPD knows no generic message: no inquiries, no
  // immediate status.
  setenv("PPD", testsupport::FixturePath("statuslib/channels/colour.ppd").c_str(), 1);
  gModelInfo = {2, 5};
  EXPECT_EQ(Block(setDeviceOn), uel + "@PJL\n@PJL USTATUS DEVICE=ON \n" + uel);
  EXPECT_EQ(Block(setDeviceOff), uel + "@PJL\n@PJL USTATUS DEVICE=OFF \n" + uel);
  EXPECT_EQ(Block([] { setMaintenance(true); }),
            uel + "@PJL\n@PJL SET NOTIFYQXMAINTENANCE=ON\n" + uel);
  EXPECT_EQ(Block([] { setMaintenance(false); }),
            uel + "@PJL\n@PJL SET NOTIFYQXMAINTENANCE=OFF\n" + uel);
  EXPECT_EQ(Block([] { sendPJLCommand("@PJL INFO ID"); }), uel + "@PJL\n@PJL INFO ID\n" + uel);
}

struct ModeCase {
  const char* name;
  const char* ppd;       // fixture, or nullptr for none
  const char* software;  // nullptr: not set
  const char* uri;
  std::optional<std::string> answer;  // the backend's whole answer to GET_BIDI
  int mode;
  bool asked;  // a capability request was sent
};

TEST_F(BackChannel, StatusModeFromQueueAndBackend) {
  const std::string yes = Message(CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_OK, "\x01");
  const std::string no = Message(CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_OK, std::string(1, '\0'));
  const std::string unknown = Message(CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_NOT_IMPLEMENTED, "");
  const std::string twoBytes = Message(CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_OK, "\x01\x01");
  const char* mono = "statuslib/channels/mono.ppd";
  const char* usb = "usb://Tarsel/Selda%205200?serial=A1";
  const char* net = "socket://192.0.2.7:9100";
  const ModeCase cases[] = {
      {"no PPD", nullptr, "CUPS/2.4.2", usb, yes, -1, false},
      {"a PPD without commands", "statuslib/channels/nocommands.ppd", "CUPS/2.4.2", usb, yes, -1,
       false},
      {"SOFTWARE not set", mono, nullptr, usb, yes, -1, false},
      {"CUPS before 1.3", mono, "CUPS/1.2.12", usb, yes, -1, false},
      {"USB, bidirectional", mono, "CUPS/1.3.9", usb, yes, 2, true},
      {"USB, not bidirectional", mono, "CUPS/2.4.2", usb, no, -1, true},
      {"USB shared over the network", mono, "CUPS/2.4.2",
       "dnssd://Selda._riousbprint._tcp.local./?uuid=1", yes, 2, true},
      {"network, the backend answers", mono, "CUPS/2.4.2", net, no, 1, true},
      {"network, the backend knows no such request", mono, "CUPS/2.4.2", net, unknown, -1, true},
      {"network, an answer of two bytes", mono, "CUPS/2.4.2", net, twoBytes, -1, true},
      {"IPP in the command filter", mono, "CUPS/2.4.2", "ipp://printer.local/ipp/print", no, 1,
       true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    if (c.ppd) setenv("PPD", testsupport::FixturePath(c.ppd).c_str(), 1);
    if (c.software) setenv("SOFTWARE", c.software, 1);
    setenv("DEVICE_URI", c.uri, 1);
    BackChannelPipe pipe;
    Backend backend([&](const Request&) { return std::vector<Reply>{{5, *c.answer}}; });
    int mode = 0;
    std::string err = CaptureStderr([&] { mode = CheckBackChannel(); });
    EXPECT_EQ(mode, c.mode);
    std::vector<Request> requests = backend.Requests();
    EXPECT_EQ(requests.size(), c.asked ? 1u : 0u);
    for (const Request& r : requests) {
      EXPECT_EQ(r.command, CUPS_SC_CMD_GET_BIDI);
      EXPECT_EQ(r.data, "");
    }
    EXPECT_EQ(err, c.mode == 2 ? "DEBUG:  Use Back Channel (PJL)\n" : "");
    if (c.ppd && c.software) {
      EXPECT_EQ(gModelInfo.modelClass, 1);
      EXPECT_EQ(gModelInfo.modelNumber, 8);
    }
  }
}

// Descriptors that are no channels: a bidirectional USB backend without a
// back channel to read gives no status mode, and a file on descriptor 4 gets
// no request written into it.
TEST_F(BackChannel, NoStatusModeWithoutChannels) {
  setenv("PPD", testsupport::FixturePath("statuslib/channels/mono.ppd").c_str(), 1);
  setenv("SOFTWARE", "CUPS/2.4.2", 1);
  setenv("DEVICE_URI", "usb://Tarsel/Selda", 1);
  {
    Backend backend([](const Request&) {
      return std::vector<Reply>{{0, Message(CUPS_SC_CMD_GET_BIDI, CUPS_SC_STATUS_OK, "\x01")}};
    });
    std::string file = testsupport::TempFile("");
    int fd = open(file.c_str(), O_RDONLY);
    SetBackChannelDescriptor(fd);
    EXPECT_EQ(CheckBackChannel(), -1);
    close(fd);
  }
  setenv("DEVICE_URI", "socket://192.0.2.7", 1);
  std::string file = testsupport::TempFile("");
  int fd = open(file.c_str(), O_RDWR);
  SetSideChannelDescriptor(fd);
  double start = Seconds();
  EXPECT_EQ(CheckBackChannel(), -1);
  EXPECT_LT(Seconds() - start, 1.0);
  close(fd);
  EXPECT_EQ(testsupport::ReadFile(file), "");
}

}  // namespace
