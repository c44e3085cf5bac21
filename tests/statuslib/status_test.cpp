// Status determination, the supply report and the status lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "statuslib/determine.h"
#include "statuslib/supply.h"

namespace {

// What a code reports: none, the empty reason, or a reason keyword.
constexpr const char* kNone = nullptr;
constexpr const char* kEmpty = "";

std::string Show(const char* key) {
  return key == nullptr ? "(none)" : "\"" + std::string(key) + "\"";
}

struct Row {
  std::vector<int64_t> codes;
  const char* withEmptyKeys;     // the PPD knows the keys with the empty text
  const char* withoutEmptyKeys;  // it does not
};

// Every code of both tables, each range by its ends and one inside, with
// the reason it comes out as for a monochrome model. The codes whose first
// meaning is a jam, an empty or missing tray, or the generic key are
// refined by the second table; the rest keep their first meaning.
const std::vector<Row> kMonochromeRows = {
    // First table, kept: conditions named by a keyword.
    {{30035, 40057, 50030, 60004}, "service-needed-warning", "service-needed-warning"},
    {{64002, 64004}, "cover-open-warning", "cover-open-warning"},
    {{70050}, "marker-waste-almost-full-report", "marker-waste-almost-full-report"},
    // First table, kept: conditions with the empty text.
    {{7004,  70004, 7014,  70014, 7020,  70020, 7100,  70100, 7200,  70200, 7300,  70300,
      7400,  7420,  70400, 70420, 70504, 7500,  70500, 7900,  70900, 10003, 10006, 30016,
      40010, 40409, 40410, 40412, 40021, 40038, 40309, 40311, 40312, 45038, 40121, 60030,
      60142, 70005, 60152, 60153, 60157, 60158, 60159, 60170, 70001, 70007, 70051, 70052,
      70053, 70054, 70055, 70060, 70056, 70057, 70058, 70059, 70061, 70501, 70502, 70503},
     kEmpty,
     kEmpty},
    // Ready and idle: nothing to report.
    {{10001, 10023, 40000}, kNone, kNone},
    // A jam: its place where the second table names one, else the generic
    // key, or the jam itself when the generic key is unknown.
    {{40022}, kEmpty, "media-jam-warning"},
    {{65016, 65032, 65064, 65001, 65002, 65004, 65008}, kEmpty, kEmpty},
    // Empty tray: the paper-out reason only with the scanner keys known.
    {{41000, 41200, 41300}, "media-empty-warning", kEmpty},
    {{60148}, "media-empty-warning", "media-empty-warning"},
    {{12201}, "input-tray-missing-warning", "input-tray-missing-warning"},
    {{41201, 41301}, kEmpty, kEmpty},
    // Generic in the first table, named in the second.
    {{65003, 65005}, kEmpty, kEmpty},
    {{65006, 65007}, kEmpty, kNone},
    // Second table: keywords.
    {{15001, 15011, 15021}, "output-area-full-warning", "output-area-full-warning"},
    {{40141, 60102}, "marker-waste-full-warning", "marker-waste-full-warning"},
    {{62102}, "marker-waste-almost-full-report", "marker-waste-almost-full-report"},
    {{62103}, "opc-life-over-report", "opc-life-over-report"},
    {{62122, 62123, 62125}, "media-low-report", "media-low-report"},
    {{50009}, "service-needed-warning", "service-needed-warning"},
    {{50000, 50004, 50008}, kEmpty, "service-needed-warning"},
    {{50010}, kEmpty, "service-needed-warning"},
    // Second table: conditions with the empty text.
    {{10205, 10206, 10208, 62003, 10209, 10210, 10212, 10215, 62120, 10305, 10307, 10308,
      62119, 10315, 62117, 10316, 62104, 15022, 30017, 35040, 35045, 35049, 40026, 40305,
      40306, 40308, 60156, 40415, 60149, 41001, 41005, 41009, 41100, 41150, 41199, 41202,
      41299, 41302, 41399, 41400, 41450, 41499, 41500, 41550, 41599, 42101, 42102, 42103,
      42104, 42107, 44116, 44101, 44102, 44114, 44115, 65014, 65015, 65009, 65012, 65013,
      65048, 50076, 60000, 60003, 60005, 60009, 60151, 60021, 60029, 60023, 60026, 60027,
      60103, 60104, 60112, 60114, 60120, 60122, 60131, 60132, 60144, 60146, 60147, 60150,
      60160, 60161, 60163, 60164, 60166, 60167, 60168, 60169, 60171, 60172, 60173, 60174,
      60175, 60177, 60178, 60179, 62002, 62105, 62109, 62110, 62111, 62112, 62116, 62121},
     kEmpty,
     kEmpty},
    // The high temperature of colour models is the generic key here.
    {{60162}, kEmpty, kNone},
    // Codes in neither table, just outside the ranges, and absurd values.
    {{0,     -1,    1,     10002, 10204, 10213,     10317,    35039, 35050,
      40304, 40313, 40408, 40413, 41010, 41600,     45037,    49999, 50011,
      60185, 62126, 65010, 65011, 99999, INT64_MAX, INT64_MIN},
     kEmpty,
     kNone},
};

TEST(DetermineStatus, EveryCodeOfBothTablesForAMonochromeModel) {
  for (const Row& row : kMonochromeRows) {
    for (int64_t code : row.codes) {
      for (bool available : {true, false}) {
        const char* want = available ? row.withEmptyKeys : row.withoutEmptyKeys;
        const char* got = determineStatusFor(code, available, 1);
        bool same = (want == nullptr || got == nullptr) ? want == got : std::strcmp(want, got) == 0;
        EXPECT_TRUE(same) << "code " << code << (available ? " with" : " without")
                          << " the empty keys: " << Show(got) << ", expected " << Show(want);
      }
    }
  }
}

TEST(DetermineStatus, ColourModelsDifferWhereTheModelClassDecides) {
  struct Case {
    int64_t code;
    bool available;
    const char* colour;
    const char* monochrome;
  };
  const Case cases[] = {
      // The back cover of a colour model is not the front cover.
      {64004, true, kEmpty, "cover-open-warning"},
      {64004, false, kEmpty, "cover-open-warning"},
      // A hot unit needs no service call on colour models.
      {50010, false, kEmpty, "service-needed-warning"},
      {50010, true, kEmpty, kEmpty},
      // High temperature is named on colour models only.
      {60162, false, kEmpty, kNone},
      {60162, true, kEmpty, kEmpty},
  };
  for (const Case& c : cases) {
    const char* colour = determineStatusFor(c.code, c.available, 2);
    const char* mono = determineStatusFor(c.code, c.available, 1);
    EXPECT_EQ(Show(colour), Show(c.colour)) << c.code << " colour, available " << c.available;
    EXPECT_EQ(Show(mono), Show(c.monochrome)) << c.code << " mono, available " << c.available;
  }
}

struct Levels {
  int64_t v[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

TEST(SupplyReport, LinesByModelClassWithLowLevelsAndLowSupplies) {
  struct Case {
    const char* what;
    int modelClass;
    int modelNumber;
    std::vector<std::pair<int, int64_t>> levels;
    std::vector<int> low;
    std::string line;
  };
  const Case cases[] = {
      {"monochrome with a low drum",
       1,
       9,
       {{0, 40}, {14, 10}},
       {-1, -1, -1, -1},
       "ATTR: marker-colors=#000000,none marker-levels=40,10 marker-names=Black,Drum "
       "marker-types=toner,drum\n"},
      {"monochrome with its low level",
       1,
       8,
       {{0, 55}},
       {15, -1, -1, -1},
       "ATTR: marker-colors=#000000 marker-levels=55 marker-low-levels=15 marker-names=Black "
       "marker-types=toner\n"},
      {"colour, black first, with four low levels",
       2,
       6,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
       {20, 20, 20, 20},
       "ATTR: marker-colors=#000000,#00ffff,#ff00ff,#ffff00 marker-levels=1,2,3,4 "
       "marker-low-levels=20,20,20,20 marker-names=Black,Cyan,Magenta,Yellow "
       "marker-types=toner,toner,toner,toner\n"},
      {"colour with one low level missing",
       2,
       5,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
       {20, 20, -1, 20},
       "ATTR: marker-colors=#000000,#00ffff,#ff00ff,#ffff00 marker-levels=1,2,3,4 "
       "marker-names=Black,Cyan,Magenta,Yellow marker-types=toner,toner,toner,toner\n"},
      {"small colour model, black last, no low levels",
       2,
       3,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
       {20, 20, 20, 20},
       "ATTR: marker-colors=#00ffff,#ff00ff,#ffff00,#000000 marker-levels=2,3,4,1 "
       "marker-names=Cyan,Magenta,Yellow,Black marker-types=toner,toner,toner,toner\n"},
      {"supplies at 0 and 10 reported, 11, 100 and -3 not",
       1,
       9,
       {{0, 85}, {4, 0}, {7, 11}, {9, 100}, {10, 10}, {12, -3}, {15, 5}},
       {-1, -1, -1, -1},
       "ATTR: marker-colors=#000000,none,none,none marker-levels=85,0,10,5 "
       "marker-names=Black,PFKit1,WasteToner,Media marker-types=toner,kit,wasteToner,media\n"},
      {"no model class: supplies only",
       -1,
       -1,
       {{8, 10}},
       {5, 5, 5, 5},
       "ATTR: marker-colors=none marker-levels=10 marker-names=OPC marker-types=opc\n"},
      {"no model class and no supply: no line", -1, -1, {{9, 50}}, {5, 5, 5, 5}, ""},
  };
  for (const Case& c : cases) {
    Levels l;
    for (auto [slot, value] : c.levels) l.v[slot] = value;
    EXPECT_EQ(supplyReportLine(l.v, c.low.data(), c.modelClass, c.modelNumber), c.line) << c.what;
  }
}

TEST(SupplyReport, TonerFromTheStatusCodeOfSmallModels) {
  struct Case {
    const char* what;
    int modelClass;
    int modelNumber;
    int mode;
    bool statusRead;
    int result;
    int64_t code;
    int64_t before;
    int64_t after;  // levels[0] (all four toners for colour models)
  };
  const Case cases[] = {
      // Only the toner codes say something of the toner: a cover open or a
      // jam (keys with the empty text, like the toner keys) leave it.
      {"front cover", 1, 6, 2, true, 12, 40021, -1, -1},
      {"jam", 1, 6, 2, true, 12, 40022, -1, -1},
      {"warming up", 1, 6, 2, true, 12, 10003, -1, -1},
      {"toner low", 1, 6, 2, true, 12, 10006, -1, 10},
      {"toner low, second form", 1, 7, 2, true, 12, 10211, -1, 10},
      {"toner out", 1, 6, 2, true, 12, 40038, -1, 0},
      {"toner out, cartridge form", 1, 6, 1, true, 1, 45038, -1, 0},
      {"toner out, second form", 1, 6, 2, true, 12, 40310, -1, 0},
      {"ready: present, amount unknown", 1, 6, 2, true, 12, 10001, -1, -3},
      {"no answer", 1, 6, 2, true, 0, 0, -1, -1},
      {"larger model: as read", 1, 8, 2, true, 12, 10006, 40, 40},
      {"SNMP state above the low mark", 1, 6, 1, false, 1, 0, 100, -3},
      {"SNMP state low", 1, 6, 1, false, 1, 0, 10, 10},
      {"SNMP state unknown", 1, 6, 1, false, 0, 0, -1, -1},
      {"small colour model ready", 2, 3, 2, true, 12, 10001, -1, -3},
      {"small colour model jammed", 2, 3, 2, true, 12, 40022, -1, -1},
      {"small colour model over SNMP", 2, 4, 1, true, 1, 0, 55, -3},
      {"larger colour model: as read", 2, 5, 2, true, 12, 10001, 55, 55},
  };
  for (const Case& c : cases) {
    Levels l;
    for (int i = 0; i < 4; ++i) l.v[i] = c.before;
    bool hasKey = determineStatusFor(c.code, false, c.modelClass) != nullptr;
    deriveTonerLevels(l.v, c.modelClass, c.modelNumber, c.mode, c.statusRead, c.result, c.code,
                      hasKey);
    EXPECT_EQ(l.v[0], c.after) << c.what;
    if (c.modelClass == 2) {
      for (int i = 1; i < 4; ++i) EXPECT_EQ(l.v[i], c.after) << c.what << " toner " << i;
    }
  }
}

}  // namespace
