// Commit through a temporary file: the steps, each injected failure, and
// readers of the default tree racing a private tree's commits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/kill_loop.h"
#include "core/sys_error.h"
#include "helpers.h"
#include "uci/uci.h"

namespace tl::uci {
namespace {

using tl::testing::TempDir;
using Values = std::vector<std::string>;

// Wraps the real temporary file, records each call and fails the chosen one.
class Faulty final : public TempFile {
 public:
  Faulty(std::unique_ptr<TempFile> real, std::string fail_at, Values& calls)
      : real_(std::move(real)), failAt_(std::move(fail_at)), calls_(calls) {}
  const std::string& Name() const override { return real_->Name(); }
  Status Write(std::string_view d) override {
    return Step("write", [&] { return real_->Write(d); });
  }
  Status Chmod(mode_t m) override {
    char buf[16];
    std::snprintf(buf, sizeof buf, "chmod %o", static_cast<unsigned>(m));
    return Step(buf, [&] { return real_->Chmod(m); });
  }
  Status Sync() override {
    return Step("sync", [&] { return real_->Sync(); });
  }
  Status Close() override {
    return Step("close", [&] { return real_->Close(); });
  }
  Status Remove() override {
    return Step("remove", [&] { return real_->Remove(); });
  }
  Status Rename(const std::string& target) override {
    return Step("rename " + target, [&] { return real_->Rename(target); });
  }

 private:
  template <class F>
  Status Step(const std::string& call, F f) {
    calls_.push_back(call);
    if (call.starts_with(failAt_ + " ") || call == failAt_) return Fail("injected " + failAt_);
    return f();
  }
  std::unique_ptr<TempFile> real_;
  std::string failAt_;
  Values& calls_;
};

struct Injector {
  // Fails `fail_at` ("create", "write", "chmod", "sync", "rename", "close" or
  // "" for none) for packages whose temporary name ends with `only`.
  Injector(std::string fail_at, std::string only = "")
      : real(NewTempFile.get()),
        override_(NewTempFile.Replace([this, fail_at, only](const std::string& dir,
                                                           const std::string& pattern) -> Result<std::unique_ptr<TempFile>> {
          const std::string at = pattern.ends_with(only) ? fail_at : "";
          calls.push_back("create " + pattern);
          if (at == "create") return Fail("injected create");
          auto f = real(dir, pattern);
          if (!f) return f;
          names.push_back((*f)->Name());
          return std::unique_ptr<TempFile>(std::make_unique<Faulty>(std::move(*f), at, calls));
        })) {}
  std::function<TempFileFactory> real;
  Values calls;
  Values names;
  Replaceable<TempFileFactory>::Override override_;
};

const char* kOld = "# old file\nconfig dhcp 'lan'\n\toption start '100'\n";

// A failed close after the sync changes nothing: the data is on disk.
TEST(Commit, StepsInOrderAndTheTemporaryName) {
  for (std::string fail_at : {"", "close"}) {
    TempDir dir;
    dir.Put("dhcp", kOld);
    auto tree = NewTree(dir.path());
    ASSERT_TRUE(tree->Set("dhcp", "lan", "start", {"50"}));
    Injector inj(fail_at);
    ASSERT_TRUE(tree->Commit()) << fail_at;
    EXPECT_EQ(inj.calls,
              (Values{"create .tessalune-*.dhcp", "write", "chmod 644", "sync", "close", "rename " + dir.file("dhcp")}));
    ASSERT_EQ(inj.names.size(), 1u);
    const std::string& name = inj.names[0];
    // dir + "/.tessalune-" + random digits + ".dhcp"
    const std::string prefix = dir.path() + "/.tessalune-";
    ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(".dhcp")) << name;
    const std::string random = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    EXPECT_TRUE(!random.empty() && random.find_first_not_of("0123456789") == std::string::npos) << name;
    EXPECT_EQ(dir.Read("dhcp"), "\nconfig dhcp 'lan'\n\toption start '50'\n\n");
    EXPECT_EQ(dir.List(), (Values{"dhcp"}));
  }
}

TEST(Commit, EachFailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  struct Case {
    std::string step;
    std::string want;
    Values after;  // calls after the failing one
  } cases[] = {
      {"create", "failed to create temp file: injected create", {}},
      {"write", "injected write", {"close", "remove"}},
      {"chmod", "save: failed to set permissions: injected chmod", {"close", "remove"}},
      {"sync", "save: failed to sync: injected sync", {"remove"}},
      {"rename", "save: failed to replace existing config: injected rename", {"remove"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Put("dhcp", kOld);
    auto tree = NewTree(dir.path());
    ASSERT_TRUE(tree->Set("dhcp", "lan", "start", {"50"}));
    {
      Injector inj(c.step);
      auto st = tree->Commit();
      ASSERT_FALSE(st) << c.step;
      EXPECT_EQ(st.error().text(), c.want);
      if (c.step != "write") {
        ASSERT_NE(st.error().cause(), nullptr) << c.step;
        EXPECT_EQ(st.error().cause()->text(), "injected " + c.step);
      }
      auto last = std::find_if(inj.calls.begin(), inj.calls.end(), [&](const std::string& s) { return s.starts_with(c.step); });
      ASSERT_NE(last, inj.calls.end());
      EXPECT_EQ(Values(last + 1, inj.calls.end()), c.after) << c.step;
    }
    EXPECT_EQ(dir.Read("dhcp"), kOld) << c.step;
    EXPECT_EQ(dir.List(), (Values{"dhcp"})) << c.step;
    // The package keeps its mark: the next commit writes it.
    ASSERT_TRUE(tree->Commit());
    EXPECT_EQ(dir.Read("dhcp"), "\nconfig dhcp 'lan'\n\toption start '50'\n\n") << c.step;
  }
}

TEST(Commit, StopsAtTheFirstFailureAndKeepsTheRestMarked) {
  TempDir dir;
  dir.Put("alpha", "config a 'x'\n");
  dir.Put("beta", "config b 'x'\n");
  auto tree = NewTree(dir.path());
  ASSERT_TRUE(tree->Set("alpha", "x", "v", {"1"}));
  ASSERT_TRUE(tree->Set("beta", "x", "v", {"1"}));
  {
    Injector inj("write", ".beta");
    ASSERT_FALSE(tree->Commit());
  }
  EXPECT_EQ(dir.Read("beta"), "config b 'x'\n");
  ASSERT_TRUE(tree->Commit());
  EXPECT_EQ(dir.Read("alpha"), "\nconfig a 'x'\n\toption v '1'\n\n");
  EXPECT_EQ(dir.Read("beta"), "\nconfig b 'x'\n\toption v '1'\n\n");
  EXPECT_EQ(dir.List(), (Values{"alpha", "beta"}));
}

TEST(Commit, RealCreateFailureNamesThePath) {
  auto tree = NewTree("/nonexistent-tl-uci-dir");
  ASSERT_TRUE(tree->AddSection("dhcp", "lan", "dhcp"));
  auto st = tree->Commit();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("failed to create temp file: open /nonexistent-tl-uci-dir/.")) << st.error().text();
  EXPECT_TRUE(HasErrno(st.error(), ENOENT));
}

// Readers of the default tree force-reload while a private tree commits the
// same package over and over: every read sees a whole file, old or new.
TEST(Commit, ReadersSeeTheOldFileOrTheNewOne) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "config host 'h" + std::to_string(i) + "'\n\toption mac '00:11:22:33:44:" + std::to_string(i % 100) +
            "'\n\toption name 'device number " + std::to_string(i) + " with a longer name'\n";
  }
  text += "config marker 'm'\n\toption v 'v1'\n";
  dir.Put("dhcp", text);
  const std::string saved = ConfigDir();
  SetConfigDir(dir.path());

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        if (!LoadConfig("dhcp", true)) ++bad;
        auto [names, ok] = GetSections("dhcp", "host");
        if (!ok || (names.size() != 300 && names.size() != 301)) ++bad;
        auto [v, found] = GetLast("dhcp", "m", "v");
        if (!found || (v != "v0" && v != "v1")) ++bad;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 16; ++i) {  // each commit syncs to disk: keep it short
    auto tree = NewTree(dir.path());
    ASSERT_TRUE(tree->LoadConfig("dhcp", true));
    ASSERT_TRUE(tree->Set("dhcp", "m", "v", {i % 2 == 0 ? "v0" : "v1"}));
    if (i % 2 == 0) {
      ASSERT_TRUE(tree->AddSection("dhcp", "extra", "host"));
    } else {
      tree->DelSection("dhcp", "extra");
    }
    ASSERT_TRUE(tree->Commit());
  }
  stop = true;
  for (auto& t : readers) t.join();
  SetConfigDir(saved);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 16);
  EXPECT_EQ(dir.List(), (Values{"dhcp"}));
}

// Commits killed again and again mid-write: the package always parses whole,
// and the next process's first commit to the directory leaves no stray of a
// commit older than the age limit (a short one here), touching nothing else.
TEST(Commit, KilledCommitsLeaveNothingAfterTheNextProcess) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "config host 'h" + std::to_string(i) + "'\n\toption name 'device number " + std::to_string(i) + "'\n";
  }
  dir.Put("dhcp", text);
  auto strays = [&] {
    Values out;
    for (const auto& name : dir.List()) {
      if (name.starts_with(kCommitTempPrefix)) out.push_back(name);
    }
    return out;
  };
  // Rounds of kills until some commit was cut short (bounded). The child
  // loads the package (its first call, which the kill waits for) and then
  // commits changes of it in a loop.
  std::unique_ptr<Tree> tree;
  int n = 0;
  const std::function<TempFileFactory> real = NewTempFile.get();
  std::optional<Replaceable<TempFileFactory>::Override> slow_flash;
  for (int batch = 0; batch < 10 && strays().empty(); ++batch) {
    tl::testing::KillDuringWrites(
        20,
        [&] {
          if (!tree) {
            // A router's flash is slow: its temporary file lives for tens
            // of milliseconds, longer than the rest of a commit.
            slow_flash.emplace(NewTempFile.Replace([&](const std::string& d, const std::string& p) {
              auto f = real(d, p);
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              return f;
            }));
            tree = NewTree(dir.path());
            (void)tree->LoadConfig("dhcp", true);
            return;
          }
          if (tree->Set("dhcp", "h0", "name", {std::to_string(++n)})) (void)tree->Commit();
        },
        [&] {
          auto cfg = ReadConfig(dir.path(), "dhcp");
          ASSERT_TRUE(cfg) << cfg.error().text();
          EXPECT_EQ(cfg->Sections.size(), 200u);
        });
  }
  for (const auto& s : strays()) EXPECT_TRUE(s.ends_with(".dhcp")) << s;
  // Kills rarely cut a commit short on a busy machine; one stray in the
  // commit's own form is always there for the sweep.
  dir.Put(std::string(kCommitTempPrefix) + "12345.dhcp", "config host 'torn");

  // Another program's hidden file, however old, is not ours.
  dir.Put(".other.dhcp", "x");
  utimbuf old_time{0, 0};
  ASSERT_EQ(::utime(dir.file(".other.dhcp").c_str(), &old_time), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tl::testing::RunInChild([&] {
              CommitSweep().set_max_age(std::chrono::milliseconds(200));
              auto tree = NewTree(dir.path());
              bool ok = tree->LoadConfig("dhcp", true) && tree->Set("dhcp", "h1", "name", {"after"}) && tree->Commit();
              return ok ? 0 : 1;
            }),
            0);
  EXPECT_EQ(strays(), Values{});
  EXPECT_TRUE(std::filesystem::exists(dir.file(".other.dhcp")));
  auto cfg = ReadConfig(dir.path(), "dhcp");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Sections.size(), 200u);
}

}  // namespace
}  // namespace tl::uci
