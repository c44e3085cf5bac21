/*
 * Turns scenario text into a Scenario one line at a time. Each line is split into tokens, and its
 * first token picks a directive whose handler fills events, side answers, PJL replies or plain
 * settings. Split sorts key=value options and known bare flags from positional values, and every
 * timed entry reads its trigger through ReadTrigger. The parser keeps the current line number so
 * each fault reads "line N: reason". After the last line, Finish converts status panel texts from
 * UTF-8 into the declared code page, which works wherever the codepage line stands in the file.
 */
#include "tools/printersim/scenario.h"

#include <iconv.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <set>

#include "tools/printersim/text.h"
#include "tools/printersim/wire.h"

namespace printersim {

namespace {

constexpr int kSnmpGet = 6;      // CUPS_SC_CMD_SNMP_GET
constexpr int kSnmpGetNext = 7;  // CUPS_SC_CMD_SNMP_GET_NEXT
constexpr int kGetBidi = 3;      // CUPS_SC_CMD_GET_BIDI

constexpr std::string_view kNoticeHeader = "@PJL INFO QXMAINTENANCE";
constexpr std::string_view kNoticeSwitch = "@PJL SET NOTIFYQXMAINTENANCE=ON";

// A token counts as an option only when the text before its first '=' passes IsOptionKey, so X=1
// stays a positional value with text "X=1".
struct Token {
  std::string text;  // the value: unescaped when quoted
  bool quoted = false;
  std::string key;  // for key=value
  bool option = false;
};

// Option keys are lower-case letters and '-', starting with a letter: "at" and "snmp-delay" pass,
// while "Name", "9x" and an empty key do not.
bool IsOptionKey(std::string_view key) {
  if (key.empty() || key.front() < 'a' || key.front() > 'z') return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// Splits one line into tokens: blanks separate them except inside "...";
// '#' at the start of a token begins a comment.
bool Tokenize(std::string_view line, std::vector<Token>* tokens, std::string* error) {
  // Each pass of the outer loop skips blanks, then scans one token up to the next blank outside
  // quotes.
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    // A '#' ends the line only where a token would start; inside a token it is kept as text.
    if (i >= line.size() || line[i] == '#') return true;
    std::size_t start = i;
    bool inQuote = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      // Inside quotes a backslash skips the next character, so an escaped quote does not end the
      // quoted part.
      if (inQuote && c == '\\') {
        ++i;
      } else if (c == '"') {
        inQuote = !inQuote;
      } else if (!inQuote && (c == ' ' || c == '\t' || c == '\r')) {
        break;
      }
    }
    if (inQuote) {
      *error = "a quoted text is not closed";
      return false;
    }
    std::string_view raw = line.substr(start, i - start);
    Token token;
    std::string_view value = raw;
    std::size_t eq = raw.find('=');
    // A token that begins with a quote is never an option, even with '=' inside it.
    if (raw.front() != '"' && eq != std::string_view::npos && IsOptionKey(raw.substr(0, eq))) {
      token.option = true;
      token.key = raw.substr(0, eq);
      value = raw.substr(eq + 1);
    }
    // Only the value part is unquoted, so key="a b" gives key "key" and text "a b". Text after the
    // closing quote fails, e.g. "ab"cd is scanned as one token but does not end with a quote.
    if (!value.empty() && value.front() == '"') {
      if (value.size() < 2 || value.back() != '"') {
        *error = "text after a quoted text: " + std::string(raw);
        return false;
      }
      // A token like "a"b"" passes the scan and the outer-quote check, but its inner a"b" holds a
      // bare quote and is refused by the loop below.
      std::string inner(value.substr(1, value.size() - 2));
      // A quote inside must have been escaped.
      for (std::size_t k = 0; k < inner.size(); ++k) {
        if (inner[k] == '\\') {
          ++k;
        } else if (inner[k] == '"') {
          *error = "text after a quoted text: " + std::string(raw);
          return false;
        }
      }
      if (!Unescape(inner, &token.text, error)) return false;
      token.quoted = true;
    } else {
      token.text = value;
    }
    tokens->push_back(std::move(token));
  }
}

// Odd length or any non-hex character fails. Each pair is checked before stoi, so stoi never meets
// a bad digit. For example, "0A1b" gives the two bytes 0x0A and 0x1B, and an empty text gives no
// bytes.
bool HexBytes(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    std::string pair(hex.substr(i, 2));
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    *out += static_cast<char>(std::stoi(pair, nullptr, 16));
  }
  return true;
}

// Takes a name from the table, with or without the SIG prefix, or a number from 1 to 64, and gives
// -1 for anything else. Names are case-sensitive: "TERM" passes and "term" fails.
int SignalFromName(std::string_view name) {
  static constexpr std::array<std::pair<const char*, int>, 10> kSignals = {{
      {"TERM", SIGTERM},
      {"INT", SIGINT},
      {"KILL", SIGKILL},
      {"HUP", SIGHUP},
      {"QUIT", SIGQUIT},
      {"USR1", SIGUSR1},
      {"USR2", SIGUSR2},
      {"ALRM", SIGALRM},
      {"STOP", SIGSTOP},
      {"CONT", SIGCONT},
  }};
  if (name.substr(0, 3) == "SIG") name.remove_prefix(3);
  for (const auto& [n, s] : kSignals)
    if (name == n) return s;
  std::int64_t number = 0;
  if (ParseInt(name, &number) && number > 0 && number < 65) return static_cast<int>(number);
  return -1;
}

// Line must be called once for each line in order, and Finish once at the end. tokens_ and line_
// hold only the line being read.
class Parser {
 public:
  Parser(Scenario* scenario, std::string* error) : s_(scenario), error_(error) {}

  // Blank and comment-only lines are accepted. The first token must be a bare word, because an
  // option or a quoted text there cannot name a directive.
  bool Line(int number, std::string_view text) {
    line_ = number;
    tokens_.clear();
    if (!Tokenize(text, &tokens_, error_)) return Fail(*error_);
    if (tokens_.empty()) return true;
    if (tokens_[0].option || tokens_[0].quoted) return Fail("a line starts with a directive name");
    std::string directive = tokens_[0].text;
    // With the name removed, each handler sees only its own arguments in tokens_.
    tokens_.erase(tokens_.begin());
    if (directive == "env") return Env();
    if (directive == "codepage") return Codepage();
    if (directive == "status") return Status();
    if (directive == "status-oids") return StatusOids();
    if (directive == "ustatus-initial") return Flag(&s_->ustatusInitial);
    if (directive == "inquire") return Inquire();
    if (directive == "reply") return Reply();
    if (directive == "pjl-delay") return Delay(&s_->pjlDelayMs);
    if (directive == "snmp-delay") return Delay(&s_->snmpDelayMs);
    if (directive == "snmp-unknown") return SnmpUnknown();
    // Related directives share a handler, which is told which variant it has.
    if (directive == "message" || directive == "notice") return Message(directive == "notice");
    if (directive == "raw" || directive == "sc-raw") return Raw(directive == "sc-raw");
    if (directive == "stall") return Stall();
    if (directive == "signal") return Signal();
    if (directive == "bidi" || directive == "sc" || directive == "snmp") return Answer(directive);
    return Fail("unknown directive \"" + directive + "\"");
  }

  // Checks that need the whole file: the code page of the panel texts.
  bool Finish() {
    // Texts written in UTF-8 need no conversion.
    if (s_->codepage == "UTF-8") return true;
    iconv_t cd = iconv_open(s_->codepage.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // The fault is reported at the codepage line rather than at the last line read.
      line_ = codepageLine_;
      return Fail("unknown code page \"" + s_->codepage + "\"");
    }
    for (Event& e : s_->events) {
      if (e.kind != Event::Kind::kStatus || e.display.empty()) continue;
      // The buffer gets four bytes per input byte plus 16 as room for the converted text.
      std::string out(e.display.size() * 4 + 16, '\0');
      char* in = e.display.data();
      std::size_t inLeft = e.display.size();
      char* o = out.data();
      std::size_t outLeft = out.size();
      // Resets the converter's shift state so that one text starts clean after the previous one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // The second call writes any closing shift sequence of a stateful code page. A failure in
      // either call means the text cannot be written in that page.
      if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1) ||
          iconv(cd, nullptr, nullptr, &o, &outLeft) == static_cast<std::size_t>(-1)) {
        iconv_close(cd);
        line_ = e.line;
        return Fail("the panel text cannot be written in " + s_->codepage);
      }
      // Keeps only the bytes iconv actually wrote.
      out.resize(out.size() - outLeft);
      e.display = out;
    }
    iconv_close(cd);
    return true;
  }

 private:
  bool Fail(const std::string& reason) {
    *error_ = "line " + std::to_string(line_) + ": " + reason;
    return false;
  }

  // Takes the options and flags that `allowed` and `flags` name out of the
  // tokens; the rest are the positional values.
  bool Split(const std::set<std::string>& allowed, const std::set<std::string>& flags,
             std::map<std::string, Token>* options, std::vector<Token>* values) {
    for (Token& t : tokens_) {
      if (t.option) {
        if (!allowed.count(t.key)) return Fail("unknown option \"" + t.key + "\"");
        if (options->count(t.key)) return Fail("option \"" + t.key + "\" given twice");
        (*options)[t.key] = t;
      } else if (!t.quoted && flags.count(t.text)) {
        (*options)[t.text] = t;
      } else {
        values->push_back(t);
      }
    }
    return true;
  }

  // Refuses negatives and anything ParseInt refuses, including more than 18 digits.
  bool Milliseconds(const Token& t, std::int64_t* ms) {
    if (!ParseInt(t.text, ms) || *ms < 0) return Fail("not a time in milliseconds: " + t.text);
    return true;
  }

  bool Count(const Token& t, std::int64_t* n) {
    if (!ParseInt(t.text, n) || *n < 0) return Fail("not a count: " + t.text);
    return true;
  }

  // at=, delay=, bytes=, after=, every; `fallback` is the trigger when the
  // entry names none.
  bool ReadTrigger(const std::map<std::string, Token>& o, const Trigger& fallback, Trigger* t) {
    bool hasBytes = o.count("bytes"), hasAfter = o.count("after"), hasAt = o.count("at");
    if (hasBytes && hasAfter) return Fail("bytes= and after= together");
    if (hasAt && (hasBytes || hasAfter || o.count("delay")))
      return Fail("at= counts from the start; use delay= after bytes= or after=");
    *t = hasAt ? Trigger{} : fallback;
    if (hasBytes) {
      std::int64_t n = 0;
      if (!Count(o.at("bytes"), &n)) return false;
      t->kind = Trigger::Kind::kBytes;
      t->bytes = static_cast<std::uint64_t>(n);
      // A byte count is reached once, so it never repeats.
      t->every = false;
    }
    if (hasAfter) {
      t->kind = Trigger::Kind::kPjl;
      t->pjl = NormalizePjl(o.at("after").text);
      if (t->pjl.empty()) return Fail("after= needs the beginning of a PJL line");
      t->every = o.count("every") > 0;
    } else if (o.count("every") && t->kind != Trigger::Kind::kPjl) {
      return Fail("every needs after=");
    }
    if (hasAt && !Milliseconds(o.at("at"), &t->delayMs)) return false;
    if (o.count("delay") && !Milliseconds(o.at("delay"), &t->delayMs)) return false;
    return true;
  }

  // A value: "quoted" with escapes, hex:0A0B, or a bare word as written.
  bool Bytes(const Token& t, std::string* out) {
    if (!t.quoted && t.text.rfind("hex:", 0) == 0) {
      if (!HexBytes(std::string_view(t.text).substr(4), out))
        return Fail("hex: needs pairs of hexadecimal digits");
      return true;
    }
    *out = t.text;
    return true;
  }

  // Splits at the first '=', so A=B=C sets A to "B=C" and A= gives an empty value. A name starting
  // with a lower-case letter would have become an option token.
  bool Env() {
    if (tokens_.size() != 1 || tokens_[0].text.find('=') == std::string::npos ||
        tokens_[0].text.front() == '=')
      return Fail("env needs NAME=VALUE");
    const std::string& t = tokens_[0].text;
    s_->env.emplace_back(t.substr(0, t.find('=')), t.substr(t.find('=') + 1));
    return true;
  }

  // Only the name and its line are kept here; the name is checked in Finish.
  bool Codepage() {
    if (tokens_.size() != 1) return Fail("codepage needs one name");
    s_->codepage = tokens_[0].text;
    codepageLine_ = line_;
    return true;
  }

  bool Flag(bool* flag) {
    if (!tokens_.empty()) return Fail("this directive takes nothing");
    *flag = true;
    return true;
  }

  bool Delay(std::int64_t* ms) {
    if (tokens_.size() != 1) return Fail("needs one time in milliseconds");
    return Milliseconds(tokens_[0], ms);
  }

  bool Status() {
    std::map<std::string, Token> o;
    std::vector<Token> v;
    if (!Split({"at", "delay", "bytes", "after", "online"}, {"every"}, &o, &v)) return false;
    Event e;
    e.kind = Event::Kind::kStatus;
    e.line = line_;
    if (!ReadTrigger(o, Trigger{}, &e.when)) return false;
    // Trigger options come out in Split, so what remains is the code and an optional text.
    if (v.empty() || v.size() > 2) return Fail("status needs CODE [TEXT]");
    std::int64_t number = 0;
    std::string digits = v[0].text;
    // Digits of any length: a printer may send a number too long for 64 bits.
    if (digits.empty() ||
        (!ParseInt(digits, &number) && digits.find_first_not_of("0123456789") != std::string::npos))
      return Fail("not a status code: " + digits);
    // The code is kept as text exactly as written.
    e.code = digits;
    if (v.size() == 2 && !Bytes(v[1], &e.display)) return false;
    // By default, codes starting with "10" are online: 10001 is online, 40000 is offline. online=
    // overrides this.
    e.online = e.code.rfind("10", 0) == 0;
    if (o.count("online")) {
      // online= is compared after NormalizePjl, so "true" also counts as TRUE.
      std::string on = NormalizePjl(o["online"].text);
      if (on != "TRUE" && on != "FALSE") return Fail("online= is TRUE or FALSE");
      e.online = on == "TRUE";
    }
    s_->events.push_back(e);
    return true;
  }

  bool StatusOids() {
    if (tokens_.size() != 2) return Fail("status-oids needs CODE_OID TEXT_OID");
    // Both identifiers are stored in NormalizeOid form, without a leading dot or trailing NULs.
    s_->statusOid = NormalizeOid(tokens_[0].text);
    s_->displayOid = NormalizeOid(tokens_[1].text);
    return true;
  }

  bool Inquire() {
    if (tokens_.size() != 2) return Fail("inquire needs NAME VALUE");
    std::string value;
    if (!Bytes(tokens_[1], &value)) return false;
    // Names are normalized; a later line for the same name replaces the earlier answer.
    s_->inquire[NormalizePjl(tokens_[0].text)] = value;
    return true;
  }

  bool Reply() {
    std::map<std::string, Token> o;
    std::vector<Token> v;
    if (!Split({"delay", "count"}, {"noecho"}, &o, &v)) return false;
    // The first value is the PJL line to match, and any further values are the reply lines.
    if (v.empty()) return Fail("reply needs the PJL line it answers");
    PjlReply r;
    r.line = line_;
    r.pattern = NormalizePjl(v[0].text);
    r.echo = !o.count("noecho");
    if (o.count("delay") && !Milliseconds(o["delay"], &r.delayMs)) return false;
    std::int64_t count = -1;
    if (o.count("count") && !Count(o["count"], &count)) return false;
    // Without count=, it stays -1.
    r.count = static_cast<int>(count);
    // Only a single bare none means no answer. A quoted "none", or none among other lines, is sent
    // as text. A reply with only the pattern has no lines but is not none.
    if (v.size() == 2 && !v[1].quoted && v[1].text == "none") {
      r.none = true;
    } else {
      for (std::size_t i = 1; i < v.size(); ++i) {
        std::string line;
        if (!Bytes(v[i], &line)) return false;
        r.lines.push_back(line);
      }
    }
    s_->replies.push_back(r);
    return true;
  }

  // none means unknown OIDs get no answer; otherwise the named status is used for them.
  bool SnmpUnknown() {
    if (tokens_.size() != 1) return Fail("snmp-unknown needs a status or none");
    if (!tokens_[0].quoted && tokens_[0].text == "none") {
      s_->snmpUnknownAnswered = false;
      return true;
    }
    int status = SideStatusFromName(tokens_[0].text);
    if (status < 0) return Fail("unknown side-channel status \"" + tokens_[0].text + "\"");
    s_->snmpUnknownAnswered = true;
    s_->snmpUnknownStatus = status;
    return true;
  }

  bool Message(bool notice) {
    std::map<std::string, Token> o;
    std::vector<Token> v;
    if (!Split({"at", "delay", "bytes", "after"}, {"every"}, &o, &v)) return false;
    Event e;
    e.kind = notice ? Event::Kind::kNotice : Event::Kind::kMessage;
    e.line = line_;
    Trigger fallback;
    // A notice fires by default on every PJL line that starts with kNoticeSwitch, and its bytes
    // begin with the kNoticeHeader line.
    if (notice) {
      fallback.kind = Trigger::Kind::kPjl;
      fallback.pjl = kNoticeSwitch;
      fallback.every = true;
    }
    if (!ReadTrigger(o, fallback, &e.when)) return false;
    if (v.empty()) return Fail("needs at least one line");
    if (notice) e.bytes = std::string(kNoticeHeader) + "\r\n";
    // Each value becomes a CRLF-ended line and a form feed closes the whole, e.g. message "A" "B"
    // gives A\r\nB\r\n\f.
    for (const Token& t : v) {
      std::string line;
      if (!Bytes(t, &line)) return false;
      e.bytes += line + "\r\n";
    }
    e.bytes += '\f';
    s_->events.push_back(e);
    return true;
  }

  bool Raw(bool side) {
    std::map<std::string, Token> o;
    std::vector<Token> v;
    if (!Split({"at", "delay", "bytes", "after"}, {"every"}, &o, &v)) return false;
    Event e;
    e.kind = side ? Event::Kind::kSideRaw : Event::Kind::kRaw;
    e.line = line_;
    if (!ReadTrigger(o, Trigger{}, &e.when)) return false;
    // Unlike message, one value is sent exactly as given, with no line ends added.
    if (v.size() != 1) return Fail("needs one value");
    if (!Bytes(v[0], &e.bytes)) return false;
    s_->events.push_back(e);
    return true;
  }

  bool Stall() {
    std::map<std::string, Token> o;
    std::vector<Token> v;
    if (!Split({"at", "delay", "bytes", "after", "for"}, {"every"}, &o, &v)) return false;
    if (!v.empty()) return Fail("stall takes options only");
    Event e;
    e.kind = Event::Kind::kStall;
    e.line = line_;
    if (!ReadTrigger(o, Trigger{}, &e.when)) return false;
    // Without for=, forMs keeps -1, which stands for a stall that does not end.
    if (o.count("for") && !Milliseconds(o["for"], &e.forMs)) return false;
    s_->events.push_back(e);
    return true;
  }

  bool Signal() {
    std::map<std::string, Token> o;
    std::vector<Token> v;
    if (!Split({"at", "delay", "bytes", "after"}, {"every", "resume"}, &o, &v)) return false;
    Event e;
    e.kind = Event::Kind::kSignal;
    e.line = line_;
    if (!ReadTrigger(o, Trigger{}, &e.when)) return false;
    if (v.size() != 1) return Fail("signal needs a signal name");
    e.signal = SignalFromName(v[0].text);
    if (e.signal < 0) return Fail("unknown signal \"" + v[0].text + "\"");
    // resume is a flag: a bare word and not key=value.
    e.resume = o.count("resume") > 0;
    s_->events.push_back(e);
    return true;
  }

  bool Answer(const std::string& directive) {
    std::map<std::string, Token> o;
    std::vector<Token> v;
    std::set<std::string> allowed = {"delay", "count", "from", "until", "status"};
    if (directive == "snmp") allowed.insert("as");
    if (!Split(allowed, {"join"}, &o, &v)) return false;
    SideAnswer a;
    a.line = line_;
    // bidi takes no command or OID, only an optional value.
    if (directive == "bidi") {
      a.command = kGetBidi;
    } else {
      if (v.empty())
        return Fail(directive + " needs " + (directive == "sc" ? "a command" : "an OID"));
      if (directive == "sc") {
        a.command = SideCommandFromName(v[0].text);
        if (a.command < 0) return Fail("unknown side-channel command \"" + v[0].text + "\"");
        // SNMP requests are answered only through snmp entries, so each SNMP answer has an OID.
        if (a.command == kSnmpGet || a.command == kSnmpGetNext)
          return Fail("SNMP answers are given with snmp");
      } else {
        a.command = kSnmpGet;
        a.oid = NormalizeOid(v[0].text);
        if (a.oid.empty()) return Fail("empty OID");
      }
      v.erase(v.begin());
    }
    // After the command or OID is removed, at most one value may remain; none leaves the value
    // empty.
    if (v.size() > 1) return Fail("more than one value (quote a text with blanks)");
    if (o.count("status")) {
      a.status = SideStatusFromName(o["status"].text);
      if (a.status < 0) return Fail("unknown side-channel status \"" + o["status"].text + "\"");
    }
    if (o.count("as")) {
      a.hasAs = true;
      a.as = o["as"].text;
    }
    if (o.count("delay") && !Milliseconds(o["delay"], &a.delayMs)) return false;
    if (o.count("from") && !Milliseconds(o["from"], &a.fromMs)) return false;
    if (o.count("until") && !Milliseconds(o["until"], &a.untilMs)) return false;
    std::int64_t count = -1;
    if (o.count("count") && !Count(o["count"], &count)) return false;
    a.count = static_cast<int>(count);
    a.join = o.count("join") > 0;
    if (!v.empty()) {
      const Token& t = v[0];
      std::int64_t byte = 0;
      if (!t.quoted && t.text == "none") {
        a.none = true;
      } else if (directive == "bidi" && !t.quoted && ParseInt(t.text, &byte)) {
        if (byte < 0 || byte > 255) return Fail("a bidi byte is 0 to 255");
        a.value = std::string(1, static_cast<char>(byte));
      } else if (!Bytes(t, &a.value)) {
        return false;
      }
    }
    // For SNMP the size adds the as= text, or the OID plus one, and then one more; other commands
    // add nothing. For example, OID 1.3.6 with a 10-byte value counts 10 + 5 + 1 + 1 = 17.
    std::size_t name = a.command == kSnmpGet ? (a.hasAs ? a.as.size() : a.oid.size() + 1) + 1 : 0;
    if (a.value.size() + name > kSideMaxData)
      return Fail("the value does not fit in one side-channel message");
    s_->answers.push_back(a);
    return true;
  }

  Scenario* s_;
  std::string* error_;
  int line_ = 0;
  int codepageLine_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

// Resets the scenario, then feeds lines numbered from 1. The first fault stops parsing and leaves
// the entries read so far.
bool ParseScenario(std::string_view text, Scenario* scenario, std::string* error) {
  *scenario = Scenario{};
  Parser parser(scenario, error);
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final newline adds no empty line. A '\r' before '\n' stays in the line, and Tokenize skips
    // it as a blank.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!parser.Line(++number, line)) return false;
  }
  return parser.Finish();
}

}  // namespace printersim
