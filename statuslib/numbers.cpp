/*
 * Parses numbers from text against an upper bound on the magnitude, so that overflow is caught
 * before it happens. ReadMagnitude does the digit loop for every entry point. LeadingDecimal and
 * LeadingDigits give 0 when there are no digits and none when the number is too large.
 * FieldScanner sets ok_ false on the first failed field, so every later call fails at once.
 */
#include "statuslib/numbers.h"

#include <limits>

#include "platform/text.h"

namespace {

using platform::HexDigit;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads digits in `base` from the front of `text` into a magnitude of at most
// `limit`: false when there are no digits or the number exceeds the limit.
bool ReadMagnitude(std::string_view& text, int base, uint64_t limit, uint64_t* magnitude) {
  uint64_t m = 0;
  std::size_t n = 0;
  for (; n < text.size(); ++n) {
    int d = HexDigit(text[n]);
    if (d < 0 || d >= base) break;
    // Tests m*base+d <= limit without overflowing. For example, with base 10, m may still grow
    // only while m <= (limit-d)/10.
    if (m > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    m = m * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (n == 0) return false;
  text.remove_prefix(n);
  *magnitude = m;
  return true;
}

// An optional sign at the front of `text`: true for a minus.
bool ReadSign(std::string_view& text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
  }
  return false;
}

}  // namespace

std::optional<int64_t> LeadingDecimal(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  const bool negative = ReadSign(text);
  // Blanks or a sign with no digit after them give 0, as atol does.
  if (text.empty() || HexDigit(text.front()) < 0 || HexDigit(text.front()) > 9) return 0;
  // A minus admits one more magnitude. "-9223372036854775808" reads as 2^63, which maps to
  // INT64_MIN below, because negating 2^63 as int64_t would overflow.
  const uint64_t limit = negative ? uint64_t{1} << 63 : std::numeric_limits<int64_t>::max();
  uint64_t m = 0;
  if (!ReadMagnitude(text, 10, limit, &m)) return std::nullopt;
  if (negative)
    return m == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(m);
  return static_cast<int64_t>(m);
}

std::optional<int64_t> LeadingDigits(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  uint64_t m = 0;
  if (!ReadMagnitude(text, 10, std::numeric_limits<int64_t>::max(), &m)) return std::nullopt;
  return static_cast<int64_t>(m);
}

void FieldScanner::SkipBlanks() {
  while (!text_.empty() && IsBlank(text_.front())) text_.remove_prefix(1);
}

bool FieldScanner::Literal(std::string_view literal) {
  if (!ok_ || text_.substr(0, literal.size()) != literal) return ok_ = false;
  text_.remove_prefix(literal.size());
  return true;
}

bool FieldScanner::Decimal(int32_t* value) {
  if (!ok_) return false;
  SkipBlanks();
  const bool negative = ReadSign(text_);
  const uint64_t limit = negative ? uint64_t{1} << 31 : std::numeric_limits<int32_t>::max();
  uint64_t m = 0;
  if (!ReadMagnitude(text_, 10, limit, &m)) return ok_ = false;
  *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(m)) : static_cast<int32_t>(m);
  return true;
}

bool FieldScanner::Hex(int32_t* value) {
  if (!ok_) return false;
  SkipBlanks();
  const bool negative = ReadSign(text_);
  // The 0x is skipped only when a hex digit follows it, so "0x" alone reads the 0 and leaves "x".
  if (text_.size() > 2 && text_[0] == '0' && (text_[1] == 'x' || text_[1] == 'X') &&
      HexDigit(text_[2]) >= 0)
    text_.remove_prefix(2);
  uint64_t m = 0;
  if (!ReadMagnitude(text_, 16, std::numeric_limits<uint32_t>::max(), &m)) return ok_ = false;
  // A minus takes the two's complement of the magnitude. "-1" gives the bits 0xFFFFFFFF, which
  // read back as -1, the same as "FFFFFFFF".
  const uint32_t bits = static_cast<uint32_t>(negative ? (~m + 1) : m);
  *value = static_cast<int32_t>(bits);
  return true;
}
