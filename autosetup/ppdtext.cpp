#include "autosetup/ppdtext.h"

#include <cups/file.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "statuslib/output.h"

namespace autosetup {

namespace {

using platform::Text;
using platform::TextLine;
constexpr std::size_t npos = Text::npos;

struct CupsFileCloser {
  void operator()(cups_file_t* file) const { cupsFileClose(file); }
};

// One statement of the PPD: its first line, and for a quoted value that
// goes on, the lines up to the closing quote and a directly following *End.
struct Unit {
  enum Kind { kComment, kStatement, kOther };
  Kind kind = kOther;
  std::size_t begin = 0;
  std::size_t firstLineEnd = 0;  // end of the first line's text, before its terminator
  std::size_t end = 0;           // after the last terminator
};

bool IsEndLine(std::string_view line) {
  if (!line.starts_with("*End")) return false;
  return line.find_first_not_of(" \t", 4) == std::string_view::npos;
}

// Walks the text statement by statement, front to back, in one pass.
class UnitWalker {
 public:
  explicit UnitWalker(const Text& text) : text_(text), view_(text.View()), lines_(text) {}

  bool Next(Unit& unit) {
    if (pos_ >= view_.size()) return false;
    TextLine first = lines_.LineAt(pos_);
    std::string_view line = view_.substr(first.begin, first.contentEnd - first.begin);
    unit.begin = first.begin;
    unit.firstLineEnd = first.contentEnd;
    unit.kind = line.starts_with("*%")  ? Unit::kComment
                : line.starts_with('*') ? Unit::kStatement
                                        : Unit::kOther;
    unit.end = unit.kind == Unit::kStatement ? StatementEnd(first, line) : first.end;
    pos_ = unit.end;
    return true;
  }

 private:
  std::size_t StatementEnd(const TextLine& first, std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return first.end;
    std::size_t open = line.find('"', colon + 1);
    if (open == std::string_view::npos) return first.end;
    std::size_t close = text_.FindByte('"', first.begin + open + 1);
    // An unclosed value is left to the lines that follow: deleting them all would lose them.
    if (close == npos || close < first.contentEnd) return first.end;
    std::size_t end = lines_.LineAt(close).end;
    if (end < view_.size()) {
      TextLine next = lines_.LineAt(end);
      if (IsEndLine(view_.substr(next.begin, next.contentEnd - next.begin))) end = next.end;
    }
    return end;
  }

  const Text& text_;
  std::string_view view_;
  platform::LineScanner lines_;
  std::size_t pos_ = 0;
};

// The next occurrence of a pattern, searched again only once the walk has passed it.
class Occurrences {
 public:
  Occurrences(const Text& text, std::string pattern) : text_(text), pattern_(std::move(pattern)) {}

  std::size_t At(std::size_t from) {
    if (!known_ || (next_ != npos && next_ < from)) {
      next_ = text_.Find(pattern_, from);
      known_ = true;
    }
    return next_;
  }
  bool InFirstLine(const Unit& unit) {
    std::size_t p = At(unit.begin);
    return p != npos && p + pattern_.size() <= unit.firstLineEnd;
  }
  std::size_t Size() const { return pattern_.size(); }

 private:
  const Text& text_;
  std::string pattern_;
  std::size_t next_ = 0;
  bool known_ = false;
};

// The first statement whose line begins with prefix.
std::optional<Unit> FindStatement(const Text& text, std::string_view prefix) {
  if (text.Find(prefix) == npos) return std::nullopt;
  UnitWalker walker(text);
  for (Unit unit; walker.Next(unit);) {
    if (unit.kind == Unit::kStatement && text.View().substr(unit.begin).starts_with(prefix)) {
      return unit;
    }
  }
  return std::nullopt;
}

// Puts line in place of the whole statement "*<key>: ...", if there is one.
bool ReplaceStatement(Text& text, std::string_view key, const std::string& line) {
  std::string prefix = "*" + std::string(key) + ":";
  std::optional<Unit> unit = FindStatement(text, prefix);
  if (!unit) return false;
  text.Replace(unit->begin, unit->end, line);
  return true;
}

// A constraint names the choice when "*<keyword> <option>" is followed by a
// blank, a double quote or the end of the line.
bool NamesChoice(std::string_view view, Occurrences& named, const Unit& unit) {
  for (std::size_t p = named.At(unit.begin); p != npos && p + named.Size() <= unit.firstLineEnd;
       p = named.At(p + 1)) {
    std::size_t after = p + named.Size();
    if (after == unit.firstLineEnd || view[after] == ' ' || view[after] == '"') return true;
  }
  return false;
}

}  // namespace

std::optional<Text> QXCFStringCreateWithPPDFile(const char* path) {
  if (!path) return std::nullopt;
  std::unique_ptr<cups_file_t, CupsFileCloser> file(cupsFileOpen(path, "r"));
  if (!file) return std::nullopt;
  try {
    constexpr std::size_t kPiece = 65535;
    std::string bytes;
    for (;;) {
      std::size_t used = bytes.size();
      bytes.resize(used + kPiece);
      ssize_t n = cupsFileRead(file.get(), bytes.data() + used, kPiece);
      bytes.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n <= 0 && used == 0) return std::nullopt;  // empty, or the first read failed
      // A zero byte would cut the text short; such a file is no PPD, and
      // reading stops there (also for an endless source such as /dev/zero).
      if (std::memchr(bytes.data() + used, '\0', bytes.size() - used)) return std::nullopt;
      if (n < static_cast<ssize_t>(kPiece)) break;
    }
    return Text::FromUtf8(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void QXCFStringChangeDefault(Text& text, std::string_view keyword, std::string_view value) {
  std::string key = "Default" + std::string(keyword);
  if (ReplaceStatement(text, key, "*" + key + ": " + std::string(value) + "\n")) return;
  if (keyword.find("QX") != std::string_view::npos) return;
  key = "DefaultQX" + std::string(keyword);
  ReplaceStatement(text, key, "*" + key + ": " + std::string(value) + "\n");
}

void QXCFStringChangeGeneralInformation(Text& text, std::string_view keyword,
                                        std::string_view value) {
  std::string k(keyword);
  if (ReplaceStatement(text, k, "*" + k + ": \"" + std::string(value) + "\"\n")) return;
  if (keyword.find("QX") != std::string_view::npos) return;
  QXCFStringChangeDefault(text, "QX" + k, value);
}

void QXCFStringDeleteKeywordOption(Text& text, std::string_view keyword, std::string_view option) {
  std::string choice = std::string(keyword) + " " + std::string(option);
  std::string main = "*" + choice + "/";
  if (text.Find(main) == npos) return;
  bool constraints = keyword == "PageSize" || keyword == "PageRegion";
  Occurrences translation(text, "." + choice + "/");
  Occurrences constraint(text, "UIConstraints");
  Occurrences named(text, "*" + choice);
  std::string_view view = text.View();

  std::vector<std::pair<std::size_t, std::size_t>> doomed;
  bool mainFound = false;
  UnitWalker walker(text);
  for (Unit unit; walker.Next(unit);) {
    if (unit.kind == Unit::kComment) continue;
    bool drop = false;
    if (!mainFound && view.substr(unit.begin).starts_with(main)) {
      drop = mainFound = true;
    } else if (translation.InFirstLine(unit)) {
      drop = true;
    } else if (constraints && NamesChoice(view, named, unit) && constraint.InFirstLine(unit)) {
      drop = true;
    }
    if (drop) doomed.emplace_back(unit.begin, unit.end);
  }
  if (mainFound) text.Erase(doomed);
}

void QXCFStringDeletePaperSize(Text& text, std::string_view paper) {
  for (std::string_view keyword : {"PageRegion", "PageSize", "PaperDimension", "ImageableArea"}) {
    QXCFStringDeleteKeywordOption(text, keyword, paper);
  }
}

void QXCFStringDeletePaperSizeArray(Text& text, std::span<const std::string_view> papers) {
  for (std::string_view paper : papers) QXCFStringDeletePaperSize(text, paper);
}

void CFStringOutputPPD(const Text& text) {
  if (text.Empty()) return;
  prn::Write(text.View());
  prn::Write("\n");
  prn::Flush();
}

}  // namespace autosetup
