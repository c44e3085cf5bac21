#include "autosetup/ppdtext.h"

#include <cups/file.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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

// The choice that a statement line "*<keyword> <choice>/<text>: ..." or
// "*<keyword> <choice>: ..." offers; empty for any other line.
std::string_view ChoiceOf(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size() + 2 || line.substr(1, keyword.size()) != keyword ||
      line[keyword.size() + 1] != ' ') {
    return {};
  }
  std::string_view rest = line.substr(keyword.size() + 2);
  std::size_t end = rest.find_first_of("/:");
  if (end == std::string_view::npos) return {};
  std::string_view name = rest.substr(0, end);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name.find_first_of(" \t") != std::string_view::npos) return {};
  return name;
}

// A statement "*Default<option>: <value>" and where it lies.
struct DefaultStatement {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string value;
};

// What the text holds for one option: its choices and its default statements.
struct OptionStatements {
  std::string firstChoice;  // the first in text order
  std::unordered_set<std::string> choices;
  std::vector<DefaultStatement> defaults;

  bool Offers(const std::string& choice) const { return choices.contains(choice); }
};

// The choices and default statements of each option, in one walk over the text.
std::vector<OptionStatements> ScanOptions(const Text& text,
                                          std::span<const std::string_view> options) {
  std::vector<OptionStatements> found(options.size());
  std::vector<std::string> defaultPrefixes;
  for (std::string_view option : options)
    defaultPrefixes.push_back("*Default" + std::string(option) + ":");
  std::string_view view = text.View();
  UnitWalker walker(text);
  for (Unit unit; walker.Next(unit);) {
    if (unit.kind != Unit::kStatement) continue;
    std::string_view line = view.substr(unit.begin, unit.firstLineEnd - unit.begin);
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (line.starts_with(defaultPrefixes[i])) {
        std::string_view value = line.substr(defaultPrefixes[i].size());
        std::size_t from = value.find_first_not_of(" \t");
        value = from == std::string_view::npos ? std::string_view() : value.substr(from);
        value = value.substr(0, value.find_first_of(" \t"));
        found[i].defaults.push_back({unit.begin, unit.end, std::string(value)});
      } else if (std::string_view choice = ChoiceOf(line, options[i]); !choice.empty()) {
        if (found[i].choices.empty()) found[i].firstChoice = choice;
        found[i].choices.emplace(choice);
      }
    }
  }
  return found;
}

// Whether a default may be set to a choice the option does not offer.
enum class ChoiceRule {
  kIfOffered,  // only when the text holds no choice of the option at all
  kRequired,   // never
};

// Sets the first "*Default<option>:" statement to value, as the choice rule
// allows. False when there is no such statement.
bool ChangeDefaultStatement(Text& text, std::string_view option, std::string_view value,
                            ChoiceRule rule) {
  std::string prefix = "*Default" + std::string(option) + ":";
  std::optional<Unit> unit = FindStatement(text, prefix);
  if (!unit) return false;
  const std::string_view options[] = {option};
  OptionStatements found = ScanOptions(text, options).front();
  if (!found.Offers(std::string(value)) &&
      (rule == ChoiceRule::kRequired || !found.choices.empty())) {
    return true;
  }
  text.Replace(unit->begin, unit->end, prefix + " " + std::string(value) + "\n");
  return true;
}

void ChangeDefault(Text& text, std::string_view keyword, std::string_view value, ChoiceRule rule) {
  if (ChangeDefaultStatement(text, keyword, value, rule)) return;
  if (keyword.find("QX") != std::string_view::npos) return;
  ChangeDefaultStatement(text, "QX" + std::string(keyword), value, rule);
}

constexpr std::array<std::string_view, 4> kPaperKeywords = {"PageRegion", "PageSize",
                                                            "PaperDimension", "ImageableArea"};

// Moves every default of a paper keyword that names a choice deleted under
// that keyword, and no longer offered, to A4, else Letter, else the first
// choice left.
void MoveDeletedDefaults(
    Text& text, const std::array<std::vector<std::string>, kPaperKeywords.size()>& deleted) {
  if (std::all_of(deleted.begin(), deleted.end(), [](const auto& d) { return d.empty(); })) return;
  std::vector<OptionStatements> found = ScanOptions(text, kPaperKeywords);
  std::vector<Text::Replacement> edits;
  for (std::size_t k = 0; k < kPaperKeywords.size(); ++k) {
    const OptionStatements& option = found[k];
    for (const DefaultStatement& statement : option.defaults) {
      if (std::find(deleted[k].begin(), deleted[k].end(), statement.value) == deleted[k].end() ||
          option.Offers(statement.value) || option.choices.empty()) {
        continue;
      }
      std::string to = option.Offers("A4")       ? "A4"
                       : option.Offers("Letter") ? "Letter"
                                                 : option.firstChoice;
      edits.push_back({statement.begin, statement.end,
                       "*Default" + std::string(kPaperKeywords[k]) + ": " + to + "\n"});
    }
  }
  std::sort(edits.begin(), edits.end(), [](const Text::Replacement& a, const Text::Replacement& b) {
    return a.begin < b.begin;
  });
  text.Replace(edits);
}

// Writes every byte to fd: 0, or the error number of the write that failed.
int WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a non-blocking descriptor: wait for room
        pollfd ready = {fd, POLLOUT, 0};
        ::poll(&ready, 1, -1);
        continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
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
  ChangeDefault(text, keyword, value, ChoiceRule::kIfOffered);
}

void QXCFStringChangeDefaultToChoice(Text& text, std::string_view keyword, std::string_view value) {
  ChangeDefault(text, keyword, value, ChoiceRule::kRequired);
}

void QXCFStringChangeGeneralInformation(Text& text, std::string_view keyword,
                                        std::string_view value) {
  std::string k(keyword);
  if (ReplaceStatement(text, k, "*" + k + ": \"" + std::string(value) + "\"\n")) return;
  if (keyword.find("QX") != std::string_view::npos) return;
  QXCFStringChangeDefault(text, "QX" + k, value);
}

bool QXCFStringDeleteKeywordOption(Text& text, std::string_view keyword, std::string_view option) {
  std::string choice = std::string(keyword) + " " + std::string(option);
  std::string main = "*" + choice + "/";
  if (text.Find(main) == npos) return false;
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
  return mainFound;
}

void QXCFStringDeletePaperSize(Text& text, std::string_view paper) {
  QXCFStringDeletePaperSizeArray(text, std::span<const std::string_view>(&paper, 1));
}

void QXCFStringDeletePaperSizeArray(Text& text, std::span<const std::string_view> papers) {
  std::array<std::vector<std::string>, kPaperKeywords.size()> deleted;
  for (std::string_view paper : papers) {
    for (std::size_t k = 0; k < kPaperKeywords.size(); ++k) {
      if (QXCFStringDeleteKeywordOption(text, kPaperKeywords[k], paper)) {
        deleted[k].emplace_back(paper);
      }
    }
  }
  MoveDeletedDefaults(text, deleted);
}

int CFStringOutputPPD(const Text& text) {
  if (text.Empty()) return 0;
  std::string_view view = text.View();
  if (int error = WriteAll(STDOUT_FILENO, view.data(), view.size())) return error;
  return WriteAll(STDOUT_FILENO, "\n", 1);
}

}  // namespace autosetup
