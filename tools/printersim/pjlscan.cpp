/*
 * Splits the printer byte stream into PJL events, one byte at a time. State persists across Feed
 * calls, so a line or a UEL may span chunks. In PJL mode the bytes collect in line_ until a
 * newline hands the line to EndLine. In page mode FeedPage only tracks how much of the UEL has
 * matched.
 */
#include "tools/printersim/pjlscan.h"

#include "tools/printersim/text.h"

namespace printersim {

namespace {

constexpr std::string_view kUel = "\x1b%-12345X";
constexpr std::string_view kPjl = "@PJL";

}  // namespace

void PjlScanner::FeedPage(char c) {
  if (c == kUel[uelMatched_]) {
    if (++uelMatched_ == kUel.size()) {
      uelMatched_ = 0;
      pjl_ = true;
      line_.clear();
    }
  } else {
    // The UEL has no repeated prefix: a mismatch can only restart at ESC.
    uelMatched_ = c == kUel[0] ? 1 : 0;
  }
}

void PjlScanner::EndLine(std::vector<PjlEvent>* events) {
  std::size_t start = line_.find_first_not_of(" \t\r");
  if (start != std::string::npos) {
    std::string text = line_.substr(start);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    std::string normal = NormalizePjl(text);
    events->push_back({PjlEvent::Kind::kLine, text});
    constexpr std::string_view kEnter = "@PJL ENTER LANGUAGE=";
    if (normal.compare(0, kEnter.size(), kEnter) == 0) {
      events->push_back({PjlEvent::Kind::kLanguage, normal.substr(kEnter.size())});
      pjl_ = false;
      uelMatched_ = 0;
    }
  }
  line_.clear();
}

std::vector<PjlEvent> PjlScanner::Feed(std::string_view bytes) {
  std::vector<PjlEvent> events;
  for (char c : bytes) {
    if (!pjl_) {
      FeedPage(c);
      continue;
    }
    if (c == '\n') {
      EndLine(&events);
      continue;
    }
    // Bytes beyond kMaxLine are dropped, but the line still ends only at a newline.
    if (line_.size() < kMaxLine) line_ += c;
    // Decide as soon as the line's first bytes show whether it is PJL.
    std::size_t start = line_.find_first_not_of(" \t\r");
    if (start == std::string::npos) continue;
    std::string_view head = std::string_view(line_).substr(start, kPjl.size());
    // A line whose first non-blank bytes stop matching "@PJL" leaves PJL at once. Its bytes are
    // replayed through FeedPage so that a UEL among them is still found.
    if (kPjl.compare(0, head.size(), head) != 0) {
      std::string pending = line_;
      line_.clear();
      pjl_ = false;
      uelMatched_ = 0;
      for (char p : pending) FeedPage(p);
    }
  }
  return events;
}

}  // namespace printersim
