// make deb: one Debian package holding what make install lays out, owned by
// root, with its run-time dependencies; dpkg installs it into a scratch root,
// where its postinst makes the cache folder, and removes and purges it
// without leaving anything behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/package/stage.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using namespace packagetest;
using namespace testsupport;

namespace {

RunResult RunTool(const std::string& program, const std::vector<std::string>& args) {
  RunOptions run;
  run.program = program;
  run.args = args;
  run.channels = false;
  run.timeoutSeconds = 120;
  return RunProgram(run);
}

struct Entry {
  std::string mode;   // "drwxr-xr-x"
  std::string owner;  // "root/root"
};

// dpkg-deb -c: path ("/usr/bin/TarselAutoSetup") -> mode and owner.
std::map<std::string, Entry> Contents(const std::string& deb) {
  std::map<std::string, Entry> entries;
  std::istringstream in(RunTool(SystemProgram("dpkg-deb"), {"-c", deb}).out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Entry e;
    std::string size, date, time, path;
    fields >> e.mode >> e.owner >> size >> date >> time >> path;
    if (path.starts_with(".")) path.erase(0, 1);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") entries[path] = e;
  }
  return entries;
}

}  // namespace

TEST(DebPackage, HoldsTheInstallLayoutAndLeavesNothingBehind) {
  const std::string dpkgDeb = SystemProgram("dpkg-deb");
  if (dpkgDeb.empty()) GTEST_SKIP() << "dpkg-deb is missing: no Debian package to check";
  ASSERT_FALSE(Stage().empty()) << StageError();
  const Layout& at = Installed();
  const std::string dir = TempDir();
  RunResult packed =
      RunTool(TARSEL_CPACK_COMMAND,
              {"-G", "DEB", "--config", std::string(TARSEL_BUILD_DIR) + "/CPackConfig.cmake", "-B",
               dir + "/out"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.out << packed.err;
  std::vector<std::string> debs;
  for (const auto& entry : fs::directory_iterator(dir + "/out")) {
    if (entry.path().extension() == ".deb") debs.push_back(entry.path());
  }
  ASSERT_EQ(debs.size(), 1u);
  const std::string deb = debs[0];

  // The files of make install, each owned by root and writable by root alone.
  const std::map<std::string, Entry> contents = Contents(deb);
  std::set<std::string> paths;
  for (const auto& [path, entry] : contents) {
    paths.insert(path);
    EXPECT_EQ(entry.owner, "root/root") << path;
    EXPECT_TRUE(entry.mode[5] != 'w' && entry.mode[8] != 'w') << path << " " << entry.mode;
  }
  const std::vector<std::string> installed = Tree(Stage());
  EXPECT_EQ(paths, std::set<std::string>(installed.begin(), installed.end()));
  EXPECT_EQ(contents.at(at.filters + "/rastertoselda").mode, "-rwxr-xr-x");

  const std::string depends = RunTool(dpkgDeb, {"-f", deb, "Depends"}).out;
  for (const char* library : {"libcups2", "libcupsimage2", "libplist", "libstdc++6", "libc6"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  ASSERT_EQ(RunTool(dpkgDeb, {"-e", deb, dir + "/control"}).exitStatus, 0);
  for (const char* script : {"postinst", "postrm"}) {
    struct stat st;
    ASSERT_EQ(stat((dir + "/control/" + script).c_str(), &st), 0) << script;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << script;
  }

  // dpkg in a scratch root; the maintainer scripts run outside it with
  // DPKG_ROOT set, as for any --root install.
  const std::string dpkg = SystemProgram("dpkg");
  const std::string fakeroot = SystemProgram("fakeroot");
  if (dpkg.empty() || (!IsRoot() && fakeroot.empty()))
    GTEST_SKIP() << "dpkg, and as a user fakeroot, are needed to install the package";
  const std::string root = dir + "/root";
  fs::create_directories(root + "/var/lib/dpkg/info");
  fs::create_directories(root + "/var/lib/dpkg/updates");
  fs::create_directories(root + "/etc/cups");
  std::ofstream(root + "/var/lib/dpkg/status");
  std::ofstream(root + "/etc/cups/cups-files.conf") << "User lp\n";
  auto Dpkg = [&](const std::string& action, const std::string& what) {
    std::vector<std::string> args = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (!IsRoot()) args.push_back(fakeroot);
    for (const std::string& arg :
         {dpkg, "--root=" + root, "--log=" + dir + "/dpkg.log", std::string("--force-depends"),
          std::string("--force-script-chrootless"), std::string("--force-not-root"), action, what})
      args.push_back(arg);
    RunResult r = RunTool("/usr/bin/env", args);
    EXPECT_EQ(r.exitStatus, 0) << "dpkg " << action << "\n" << r.out << r.err;
  };

  Dpkg("-i", deb);
  for (const std::string& path : paths) EXPECT_TRUE(fs::exists(root + path)) << path;
  struct stat st;
  ASSERT_EQ(stat((root + at.cache).c_str(), &st), 0) << "postinst made no " << at.cache;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (IsRoot()) {
    const passwd* lp = getpwnam("lp");
    ASSERT_TRUE(lp);
    EXPECT_EQ(st.st_uid, lp->pw_uid);
  }
  // A queue's cache, as the filters write it.
  fs::create_directories(root + at.cache + "/queue/LUT");
  std::ofstream(root + at.cache + "/queue/LUT/calib12.plist") << "<plist/>";

  Dpkg("-r", "tarsel-driver");
  for (const std::string& path : paths) {
    // Only the folders that hold the cache folder stay until the purge.
    if (at.cache.starts_with(path + "/")) continue;
    EXPECT_FALSE(fs::exists(root + path)) << path << " is left after dpkg -r";
  }

  Dpkg("-P", "tarsel-driver");
  for (const std::string& path : paths)
    EXPECT_FALSE(fs::exists(root + path)) << path << " is left after the purge";
  EXPECT_FALSE(fs::exists(root + at.cache));
}
