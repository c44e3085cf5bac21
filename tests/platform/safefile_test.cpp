// Files written whole or not at all, and folders made with their modes.
#include "platform/safefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/program.h"

using namespace platform;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

int EntriesIn(const std::string& dir) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace

TEST(SafeFile, WritesWholeWithItsModeAndReplacesALinkInsteadOfFollowingIt) {
  const mode_t oldMask = umask(0077);
  const std::string dir = TempDir();
  const std::string target = dir + "/cache.bin";
  ASSERT_EQ(WriteFileWhole(target, std::string(5000, 'a')), 0);
  EXPECT_EQ(ReadFile(target), std::string(5000, 'a'));
  EXPECT_EQ(ModeOf(target), 0644u);
  // A smaller file leaves no old tail; a world-writable mode is refused.
  ASSERT_EQ(WriteFileWhole(target, "bb", 0666), 0);
  EXPECT_EQ(ReadFile(target), "bb");
  EXPECT_EQ(ModeOf(target), 0664u);

  // A link planted at the target is replaced; what it points to is untouched.
  const std::string elsewhere = dir + "/elsewhere";
  ASSERT_EQ(WriteFileWhole(elsewhere, "keep"), 0);
  const std::string planted = dir + "/planted";
  ASSERT_EQ(symlink(elsewhere.c_str(), planted.c_str()), 0);
  ASSERT_EQ(WriteFileWhole(planted, "new"), 0);
  EXPECT_EQ(ReadFile(elsewhere), "keep");
  EXPECT_EQ(ReadFile(planted), "new");
  struct stat st {};
  ASSERT_EQ(lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // No temporary file stays behind: cache.bin, elsewhere, planted.
  EXPECT_EQ(EntriesIn(dir), 3);
  umask(oldMask);
}

TEST(SafeFile, AFailedWriteLeavesTheOldFile) {
  const std::string dir = TempDir();
  const std::string target = dir + "/info.plist";
  ASSERT_EQ(WriteFileWhole(target, "old"), 0);
  // The target is a folder now: the rename fails, the folder and its file stay.
  const std::string folder = dir + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(WriteFileWhole(folder + "/inside", "x"), 0);
  EXPECT_NE(WriteFileWhole(folder, "y"), 0);
  EXPECT_EQ(ReadFile(folder + "/inside"), "x");
  EXPECT_EQ(WriteFileWhole(dir + "/missing/file", "z"), ENOENT);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(EntriesIn(dir), 2);
}

TEST(SafeFile, FoldersAreMadeWithTheirModeAndNotThroughLinks) {
  const mode_t oldMask = umask(0);
  const std::string dir = TempDir();
  ASSERT_EQ(MakeFolders(dir + "/a/b/c", 0777), 0);
  EXPECT_EQ(ModeOf(dir + "/a"), 0775u);
  EXPECT_EQ(ModeOf(dir + "/a/b/c"), 0775u);
  ASSERT_EQ(MakeFolders(dir + "/d"), 0);
  EXPECT_EQ(ModeOf(dir + "/d"), 0755u);
  EXPECT_EQ(MakeFolders(dir + "/d"), 0);  // already there
  ASSERT_EQ(symlink((dir + "/a").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_EQ(MakeFolders(dir + "/link/x"), ELOOP);
  ASSERT_EQ(WriteFileWhole(dir + "/file", ""), 0);
  EXPECT_EQ(MakeFolders(dir + "/file/x"), ENOTDIR);
  umask(oldMask);
}
