// Fuzz target of the PJL status reply parser: the printer's replies arrive on
// the back channel (a pipe, as CUPS gives it) in pieces chosen by the input,
// and getBackChannelData reads and parses after each piece, so that lines cut
// between reads, cut replies and long lines are all reached.
//
// Input:
//   byte 0   bits 0-2: the code page known before the reply (not yet known,
//            UTF-8, Windows Latin 1, 2, 5, Cyrillic, Shift JIS, invalid);
//            bit 3: read the raw reply with getBackChannelRowData instead
//            (byte 1 then gives its buffer's capacity)
//   then     pieces (fuzz::Input::Piece: a length byte, then the bytes; 255
//            takes the rest): each piece is written to the back channel and
//            read once. A piece longer than one read leaves the rest in the
//            channel for the next.
// After the last piece the reads go on until the channel is empty.
//
// Checked after every read: a panel text is at most 511 bytes of valid UTF-8
// without control characters (it goes into a CUPS status line); the label
// mode is -1 or 1; the result is at most the 1023 bytes of one read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/encoding.h"
#include "platform/text.h"
#include "statuslib/backchannel.h"
#include "statuslib/pjlreply.h"
#include "statuslib/status.h"
#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr uint32_t kEncodings[8] = {0,
                                    platform::kEncodingUTF8,
                                    platform::kEncodingWindowsLatin1,
                                    platform::kEncodingWindowsLatin2,
                                    platform::kEncodingWindowsLatin5,
                                    platform::kEncodingWindowsCyrillic,
                                    platform::kEncodingShiftJIS,
                                    platform::kEncodingInvalidId};

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fuzz::Fail("pipe");
    read = fds[0];
    write = fds[1];
    // The writer never blocks: a piece that does not fit is cut.
    ::fcntl(write, F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    ::close(read);
    if (write >= 0) ::close(write);
  }
  void Put(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(write, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void Close() {
    ::close(write);
    write = -1;
  }
};

void CheckRecords(int result) {
  fuzz::Expect(result <= 1023, "getBackChannelData returned " + std::to_string(result));
  fuzz::Expect(gStatus.labelMode == -1 || gStatus.labelMode == 1, "label mode out of range");
  if (const char* m = gStatus.message) {
    const std::size_t length = std::strlen(m);
    fuzz::Expect(length < 512, "panel text longer than its buffer");
    fuzz::Expect(platform::IsValidUtf8(m), "panel text is not UTF-8");
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(m[i]);
      fuzz::Expect(c >= 0x20 && c != 0x7F, "panel text holds a control character");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Setup();
  fuzz::Input input(data, size);
  const uint8_t flags = input.Byte();
  const bool raw = flags & 0x8;
  const int capacity = raw ? input.Byte() * 8 : 0;

  Pipe channel;
  SetBackChannelDescriptor(channel.read);
  gGetStatusMode = 2;
  gEncodingNum = kEncodings[flags & 7];
  gStatus = DeviceStatus{};
  for (int& low : gLowLevel) low = -1;
  BackChannelReplies().Reset();

  fuzz::QuietStderr quiet;
  auto readOnce = [&] {
    if (raw) {
      std::string buffer(static_cast<std::size_t>(capacity) + 1, '\x5A');
      int length = capacity;
      getBackChannelRowData(buffer.data(), &length, 0);
      fuzz::Expect(length >= 0 && (capacity < 2 ? length == 0 : length < capacity),
                   "getBackChannelRowData stored " + std::to_string(length) + " of " +
                       std::to_string(capacity));
      fuzz::Expect(buffer[static_cast<std::size_t>(capacity)] == '\x5A',
                   "getBackChannelRowData wrote past its buffer");
      fuzz::Expect(capacity == 0 || buffer[static_cast<std::size_t>(length)] == '\0',
                   "getBackChannelRowData left the text unterminated");
      return length > 0;
    }
    const int result = getBackChannelData(0);
    CheckRecords(result);
    return result != 0;
  };
  while (!input.Empty()) {
    channel.Put(input.Piece());
    readOnce();
  }
  channel.Close();
  for (int reads = 0; reads < 100 && readOnce(); ++reads) {
  }
  SetBackChannelDescriptor(-1);
  return 0;
}
