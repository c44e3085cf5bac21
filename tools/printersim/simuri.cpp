/*
 * Splits a sim: URI into host, scenario path and the save and log options. Each part is
 * percent-decoded, and the paths must be absolute. The output is reset first, and the first fault
 * stops parsing with its reason in `error`.
 */
#include "tools/printersim/simuri.h"

#include "tools/printersim/text.h"

namespace printersim {

namespace {

// Each %XX becomes one byte, e.g. "%2F" gives '/'. Any NUL, written or decoded from %00, is
// refused.
bool Decode(std::string_view text, std::string* out, std::string* error) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must be there: "%4" at the end of the text fails.
    int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low < 0) {
      *error = "a bad %-escape in \"" + std::string(text) + "\"";
      return false;
    }
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (out->find('\0') != std::string::npos) {
    *error = "a NUL byte in \"" + std::string(text) + "\"";
    return false;
  }
  return true;
}

bool AbsolutePath(const std::string& path, std::string_view what, std::string* error) {
  if (path.starts_with("/")) return true;
  *error = std::string(what) + " must be an absolute path: \"" + path + "\"";
  return false;
}

}  // namespace

bool ParseSimUri(std::string_view uri, SimUri* out, std::string* error) {
  *out = {};
  if (!uri.starts_with("sim:")) {
    *error = "not a sim: URI";
    return false;
  }
  std::string_view rest = uri.substr(4);
  std::string_view query;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The host runs to the next '/', or to the end when there is none; npos - 2 still reaches the
  // end in substr.
  if (rest.starts_with("//")) {
    std::size_t slash = rest.find('/', 2);
    if (!Decode(rest.substr(2, slash - 2), &out->host, error)) return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // An empty path or a lone '/' means no scenario.
  if (!rest.empty() && rest != "/") {
    if (!Decode(rest, &out->scenario, error) || !AbsolutePath(out->scenario, "the scenario", error))
      return false;
  }
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty items, as from "&&" or a trailing '&', are skipped.
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    std::string_view name = item.substr(0, eq);
    std::string value;
    if (eq == std::string_view::npos || !Decode(item.substr(eq + 1), &value, error)) {
      if (eq == std::string_view::npos)
        *error = "option \"" + std::string(name) + "\" needs a value";
      return false;
    }
    // Only save and log are known. Given twice, the later value wins.
    std::string* target = name == "save" ? &out->save : name == "log" ? &out->log : nullptr;
    if (!target) {
      *error = "unknown option \"" + std::string(name) + "\" (save, log)";
      return false;
    }
    if (!AbsolutePath(value, name, error)) return false;
    *target = value;
  }
  return true;
}

}  // namespace printersim
