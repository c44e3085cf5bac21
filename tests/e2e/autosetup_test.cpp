// The installed TarselAutoSetup rewrites each installed PPD for the user's
// country; the scheduler must take every result for a queue, and the queue
// must offer the page sizes of the rewritten PPD.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tests/e2e/scheduler.h"
#include "tests/support/program.h"

using namespace testsupport;

namespace {

// The PageSize choices of a PPD, or of lpoptions -l's PageSize line.
std::set<std::string> PpdPageSizes(const std::string& ppd) {
  std::set<std::string> sizes;
  std::istringstream in(ppd);
  for (std::string line; std::getline(in, line);) {
    // Matches lines such as "*PageSize A4/A4: ...".
    if (!line.starts_with("*PageSize ")) continue;
    // 10 is the length of "*PageSize "; the name ends at the translation slash or the colon, and
    // if neither is present the rest of the line is taken.
    std::size_t end = line.find_first_of("/:", 10);
    sizes.insert(line.substr(10, end - 10));
  }
  return sizes;
}

std::set<std::string> OfferedPageSizes(const std::string& lpoptions) {
  std::set<std::string> sizes;
  std::istringstream in(lpoptions);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("PageSize/")) continue;
    // Choices follow the colon, separated by spaces.
    std::istringstream words(line.substr(line.find(':') + 1));
    // A leading '*' marks the default choice and is removed, so the set compares with the PPD's
    // plain names.
    for (std::string w; words >> w;) sizes.insert(w[0] == '*' ? w.substr(1) : w);
  }
  return sizes;
}

}  // namespace

TEST(AutoSetup, EveryInstalledPpdRewrittenForACountryMakesAQueue) {
  // Each installed PPD is rewritten under six locales, and each rewrite becomes its own queue.
  if (std::string missing = e2e::MissingPrerequisite({"/usr/bin/lpoptions"}); !missing.empty())
    GTEST_SKIP() << missing;
  const std::string dir = e2e::TestDir();
  e2e::Package package;
  ASSERT_TRUE(e2e::InstallPackage(dir + "/install", &package));
  e2e::Scheduler cupsd(dir + "/cups");
  cupsd.UsePackage(package);
  ASSERT_TRUE(cupsd.Start());

  const std::vector<std::string> locales = {"en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8",
                                            "ja_JP.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8"};
  const std::vector<std::string> ppds = package.PpdNames();
  ASSERT_GE(ppds.size(), 8u);
  int queues = 0;
  for (const std::string& ppd : ppds) {
    for (const std::string& locale : locales) {
      SCOPED_TRACE(ppd + " " + locale);
      RunOptions run;
      run.program = "/usr/bin/env";
      // LC_ALL is removed so that LANG alone chooses the locale.
      run.args = {"-u", "LC_ALL", "LANG=" + locale, package.autoSetup(), "queue", package.Ppd(ppd)};
      run.channels = false;
      RunResult setup = RunProgram(run);
      ASSERT_EQ(setup.exitStatus, 0) << setup.err;
      ASSERT_TRUE(setup.out.starts_with("*PPD-Adobe:")) << setup.out.substr(0, 80);
      // Each rewrite goes to its own file, named from the counter before it is incremented for the
      // queue.
      const std::string rewritten = dir + "/q" + std::to_string(queues) + ".ppd";
      std::ofstream(rewritten) << setup.out;

      const std::string queue = "q" + std::to_string(queues++);
      ASSERT_EQ(cupsd.AddQueue(queue, "file:///dev/null", rewritten), "");
      // Over the loopback port: lpoptions finds no PPD over the domain socket.
      RunOptions lpoptions;
      lpoptions.program = "/usr/bin/lpoptions";
      lpoptions.args = {"-h", "127.0.0.1:" + std::to_string(cupsd.port()), "-p", queue, "-l"};
      // HOME points at the test folder so no lpoptions file from the user's real home is read.
      lpoptions.env = {{"HOME", dir}};
      lpoptions.channels = false;
      RunResult options = RunProgram(lpoptions);
      ASSERT_EQ(options.exitStatus, 0) << options.err;
      ASSERT_EQ(options.err, "");
      // The queue must offer exactly the PageSize names the rewritten PPD lists.
      EXPECT_EQ(OfferedPageSizes(options.out), PpdPageSizes(setup.out)) << options.out;
    }
  }
}
