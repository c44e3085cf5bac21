#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t FindChar(std::string_view s, std::size_t from, char c) {
  if (from >= s.size()) return npos;
  const void* hit = std::memchr(s.data() + from, c, s.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : npos;
}

std::size_t FindLf(std::string_view s, std::size_t from) {
  return FindChar(s, from, '\n');
}
std::size_t FindCr(std::string_view s, std::size_t from) {
  return FindChar(s, from, '\r');
}

// U+0085 is C2 85.
std::size_t FindNextLine(std::string_view s, std::size_t from) {
  for (std::size_t p = FindChar(s, from, '\xC2'); p != npos; p = FindChar(s, p + 1, '\xC2')) {
    if (p + 1 < s.size() && s[p + 1] == '\x85') return p;
  }
  return npos;
}

// U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
std::size_t FindSeparator(std::string_view s, std::size_t from) {
  for (std::size_t p = FindChar(s, from, '\xE2'); p != npos; p = FindChar(s, p + 1, '\xE2')) {
    if (p + 2 < s.size() && s[p + 1] == '\x80' && (s[p + 2] == '\xA8' || s[p + 2] == '\xA9')) {
      return p;
    }
  }
  return npos;
}

std::size_t TerminatorLength(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  switch (static_cast<unsigned char>(s[at])) {
    case '\r':
      return at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1;
    case '\n':
      return 1;
    case 0xC2:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

std::size_t Utf8CutLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = p + bytes.size();
  while (p < end) {
    // Plain ASCII goes eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

std::optional<Text> Text::FromUtf8(std::string bytes) {
  if (!IsValidUtf8(bytes)) return std::nullopt;
  return Text(std::move(bytes));
}

std::size_t Text::Find(std::string_view pattern, std::size_t from) const {
  if (from > bytes_.size() || pattern.size() > bytes_.size() - from) return npos;
  if (pattern.empty()) return from;
  const void* hit =
      ::memmem(bytes_.data() + from, bytes_.size() - from, pattern.data(), pattern.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_.data()) : npos;
}

std::size_t Text::FindByte(char c, std::size_t from) const {
  return FindChar(bytes_, from, c);
}

void Text::Replace(std::size_t begin, std::size_t end, std::string_view with) {
  bytes_.replace(begin, end - begin, with);
}

void Text::Erase(const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  if (ranges.empty()) return;
  char* data = bytes_.data();
  std::size_t write = ranges.front().first;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::size_t keepFrom = ranges[i].second;
    std::size_t keepTo = i + 1 < ranges.size() ? ranges[i + 1].first : bytes_.size();
    std::memmove(data + write, data + keepFrom, keepTo - keepFrom);
    write += keepTo - keepFrom;
  }
  bytes_.resize(write);
}

void Text::Replace(const std::vector<Replacement>& replacements) {
  if (replacements.empty()) return;
  std::size_t size = bytes_.size();
  for (const Replacement& r : replacements) size = size - (r.end - r.begin) + r.with.size();
  std::string out;
  out.reserve(size);
  std::size_t kept = 0;
  for (const Replacement& r : replacements) {
    out.append(bytes_, kept, r.begin - kept);
    out += r.with;
    kept = r.end;
  }
  out.append(bytes_, kept, npos);
  bytes_ = std::move(out);
}

std::size_t LineScanner::Find(Next& next, std::size_t from,
                              std::size_t (*search)(std::string_view, std::size_t)) {
  if (!next.known || (next.pos != npos && next.pos < from)) {
    next.pos = search(text_, from);
    next.known = true;
  }
  return next.pos;
}

TextLine LineScanner::LineAt(std::size_t pos) {
  std::size_t contentEnd =
      std::min({Find(lf_, pos, FindLf), Find(cr_, pos, FindCr), Find(nel_, pos, FindNextLine),
                Find(sep_, pos, FindSeparator), text_.size()});
  return {pos, contentEnd, contentEnd + TerminatorLength(text_, contentEnd)};
}

}  // namespace platform
