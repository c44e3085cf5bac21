// The printer's PJL replies on the back channel: unsolicited status, the
// answer to "@PJL INFO STATUS", the answers to the code-set and language
// inquiries, and the toner notices. The parser takes the bytes of each read
// and stores what it recognises in gStatus, gLowLevel and gEncodingNum;
// getBackChannelData is the read around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest reply line kept: a longer line keeps its first characters and
// the rest is dropped up to its line end.
inline constexpr std::size_t kPjlLineMax = 63;

class PjlReplyParser {
 public:
  // Parse's result when every completed line was handled.
  static constexpr int kAllHandled = -1;

  // Handles the bytes of one read: every line they complete, in order, the
  // first one together with what the previous read left unfinished. A
  // carriage return or line feed ends a line (a run of them makes no empty
  // lines); form feeds are dropped. A "STATUS=" line ends the reply with 1
  // for "TRUE" and 0 otherwise, the echo of the label-data request with 0;
  // the rest of that read, up to the end of the line it is in, is dropped.
  int Parse(std::string_view bytes);

  // Forgets an unfinished line.
  void Reset();

 private:
  int HandleLine(std::string_view line, bool cut);
  void DropRest(std::string_view rest);

  char line_[kPjlLineMax] = {};
  std::size_t length_ = 0;
  bool started_ = false;  // a byte other than a line end came since the last line end
  bool cut_ = false;      // the line is longer than kPjlLineMax; its rest is being dropped
  bool skip_ = false;     // the line began in a part of a read that was dropped
  // The printer echoes an inquiry before its answer; the answer is the next
  // line of the same read.
  bool codeSetExpected_ = false;
  bool languageExpected_ = false;
};

// The parser of the process's back channel.
PjlReplyParser& BackChannelReplies();

// Reads once from the back channel (at most 1023 bytes, waiting at most
// `timeout` seconds) and parses the reply, after clearing the status code,
// the message and the toner levels: the count read, the value of a line that
// ended the reply (1 or 0), 0 when nothing arrived, negative on a read error.
int getBackChannelData(double timeout);
