// The colour calibration of the command filter's supply report, run through
// the printer simulator: the readings over PJL and over an SNMP walk, the
// calibration plist (read back with Python's plistlib), the dither caches of
// every model type, and the queue's folders when names, links, owners or
// writes go wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/program.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kTree = ".1.3.6.1.4.1.7461.2.4.3.99.3.2";
const char* const kInquiries[8] = {"FCYANLUT",  "FMAGENTALUT",  "FYELLOWLUT",  "FBLACKLUT",
                                   "SFCYANLUT", "SFMAGENTALUT", "SFYELLOWLUT", "SFBLACKLUT"};
const std::string kIcon = "/Library/Printers/Tarsel/Icons/Color.icns";
const std::string kQueue = "Color_Queue";

// The 11 readings of series entry k (0..7: "600" cyan..black, "capt"
// cyan..black) of a run, as bytes.
std::string Readings(int k, int seed) {
  std::string r;
  for (int i = 0; i < 11; ++i) r.push_back(static_cast<char>((seed + 23 * i + 5 * k) & 0xFF));
  return r;
}

// The same as the printer sends them: 22 hexadecimal digits.
std::string HexText(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

std::vector<std::string> HexValues(int seed) {
  std::vector<std::string> values;
  for (int k = 0; k < 8; ++k) values.push_back(HexText(Readings(k, seed)));
  return values;
}

// A system root with the vendor's printers LUT folder.
struct Site {
  std::string root;
  std::string ppd;
  std::string printersLUT;
  std::string caches;  // <root>/Library/Caches
  std::string CacheLUT(const std::string& queue = kQueue) const {
    return caches + "/Tarsel/" + queue + "/LUT";
  }
};

void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A threshold matrix of 8 x n2 thresholds; n2 tells the matrices apart in
// the caches built from them (10 + 256 x n2 bytes).
void WriteMatrix(const std::string& path, int n2) {
  char header[9];
  std::snprintf(header, sizeof header, "0008%04d", n2);
  std::string bytes(header, 8);
  for (int i = 0; i < 8 * n2; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  WriteBytes(path, bytes);
}

// The PPD of a colour model with an icon path, and the printers LUT folder
// holding the type's marker (unless `marker` is empty) and the sources of
// type 4, each of its own size.
Site MakeSite(int model = 4, const std::string& icon = kIcon,
              const std::string& marker = "calib09.plist", bool sources = true) {
  Site s;
  s.root = TempDir();
  s.caches = s.root + "/Library/Caches";
  s.printersLUT = s.root + "/Library/Printers/Tarsel/LUT";
  fs::create_directories(s.caches);
  fs::create_directories(s.printersLUT);
  std::string ppd = ReadFile(FixturePath("autocalibration/color.ppd"));
  ppd.replace(ppd.find("cupsModelNumber: 4"), 18, "cupsModelNumber: " + std::to_string(model));
  ppd.replace(ppd.find(kIcon), kIcon.size(), icon);
  s.ppd = s.root + "/color.ppd";
  WriteBytes(s.ppd, ppd);
  if (!marker.empty()) WriteBytes(s.printersLUT + "/" + marker, "");
  if (sources) {
    int n2 = 1;
    for (const char* series : {"0600-", "capt-"}) {
      for (const char* c : {"c", "m", "y", "k"})
        WriteMatrix(s.printersLUT + "/" + series + c + "09.bin", n2++);
    }
    WriteMatrix(s.printersLUT + "/0600-k09b.bin", n2++);
  }
  return s;
}

// The scenario of a printer that answers the eight inquiries with these
// values (scenario words: quoted text or hex:), on a USB queue: PJL mode.
std::string PjlPrinter(const std::vector<std::string>& values, const std::string& extra = "") {
  std::string scn = "bidi 1\nustatus-initial\n";
  for (int k = 0; k < 8; ++k)
    scn += "inquire " + std::string(kInquiries[k]) + " " + values[k] + "\n";
  return scn + extra;
}

// A network printer whose backend walks these objects: SNMP mode.
std::string SnmpPrinter(const std::vector<std::string>& values, const std::string& extra = "") {
  std::string scn = "bidi 1\n";
  for (int k = 0; k < 8; ++k) {
    if (!values[k].empty())
      scn += "snmp " + kTree + "." + std::to_string(k + 1) + " " + values[k] + "\n";
  }
  return scn + extra;
}

struct Job {
  Job(const Site* s, std::string scn, bool overPjl = false, std::string q = kQueue,
      std::string sh = "")
      : site(s),
        scenario(std::move(scn)),
        pjl(overPjl),
        queue(std::move(q)),
        shell(std::move(sh)) {}
  const Site* site;
  std::string scenario;
  bool pjl;           // a USB queue (PJL mode), else a network queue (SNMP mode)
  std::string queue;  // PRINTER
  std::string shell;  // run the filter under "bash -c" with this set-up first
};

// The command filter's run of "ReportLevels" through the simulator.
RunOptions Prepare(const Job& job) {
  const std::string dir = TempDir();
  RunOptions run;
  run.program = BinPath("printersim");
  run.args = {"--log",
              dir + "/printer.log",
              "--input",
              TempFile("ReportLevels\n", ".cmd"),
              "--timeout",
              "60",
              TempFile(job.scenario, ".scn"),
              "--"};
  if (!job.shell.empty()) {
    run.args.insert(run.args.end(), {"/bin/bash", "-c", job.shell + "; exec \"$0\" \"$@\""});
  }
  run.args.push_back(BinPath("commandtovesk"));
  for (const std::string& arg : FilterArgs()) run.args.push_back(arg);
  run.env = {{"PPD", job.site->ppd},
             {"PRINTER", job.queue},
             {"DEVICE_URI", job.pjl ? "usb://Tarsel/Color?serial=1" : "socket://192.0.2.7:9100"},
             {"SOFTWARE", "CUPS/2.4"},
             {"TARSEL_ROOT", job.site->root}};
  run.channels = false;
  run.timeoutSeconds = 90;
  return run;
}

// Runs the jobs side by side (each PJL run waits out its printer's pauses).
std::vector<RunResult> RunAll(const std::vector<Job>& jobs) {
  std::vector<RunOptions> runs;
  for (const Job& job : jobs) runs.push_back(Prepare(job));
  std::vector<std::future<RunResult>> futures;
  for (const RunOptions& run : runs)
    futures.push_back(std::async(std::launch::async, RunProgram, run));
  std::vector<RunResult> results;
  for (auto& f : futures) results.push_back(f.get());
  return results;
}

RunResult RunOne(const Job& job) {
  return RunAll({job})[0];
}

// Every entry below `root`: its kind, mode, owner, inode, size and change
// time, links not followed.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::ostringstream text;
    text << std::oct << st.st_mode << std::dec << " uid " << st.st_uid << " ino " << st.st_ino
         << " size " << st.st_size << " mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    entries[e.path().string().substr(root.size())] = text.str();
  }
  return entries;
}

std::string Show(const std::map<std::string, std::string>& entries) {
  std::string text;
  for (const auto& [path, what] : entries) text += path + " " + what + "\n";
  return text;
}

// The calibration plist as Python's plistlib reads it: the root keys, then
// "series.colour=hex" of each data item.
std::string PlistDump(const std::string& path) {
  RunOptions run;
  run.program = "/usr/bin/python3";
  run.args = {"-c",
              "import plistlib,sys\n"
              "d=plistlib.load(open(sys.argv[1],'rb'))\n"
              "print('keys=' + ','.join(sorted(d)))\n"
              "for s in ('600','capt'):\n"
              "  for c in ('cyan','magenta','yellow','black'):\n"
              "    print(s + '.' + c + '=' + d['data'][s][c].hex())\n",
              path};
  RunResult r = RunProgram(run);
  return r.exitStatus == 0 ? r.out : "plistlib failed: " + r.err;
}

// What PlistDump shows for these readings (k 0..7) and root keys.
std::string ExpectedDump(const std::vector<std::string>& readings,
                         const std::string& keys = "data") {
  static const char* kColours[4] = {"cyan", "magenta", "yellow", "black"};
  std::string text = "keys=" + keys + "\n";
  for (int k = 0; k < 8; ++k) {
    text += std::string(k < 4 ? "600" : "capt") + "." + kColours[k % 4] + "=";
    for (unsigned char b : readings[k]) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "%02x00", b);
      text += hex;
    }
    text += "\n";
  }
  return text;
}

std::vector<std::string> ReadingBytes(int seed) {
  std::vector<std::string> r;
  for (int k = 0; k < 8; ++k) r.push_back(Readings(k, seed));
  return r;
}

// The cache files type 4 builds from the sources MakeSite installs.
std::set<std::string> Type4Files() {
  std::set<std::string> names = {"calib09.plist"};
  for (const char* c : {"c", "m", "y", "k"}) {
    for (const char* series : {"0600-", "capt-"}) {
      names.insert(series + std::string(c) + "_cache09.bin");
      names.insert(series + std::string(c) + "-TS_cache09.bin");
    }
    names.insert("0600-" + std::string(c) + "_cache09b.bin");
    names.insert("0600-" + std::string(c) + "-TS_cache09b.bin");
  }
  return names;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

TEST(AutoCalibration, PjlReplies) {
  // Each inquiry is echoed and answered on the next line; values may be
  // quoted and followed by form feeds, and 11 characters are the readings
  // themselves. A series counts only when all four colours got a value.
  const std::vector<std::string> hex = HexValues(7);
  std::vector<std::string> decorated = hex;
  decorated[0] = "\"\\\"" + hex[0] + "\\\"\\f\"";  // "..." and a form feed on its line
  decorated[3] = "\"" + hex[3] + "\\f\"";
  decorated[6] = "Tarsel-Cal1";
  std::vector<std::string> readings = ReadingBytes(7);
  readings[6] = "Tarsel-Cal1";
  const std::string reply = "reply \"@PJL INQUIRE ";
  const std::string malformed = hex[1].substr(0, 21) + "G";
  const std::string negative = "-1" + hex[2].substr(2);

  struct Case {
    const char* what;
    std::string scenario;
    bool calibrated;
  } cases[] = {
      {"every echo and value line", PjlPrinter(decorated), true},
      {"no echo of the capt black inquiry",
       PjlPrinter(hex, reply + "SFBLACKLUT\" noecho " + hex[7] + "\n"), false},
      {"the reply ends right after the capt black echo", PjlPrinter(hex, reply + "SFBLACKLUT\"\n"),
       false},
      {"a cyan echo without its value line", PjlPrinter(hex, reply + "FCYANLUT\"\n"), false},
      {"the reply comes in two reads",
       PjlPrinter(hex, reply + "SFMAGENTALUT\" delay=3000 " + hex[5] + "\n"), false},
      {"a malformed value", PjlPrinter(hex, reply + "FMAGENTALUT\" " + malformed + "\n"), false},
      {"a negative pair", PjlPrinter(hex, reply + "FYELLOWLUT\" " + negative + "\n"), false},
  };
  std::vector<Site> sites;
  for (std::size_t i = 0; i < std::size(cases); ++i) sites.push_back(MakeSite());
  std::vector<Job> jobs;
  std::vector<std::map<std::string, std::string>> before;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    jobs.push_back({&sites[i], cases[i].scenario, true});
    before.push_back(Snapshot(sites[i].root));
  }
  std::vector<RunResult> results = RunAll(jobs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(results[i].exitStatus, 0) << c.what << results[i].err;
    if (c.calibrated) {
      EXPECT_EQ(Names(sites[i].CacheLUT()), Type4Files()) << c.what;
      EXPECT_EQ(PlistDump(sites[i].CacheLUT() + "/calib09.plist"), ExpectedDump(readings))
          << c.what;
    } else {
      EXPECT_EQ(Show(Snapshot(sites[i].root)), Show(before[i])) << c.what;
    }
  }
}

TEST(AutoCalibration, SnmpWalk) {
  // The walk reads the eight children; a value is taken by its length (11
  // bytes may hold zeros), an object below a child counts as the child, and
  // ".10" is not child 1.
  std::vector<std::string> readings = ReadingBytes(40);
  readings[1] = std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 11);
  std::vector<std::string> values;
  for (const std::string& r : readings) values.push_back("\"" + HexText(r) + "\"");
  values[1] = "hex:" + HexText(readings[1]);
  std::string belowChild6 = values[5];
  values[5] = "";  // answered as .6.0 below
  const std::string full = SnmpPrinter(values, "snmp " + kTree + ".6.0 " + belowChild6 + "\nsnmp " +
                                                   kTree + ".10 \"XXXXXXXXXXX\"\n");

  std::vector<std::string> malformed = values;
  malformed[2] = "\"" + HexText(readings[2]).replace(19, 1, " ") + "\"";
  std::vector<std::string> missing = values;
  missing[6] = "";
  // 64 objects before the children: the walk stops before it reaches them.
  std::string crowd;
  for (int n = 1; n <= 64; ++n) crowd += "snmp " + kTree + ".0." + std::to_string(n) + " 1\n";
  std::vector<std::string> plain;
  for (const std::string& r : readings) plain.push_back("hex:" + HexText(r));

  struct Case {
    const char* what;
    std::string scenario;
    bool calibrated;
  } cases[] = {
      {"the eight children", full, true},
      {"one malformed value",
       SnmpPrinter(malformed, "snmp " + kTree + ".6.0 " + belowChild6 + "\n"), false},
      {"one child missing", SnmpPrinter(missing, "snmp " + kTree + ".6.0 " + belowChild6 + "\n"),
       false},
      // The agent answers the object after child 7 with child 1 again.
      {"an agent that cycles",
       SnmpPrinter({plain[0], plain[1], plain[2], plain[3], plain[4], plain[5], plain[6], ""},
                   "snmp " + kTree + ".8 as=" + kTree + ".1 " + plain[7] + "\n"),
       false},
      {"more than 64 objects", SnmpPrinter(plain, crowd), false},
  };
  std::vector<Site> sites;
  for (std::size_t i = 0; i < std::size(cases); ++i) sites.push_back(MakeSite());
  std::vector<Job> jobs;
  std::vector<std::map<std::string, std::string>> before;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    jobs.push_back({&sites[i], cases[i].scenario});
    before.push_back(Snapshot(sites[i].root));
  }
  std::vector<RunResult> results = RunAll(jobs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(results[i].exitStatus, 0) << c.what << results[i].err;
    if (c.calibrated) {
      EXPECT_EQ(Names(sites[i].CacheLUT()), Type4Files()) << c.what;
      EXPECT_EQ(PlistDump(sites[i].CacheLUT() + "/calib09.plist"), ExpectedDump(readings))
          << c.what;
    } else {
      EXPECT_EQ(Show(Snapshot(sites[i].root)), Show(before[i])) << c.what;
    }
  }
}

TEST(AutoCalibration, SameReadingsTouchNothingAndNewReadingsRebuildEveryCache) {
  Site site = MakeSite();
  // The plist keeps root keys of others.
  const std::string plist = site.CacheLUT() + "/calib09.plist";
  WriteBytes(plist,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
             "<key>note</key><string>kept</string>\n<key>data</key><dict/>\n</dict>\n</plist>\n");
  ASSERT_EQ(RunOne({&site, SnmpPrinter(HexValues(1))}).exitStatus, 0);
  EXPECT_EQ(PlistDump(plist), ExpectedDump(ReadingBytes(1), "data,note"));
  const auto first = Snapshot(site.root);

  ASSERT_EQ(RunOne({&site, SnmpPrinter(HexValues(1))}).exitStatus, 0);
  EXPECT_EQ(Show(Snapshot(site.root)), Show(first));

  ASSERT_EQ(RunOne({&site, SnmpPrinter(HexValues(2))}).exitStatus, 0);
  EXPECT_EQ(PlistDump(plist), ExpectedDump(ReadingBytes(2), "data,note"));
  const auto second = Snapshot(site.root);
  for (const std::string& name : Type4Files()) {
    const std::string path = "/Library/Caches/Tarsel/" + kQueue + "/LUT/" + name;
    ASSERT_TRUE(second.count(path)) << path;
    EXPECT_NE(second.at(path), first.at(path)) << path << " was not rebuilt";
  }
}

TEST(AutoCalibration, AStoredPlistThatCannotBeReadStopsTheRun) {
  // Nothing is rebuilt until the file is removed.
  const char* plists[] = {"not a property list",
                          "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>other</key>"
                          "<string>x</string></dict></plist>\n"};
  std::vector<Site> sites;
  for (const char* plist : plists) {
    sites.push_back(MakeSite());
    WriteBytes(sites.back().CacheLUT() + "/calib09.plist", plist);
  }
  std::vector<Job> jobs;
  std::vector<std::map<std::string, std::string>> before;
  for (const Site& s : sites) {
    jobs.push_back({&s, SnmpPrinter(HexValues(17))});
    before.push_back(Snapshot(s.root));
  }
  std::vector<RunResult> results = RunAll(jobs);
  for (std::size_t i = 0; i < sites.size(); ++i) {
    EXPECT_EQ(results[i].exitStatus, 0) << plists[i] << results[i].err;
    EXPECT_EQ(Show(Snapshot(sites[i].root)), Show(before[i])) << plists[i];
  }
}

TEST(AutoCalibration, CacheTablesOfEveryModelType) {
  // Every source of the type installed, each of its own size, so a cache
  // shows which matrix it was built from; type 4 also has "b" matrices for
  // cyan, magenta and yellow, which it must not use.
  struct Row {
    const char* source;  // {c} the colour letter, {b} "b" for black only
    const char* cache;
  };
  struct Type {
    int model;
    const char* plist;
    std::vector<Row> rows;
  } types[] = {
      {4,
       "calib09.plist",
       {{"0600-{c}09.bin", "0600-{c}_cache09.bin"},
        {"capt-{c}09.bin", "capt-{c}_cache09.bin"},
        {"0600-{c}09.bin", "0600-{c}-TS_cache09.bin"},
        {"capt-{c}09.bin", "capt-{c}-TS_cache09.bin"},
        {"0600-{c}09{b}.bin", "0600-{c}_cache09b.bin"},
        {"0600-{c}09{b}.bin", "0600-{c}-TS_cache09b.bin"}}},
      {5,
       "calib12.plist",
       {{"0600-{c}12.bin", "0600-{c}_cache12.bin"},
        {"capt-{c}12.bin", "capt-{c}_cache12.bin"},
        {"0600-{c}12.bin", "0600-{c}-TS_cache12.bin"},
        {"capt-{c}12.bin", "capt-{c}-TS_cache12.bin"},
        {"0600-{c}12b.bin", "0600-{c}_cache12b.bin"},
        {"0600-{c}12b.bin", "0600-{c}-TS_cache12b.bin"}}},
      {7,  // type 6
       "calib12_sp.plist",
       {{"0600-{c}12.bin", "0600-{c}_cache12_sp.bin"},
        {"capt-{c}12.bin", "capt-{c}_cache12_sp.bin"},
        {"0600-{c}12.bin", "0600-{c}-TS_cache12_sp.bin"},
        {"capt-{c}12.bin", "capt-{c}-TS_cache12_sp.bin"},
        {"0600-{c}12b.bin", "0600-{c}_cache12b_sp.bin"},
        {"0600-{c}12b.bin", "0600-{c}-TS_cache12b_sp.bin"}}},
      {6,  // type 7
       "calib13.plist",
       {{"0600-{c}13.bin", "0600-{c}_cache13.bin"},
        {"capt-{c}13.bin", "capt-{c}_cache13.bin"},
        {"0600-{c}13.bin", "0600-{c}-TS_cache13.bin"},
        {"capt-{c}13.bin", "capt-{c}-TS_cache13.bin"}}},
      {8,
       "calib16.plist",
       {{"0600-{c}16.bin", "0600-{c}_cache16.bin"},
        {"capt-{c}16.bin", "capt-{c}_cache16.bin"},
        {"0600-{c}16.bin", "0600-{c}-TS_cache16.bin"},
        {"capt-{c}16.bin", "capt-{c}-TS_cache16.bin"}}},
      {9,
       "calib17.plist",
       {{"0600-{c}17.bin", "0600-{c}_cache17.bin"},
        {"capt-{c}17.bin", "capt-{c}_cache17.bin"},
        {"0600-{c}17.bin", "0600-{c}-TS_cache17.bin"},
        {"capt-{c}17.bin", "capt-{c}-TS_cache17.bin"}}},
  };
  auto expand = [](std::string pattern, char colour) {
    for (std::size_t at; (at = pattern.find("{c}")) != std::string::npos;)
      pattern.replace(at, 3, 1, colour);
    for (std::size_t at; (at = pattern.find("{b}")) != std::string::npos;)
      pattern.replace(at, 3, colour == 'k' ? "b" : "");
    return pattern;
  };

  std::vector<Site> sites;
  std::vector<std::map<std::string, int>> sizes;  // source name -> n2
  std::vector<Job> jobs;
  for (const Type& t : types) {
    sites.push_back(MakeSite(t.model, kIcon, t.plist, false));
    std::map<std::string, int> n2;
    for (const Row& row : t.rows) {
      for (char c : std::string("cmyk")) n2.emplace(expand(row.source, c), 0);
    }
    if (t.model == 4) {
      for (const char* decoy : {"0600-c09b.bin", "0600-m09b.bin", "0600-y09b.bin"})
        n2.emplace(decoy, 0);
    }
    int next = 1;
    for (auto& [name, size] : n2) {
      size = next++;
      WriteMatrix(sites.back().printersLUT + "/" + name, size);
    }
    sizes.push_back(n2);
  }
  for (std::size_t i = 0; i < std::size(types); ++i)
    jobs.push_back({&sites[i], SnmpPrinter(HexValues(3))});
  std::vector<RunResult> results = RunAll(jobs);

  for (std::size_t i = 0; i < std::size(types); ++i) {
    const Type& t = types[i];
    const std::string lut = sites[i].CacheLUT();
    EXPECT_EQ(results[i].exitStatus, 0) << t.model << results[i].err;
    std::set<std::string> expected = {t.plist};
    for (const Row& row : t.rows) {
      for (char c : std::string("cmyk")) {
        const std::string cache = expand(row.cache, c);
        const std::string source = expand(row.source, c);
        expected.insert(cache);
        const std::string bytes = ReadFile(lut + "/" + cache);
        const int n2 = sizes[i].at(source);
        EXPECT_EQ(bytes.size(), 10u + 256u * n2)
            << "model " << t.model << " " << cache << " not from " << source;
        EXPECT_EQ(bytes.substr(0, 5), std::string("QXCD") + (source[0] == '0' ? '0' : '1'))
            << "model " << t.model << " " << cache;
        EXPECT_EQ(bytes.substr(6, 4), std::string({8, 0, static_cast<char>(n2), 0}))
            << "model " << t.model << " " << cache;
      }
    }
    EXPECT_EQ(Names(lut), expected) << "model " << t.model;
    EXPECT_EQ(PlistDump(lut + "/" + t.plist), ExpectedDump(ReadingBytes(3))) << "model " << t.model;
  }
}

TEST(AutoCalibration, QueueFolderRemovedAfterAFailedBuildOrWithoutTheMarker) {
  // Either way the queue's caches go whole, old plist and all, so that the
  // next run builds everything again; links inside are removed, not followed.
  struct Case {
    const char* what;
    bool marker;
    bool truncatedSource;
  } cases[] = {
      {"a truncated source matrix", true, true},
      {"no marker", false, false},
  };
  std::vector<Site> sites;
  std::vector<Job> jobs;
  for (const Case& c : cases) {
    sites.push_back(MakeSite(4, kIcon, c.marker ? "calib09.plist" : ""));
    const Site& s = sites.back();
    if (c.truncatedSource) WriteBytes(s.printersLUT + "/capt-m09.bin", "00080004abc");
    WriteBytes(s.CacheLUT() + "/calib09.plist", ReadFile(FixturePath("autocalibration/old.plist")));
    WriteBytes(s.CacheLUT() + "/0600-c_cache09.bin", "old");
    WriteBytes(s.root + "/outside/keep/file", "precious");
    fs::create_directory_symlink(s.root + "/outside/keep", s.CacheLUT() + "/folder-link");
    fs::create_symlink(s.root + "/outside/keep/file", s.CacheLUT() + "/file-link");
  }
  for (Site& s : sites) jobs.push_back({&s, SnmpPrinter(HexValues(5))});
  std::vector<RunResult> results = RunAll(jobs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(results[i].exitStatus, 0) << cases[i].what << results[i].err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(sites[i].CacheLUT()))) << cases[i].what;
    EXPECT_TRUE(fs::is_directory(sites[i].caches + "/Tarsel/" + kQueue)) << cases[i].what;
    EXPECT_EQ(ReadFile(sites[i].root + "/outside/keep/file"), "precious") << cases[i].what;
  }
}

TEST(AutoCalibration, UnsafeNamesLinksAndOwnersAreRefused) {
  // Names that are not one folder, and cache folders that are links or
  // belong to someone else: no calibration and nothing removed, with or
  // without the marker.
  struct Case {
    const char* what;
    std::string icon = kIcon;
    std::string queue = kQueue;
    std::string occupied;  // a folder below the root that must survive
    bool queueLink = false;
    bool foreignQueue = false;
  } cases[] = {
      {"vendor ..", "/Library/Printers/../Icons/x.icns", kQueue, "/Library/" + kQueue + "/LUT"},
      {"vendor with a slash", "/Library/Printers/Tarsel/x/Icons/x.icns", kQueue,
       "/Library/Caches/Tarsel/x/" + kQueue + "/LUT"},
      {"queue ..", kIcon, "..", "/Library/Caches/LUT"},
      {"queue with a slash", kIcon, "a/b", "/Library/Caches/Tarsel/a/b/LUT"},
      {"queue .", kIcon, ".", "/Library/Caches/Tarsel/LUT"},
      {"queue folder a link", kIcon, kQueue, "/elsewhere/LUT", true},
      {"queue folder of another user", kIcon, kQueue, "/Library/Caches/Tarsel/" + kQueue + "/LUT",
       false, true},
  };
  if (geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  struct Run {
    const Case* c;
    bool marker;
  };
  std::vector<Run> runs;
  for (bool marker : {false, true}) {
    for (const Case& c : cases) runs.push_back({&c, marker});
  }
  std::vector<Site> sites;
  std::vector<Job> jobs;
  std::vector<std::map<std::string, std::string>> before;
  for (const Run& r : runs) {
    const Case& c = *r.c;
    // With the marker also where a faulty vendor name would look for it.
    sites.push_back(MakeSite(4, c.icon, r.marker ? "calib09.plist" : ""));
    const Site& s = sites.back();
    if (r.marker) {
      WriteBytes(s.root + "/Library/Printers/Tarsel/x/LUT/calib09.plist", "");
      WriteBytes(s.root + "/Library/LUT/calib09.plist", "");
    }
    WriteBytes(s.root + c.occupied + "/calib09.plist",
               ReadFile(FixturePath("autocalibration/old.plist")));
    fs::create_directories(s.caches + "/Tarsel");
    if (c.queueLink) {
      fs::create_directory_symlink(s.root + "/elsewhere", s.caches + "/Tarsel/" + kQueue);
    }
    if (c.foreignQueue) {
      ASSERT_EQ(chown((s.caches + "/Tarsel/" + kQueue).c_str(), 65534, 65534), 0);
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    jobs.push_back({&sites[i], SnmpPrinter(HexValues(9)), false, runs[i].c->queue});
    before.push_back(Snapshot(sites[i].root));
  }
  std::vector<RunResult> results = RunAll(jobs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const char* what = runs[i].c->what;
    const char* marker = runs[i].marker ? " with the marker" : " without the marker";
    EXPECT_EQ(results[i].exitStatus, 0) << what << marker << results[i].err;
    EXPECT_EQ(Show(Snapshot(sites[i].root)), Show(before[i])) << what << marker;
  }
}

TEST(AutoCalibration, PlantedLinksAreReplacedNotWrittenThrough) {
  Site site = MakeSite();
  WriteBytes(site.root + "/outside/cache", "precious cache");
  WriteBytes(site.root + "/outside/plist", "precious plist");
  fs::create_directories(site.CacheLUT());
  fs::create_symlink(site.root + "/outside/cache", site.CacheLUT() + "/0600-c_cache09.bin");
  fs::create_symlink(site.root + "/outside/plist", site.CacheLUT() + "/calib09.plist");
  ASSERT_EQ(RunOne({&site, SnmpPrinter(HexValues(11))}).exitStatus, 0);
  EXPECT_EQ(ReadFile(site.root + "/outside/cache"), "precious cache");
  EXPECT_EQ(ReadFile(site.root + "/outside/plist"), "precious plist");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(site.CacheLUT() + "/0600-c_cache09.bin")));
  EXPECT_EQ(PlistDump(site.CacheLUT() + "/calib09.plist"), ExpectedDump(ReadingBytes(11)));
}

TEST(AutoCalibration, ModesOfCreatedFoldersAndFiles) {
  // Whatever the umask: folders 0755 and files 0644, never world-writable.
  Site site = MakeSite();
  ASSERT_EQ(RunOne({&site, SnmpPrinter(HexValues(13)), false, kQueue, "umask 0"}).exitStatus, 0);
  std::set<std::string> seen;
  for (const auto& [path, what] : Snapshot(site.caches)) {
    struct stat st {};
    ASSERT_EQ(lstat((site.caches + path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << path;
    seen.insert(path);
  }
  EXPECT_EQ(seen.size(), 3 + Type4Files().size());
}

TEST(AutoCalibration, PlistWriteFailingHalfWayKeepsTheOldPlist) {
  // The new plist is larger than the filter may write (a file size limit of
  // 1 KiB): the write fails part-way and the old plist stays whole, with no
  // temporary file left.
  Site site = MakeSite(4, kIcon, "calib09.plist", false);
  const std::string plist = site.CacheLUT() + "/calib09.plist";
  const std::string old = ReadFile(FixturePath("autocalibration/old.plist"));
  ASSERT_GT(old.size(), 1024u);
  WriteBytes(plist, old);
  ASSERT_EQ(RunOne({&site, SnmpPrinter(HexValues(15)), false, kQueue, "trap '' XFSZ; ulimit -f 1"})
                .exitStatus,
            0);
  EXPECT_EQ(ReadFile(plist), old);
  EXPECT_EQ(Names(site.CacheLUT()), std::set<std::string>{"calib09.plist"});
}
