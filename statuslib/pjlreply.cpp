#include "statuslib/pjlreply.h"

#include <optional>

#include "platform/encoding.h"
#include "platform/output.h"
#include "statuslib/backchannel.h"
#include "statuslib/numbers.h"
#include "statuslib/sidechannel.h"
#include "statuslib/status.h"

namespace {

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// True when `line` is the beginning of `text` (or all of it), compared over
// the line's own length: the printer echoes an inquiry without its line end.
bool BeginsText(std::string_view line, std::string_view text) {
  return text.starts_with(line);
}

uint32_t EncodingOfLanguageName(std::string_view name) {
  // "DUTCH" as the printer spells it, and "DUCTH" as older tables did.
  constexpr std::string_view kLatin1[] = {"DUTCH",   "DUCTH",   "DANISH",    "FRENCH",
                                          "GERMAN",  "ENGLISH", "FINNISH",   "ITALIAN",
                                          "SPANISH", "SWEDISH", "NORWEGIAN", "PORTUGUESE"};
  constexpr std::string_view kCyrillic[] = {"RUSSIAN", "BULGARIAN"};
  constexpr std::string_view kLatin2[] = {"CZECH", "POLISH", "ROMANIAN", "HUNGARIAN", "SLOVAKIAN"};
  for (std::string_view n : kLatin1)
    if (name == n) return platform::kEncodingWindowsLatin1;
  for (std::string_view n : kCyrillic)
    if (name == n) return platform::kEncodingWindowsCyrillic;
  for (std::string_view n : kLatin2)
    if (name == n) return platform::kEncodingWindowsLatin2;
  if (name == "TURKISH") return platform::kEncodingWindowsLatin5;
  if (name == "JAPANESE") return platform::kEncodingShiftJIS;
  return platform::kEncodingInvalidId;
}

// The panel text of a "DISPLAY=" line. A line that was cut may end inside a
// character: its last bytes go until the rest converts.
const char* DisplayText(std::string_view text, bool cut) {
  std::string copy(text);
  const char* converted = convertToUTF8String(copy.c_str());
  for (int drop = 1; !converted && cut && drop <= 3 && copy.size() > 0; ++drop) {
    copy.pop_back();
    converted = convertToUTF8String(copy.c_str());
  }
  return converted;
}

// "INFOMAINTE="A<slot>,<n>,<n>,<remaining hex>,<full hex>"": a toner's level.
void TonerNotice(std::string_view line) {
  FieldScanner f(line);
  int32_t slot = 0, unused1 = 0, unused2 = 0, remaining = 0, full = 0;
  if (!(f.Literal("INFOMAINTE=\"A") && f.Decimal(&slot) && f.Literal(",") && f.Decimal(&unused1) &&
        f.Literal(",") && f.Decimal(&unused2) && f.Literal(",") && f.Hex(&remaining) &&
        f.Literal(",") && f.Hex(&full)))
    return;
  if (slot < 1 || slot > 4 || full == 0) return;
  gStatus.levels[slot - 1] =
      convertSupplyLevel(static_cast<double>(remaining) / static_cast<double>(full) * 100.0);
}

// "DATA="8<slot>,<n>,<count>,<list>"": the last of `count` hex numbers of the
// list is a toner level (slots 1 to 4) or a low-level threshold (6 to 9). The
// list is read where it lies in the line.
void LevelNotice(std::string_view line) {
  FieldScanner f(line);
  int32_t slot = 0, unused = 0, count = 0;
  if (!(f.Literal("DATA=\"8") && f.Decimal(&slot) && f.Literal(",") && f.Decimal(&unused) &&
        f.Literal(",") && f.Decimal(&count) && f.Literal(",")))
    return;
  std::string_view list = f.Rest();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v'; };
  while (!list.empty() && blank(list.front())) list.remove_prefix(1);
  std::size_t end = 0;
  while (end < list.size() && !blank(list[end])) ++end;
  list = list.substr(0, end);
  if (list.empty() || slot < 1 || slot > 9 || count < 1) return;

  FieldScanner numbers(list);
  auto startsNumber = [&] {
    std::string_view rest = numbers.Rest();
    return rest.empty() || static_cast<unsigned char>(rest.front()) != 0xFF;
  };
  int32_t value = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (!startsNumber() || !numbers.Hex(&value) || !numbers.Literal(",")) return;
  }
  if (!startsNumber() || !numbers.Hex(&value)) return;
  if (slot <= 4) {
    gStatus.levels[slot - 1] = value;
  } else if (slot >= 6) {
    gLowLevel[slot - 6] = value;
  }
}

}  // namespace

void PjlReplyParser::Reset() {
  length_ = 0;
  started_ = cut_ = skip_ = false;
}

int PjlReplyParser::Parse(std::string_view bytes) {
  codeSetExpected_ = languageExpected_ = false;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (IsLineEnd(c)) {
      if (!started_) continue;
      const std::string line(line_, length_);
      const bool cut = cut_, skip = skip_;
      Reset();
      if (skip) continue;
      const int stop = HandleLine(line, cut);
      if (stop != kAllHandled) {
        DropRest(bytes.substr(at + 1));
        return stop;
      }
      continue;
    }
    started_ = true;
    if (c == '\f') continue;
    if (length_ < kPjlLineMax) {
      line_[length_++] = c;
    } else {
      cut_ = true;
    }
  }
  return kAllHandled;
}

void PjlReplyParser::DropRest(std::string_view rest) {
  // A line that the dropped part began is dropped through its end, also
  // when that end comes with a later read: its tail is no line of its own.
  std::size_t lastEnd = rest.find_last_of("\r\n");
  std::string_view tail = lastEnd == std::string_view::npos ? rest : rest.substr(lastEnd + 1);
  Reset();
  if (tail.find_first_not_of('\f') != std::string_view::npos) {
    started_ = skip_ = true;
  } else {
    started_ = !tail.empty();
  }
}

int PjlReplyParser::HandleLine(std::string_view line, bool cut) {
  if (line.starts_with("CODE=")) {
    if (std::optional<int64_t> code = LeadingDigits(line.substr(5))) gStatus.code = *code;
    return kAllHandled;
  }
  if (line.starts_with("DISPLAY=")) {
    gStatus.message = DisplayText(line.substr(8), cut);
    return kAllHandled;
  }
  if (line.starts_with("INFOMAINTE=")) {
    TonerNotice(line);
    return kAllHandled;
  }
  if (line.starts_with("STATUS=")) return line.substr(7) == "TRUE" ? 1 : 0;
  if (BeginsText(line, "@PJL DINQUIRE STRINGCODESET\r\n")) {
    codeSetExpected_ = true;
    return kAllHandled;
  }
  if (codeSetExpected_) {
    if (line == "HPUTF8") gEncodingNum = platform::kEncodingUTF8;
    codeSetExpected_ = false;
    return kAllHandled;
  }
  if (gEncodingNum != platform::kEncodingUTF8 && BeginsText(line, "@PJL INQUIRE LANG\r\n")) {
    languageExpected_ = true;
    return kAllHandled;
  }
  if (languageExpected_) {
    gEncodingNum = EncodingOfLanguageName(line);
    codeSetExpected_ = languageExpected_ = false;
    return kAllHandled;
  }
  if (BeginsText(line, "@PJL INFO SENDLABELDATA\n")) {
    gStatus.labelMode = 1;
    return 0;
  }
  if (line.starts_with("DATA=")) LevelNotice(line);
  codeSetExpected_ = languageExpected_ = false;
  return kAllHandled;
}

PjlReplyParser& BackChannelReplies() {
  static PjlReplyParser parser;
  return parser;
}

int getBackChannelData(double timeout) {
  gStatus.message = nullptr;
  gStatus.code = 0;
  for (int i = 0; i < 4; ++i) gStatus.levels[i] = -1;
  char data[1024];
  const ssize_t n = ReadBackChannel(data, sizeof data - 1, timeout);
  if (n < 0) return static_cast<int>(n);
  if (n == 0) {
    cupsmsg::Printf("%s cupsBackChannelRead 0 bytes.\n", kDebugPrefix);
    return 0;
  }
  data[n] = '\0';
  cupsmsg::Printf("%s cupsBackChannelRead %d bytes.\n", kDebugPrefix, static_cast<int>(n));
  const int stop = BackChannelReplies().Parse(std::string_view(data, static_cast<std::size_t>(n)));
  return stop != PjlReplyParser::kAllHandled ? stop : static_cast<int>(n);
}
