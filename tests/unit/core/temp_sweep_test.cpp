// Strays of killed writes: the atomic writer's next process sweeps them at
// its first write to the directory, and touches nothing else.
#include "core/temp_sweep.h"

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/kill_loop.h"
#include "common/temp_dir.h"
#include "core/atomic_file.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> Named(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

void Age(const std::string& path, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  utimbuf t{st.st_atime - seconds, st.st_mtime - seconds};
  ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

TEST(TempSweep, RemovesOnlyOldFilesWithItsPrefixOncePerDirectory) {
  tl::testing::TempDir tmp;
  const std::string old_stray = tmp.Put(".w-1", "x");
  const std::string young_stray = tmp.Put(".w-2", "x");
  const std::string other = tmp.Put(".v-1", "x");
  const std::string plain = tmp.Put("w-1", "x");
  fs::create_directory(tmp.file(".w-dir"));
  fs::create_symlink(old_stray, tmp.file(".w-link"));
  for (const auto& p : {old_stray, other, plain, tmp.file(".w-dir")}) Age(p, 120);

  TempSweep sweep(".w-");
  sweep.FirstWriteTo(tmp.path());
  EXPECT_FALSE(fs::exists(old_stray));
  for (const auto& p : {young_stray, other, plain, tmp.file(".w-dir")}) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(tmp.file(".w-link")));

  // Once per directory: a stray that appears later waits for the next process.
  const std::string later = tmp.Put(".w-3", "x");
  Age(later, 120);
  sweep.FirstWriteTo(tmp.path());
  EXPECT_TRUE(fs::exists(later));
  TempSweep(".w-").FirstWriteTo(tmp.path() + "/missing");  // nothing to list: no fault
}

// The atomic writer killed again and again mid-write: the target always
// reads whole, and the next process's first write leaves no stray older than
// the age limit.
TEST(TempSweep, AtomicWriterKilledMidWriteLeavesNothingAfterTheNextProcess) {
  tl::testing::TempDir tmp;
  const std::string target = tmp.file("device-profiles.json");
  auto version = [](char fill) { return "{\"pad\":\"" + std::string(256 << 10, fill) + "\"}"; };
  // Not through the writer: this process must not have swept the directory
  // already, or the fresh child below would inherit that.
  tmp.Put("device-profiles.json", version('a'));

  // Rounds of kills until some write was cut short (without strays the
  // loop would prove nothing); bounded.
  for (int batch = 0; batch < 10 && Named(tmp.path(), kAtomicTempPrefix).empty(); ++batch) {
    tl::testing::KillDuringWrites(
        20, [&] { (void)WriteFileAtomic(target, version(static_cast<char>('b' + ::getpid() % 20))); },
        [&] {
          std::string text = tmp.Read("device-profiles.json");
          ASSERT_EQ(text.size(), version('a').size());
          EXPECT_EQ(text.front(), '{');
          EXPECT_EQ(text.back(), '}');
        });
  }
  const auto strays = Named(tmp.path(), kAtomicTempPrefix);
  ASSERT_FALSE(strays.empty());
  for (const auto& s : strays) EXPECT_TRUE(s.starts_with(".device-profiles-device-profiles.json-")) << s;

  // The strays are made old rather than waited for, and the limit stays far
  // above the child's start-up, so a loaded machine cannot age the fresh
  // file past it before the sweep.
  for (const auto& s : strays) Age(tmp.file(s), 120);
  tmp.Put("unrelated", "x");
  Age(tmp.file("unrelated"), 120);
  const std::string fresh = tmp.Put(std::string(kAtomicTempPrefix) + "other-1", "in progress");
  EXPECT_EQ(tl::testing::RunInChild([&] {
              AtomicWriterSweep().set_max_age(60s);
              return WriteFileAtomic(target, version('z')) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Named(tmp.path(), kAtomicTempPrefix), std::vector<std::string>{fs::path(fresh).filename().string()});
  EXPECT_TRUE(fs::exists(tmp.file("unrelated")));
  EXPECT_EQ(tmp.Read("device-profiles.json"), version('z'));
}

}  // namespace
}  // namespace tl
