// Numbers in the printer's replies and values, read without overflow: a
// number that does not fit its type is malformed, never wrapped or cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The decimal number at the start of `text`, as C's atol reads it (blanks,
// a sign, digits); 0 when there are no digits, none when it does not fit.
std::optional<int64_t> LeadingDecimal(std::string_view text);

// The digits at the start of `text` as a number; 0 when there are none,
// none when they do not fit.
std::optional<int64_t> LeadingDigits(std::string_view text);

// Reads fields from a reply line the way scanf reads a format, one field at
// a time; every call is false once a field did not match.
class FieldScanner {
 public:
  explicit FieldScanner(std::string_view text) : text_(text) {}
  // The literal text, byte for byte.
  bool Literal(std::string_view literal);
  // A decimal int (%d): blanks, a sign, digits.
  bool Decimal(int32_t* value);
  // A hexadecimal number of 32 bits (%x): blanks, a sign, an optional 0x,
  // hex digits; the bits are taken as a signed value.
  bool Hex(int32_t* value);
  // What is left to read.
  std::string_view Rest() const { return text_; }

 private:
  void SkipBlanks();
  std::string_view text_;
  bool ok_ = true;
};
