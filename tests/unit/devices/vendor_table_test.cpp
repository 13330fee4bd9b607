#include "devices/vendor_table.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "core/sys_error.h"

namespace tl::devices {
namespace {

namespace fs = std::filesystem;

class Fixture {
 public:
  explicit Fixture(const std::string& content) {
    path_ = dir_ + "/manuf";
    std::ofstream(path_, std::ios::binary) << content;
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  tl::testing::TempDir tmp_{"tl-manuf"};
  std::string dir_ = tmp_.path(), path_;
};

// Collects the loader's diagnostic lines.
struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  LineLog Log() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
};

const std::string kLongVendor(10000, 'v');  // longer than the reader's buffer

std::string TableText() {
  return "# comment line\tnot an entry\n"
         "00:1B:C5\tVendorA\tVendor A, Long Name\n"
         "00:1B:C5:00:00:00/36\tVendorB\n"
         "00:55:DA:A0:00:00/28\tVendorC\n"
         "00:00:0C\tOneTab\n"
         "00:00:0D\t\tTwoTabs\n"
         "00:00\tShort16\n"
         "00:00:0E\t\t\tThreeTabsLongName\n"  // empty vendor: hides 00:00/16
         "00:00:0F\t\t\t\tFourTabs\n"
         "00-00-10\tDashes\n"
         "00:00:11:22:33:44:55\tSeven\n"
         "00:00:11:22:33:44:55/48\tSevenWithLength\n"
         "00:00:12/0\tZero\n"
         "00:00:12/49\tFortyNine\n"
         "00:00:13/x\tNotANumber\n"
         "0:00:13\tOneDigit\n"
         "000:00:13\tThreeDigits\n"
         "00:00:14\tFirst\n"
         "00:00:14\tSecond\n"
         "00:00:15/8/9\tTwoSlashes\n"
         "00:00:16\tSpaced Vendor Name\n"
         "00:00:17\n"
         "  00:00:18\tTrimmed  \r\n"
         "00:00:19/40\tLongerThanGiven\n"
         "ac:de:48\tLowerCase\n"
         "02:1B:C5\tLocal\n"
         "01:00:0C\tGroup\n"
         "\n"
         "00:00:1A\t" + kLongVendor + "\n"
         "00:00:1B\tNoFinalLineFeed";
}

TEST(VendorTable, PrefixesFormsAndTableQuirks) {
  Fixture f(TableText());
  Lines log;
  VendorTable table({.log = log.Log()});
  table.Load(f.path());

  const std::pair<std::string, std::string> cases[] = {
      {"00:1B:C5:00:00:01", "VendorB"},  // 36 bits beat 24
      {"00-1b-c5-00-00-01", "VendorB"},
      {"001b.c500.0001", "VendorB"},
      {" 00:1b:c5:00:00:01\n", "VendorB"},
      {"00:1B:C5:10:00:00", "VendorA"},  // outside the 36-bit block
      {"00:55:DA:AF:FF:FF", "VendorC"},  // 28 bits
      {"00:55:DA:B0:00:00", ""},
      {"00:00:0C:12:34:56", "OneTab"},
      {"00:00:0D:12:34:56", "TwoTabs"},
      {"00:00:0E:12:34:56", ""},  // three tabs: empty vendor, and it ends the search
      {"00:00:0F:12:34:56", ""},  // four tabs leave field 2 empty too
      {"00:00:10:12:34:56", "Short16"},  // the dashed line was ignored
      {"00:00:11:22:33:44", "Short16"},
      {"00:00:12:00:00:00", "Short16"},
      {"00:00:13:00:00:00", "Short16"},
      {"00:00:14:00:00:00", "Second"},
      {"00:00:15:00:00:00", "TwoSlashes"},  // more than one "/": length from the octets
      {"00:00:16:00:00:00", "Spaced Vendor Name"},
      {"00:00:18:00:00:00", "Trimmed"},
      {"00:00:19:00:00:01", "LongerThanGiven"},  // missing octets are zero
      {"00:00:19:00:01:00", "Short16"},
      {"AC:DE:48:00:00:01", "LowerCase"},
      {"00:00:1A:00:00:01", kLongVendor},
      {"00:00:1B:00:00:01", "NoFinalLineFeed"},
      {"02:1B:C5:00:00:01", ""},  // locally administered, though listed
      {"01:00:0C:00:00:01", ""},  // group, though listed
      {"00:1b:c5:00:00:01:02:03", ""},  // eight bytes
      {"00:1b:c5:00:00", ""},
      {"00:1b-c5:00:00:01", ""},  // mixed separators
      {"001b:c500:0001", ""},
      {"00:1g:c5:00:00:01", ""},
      {"", ""},
  };
  for (const auto& [mac, want] : cases) EXPECT_EQ(table.Lookup(mac), want) << mac;

  VendorTableStats stats = table.Diagnostics();
  // Stored prefixes, not lines: the repeated 00:00:14 counts once.
  EXPECT_EQ(stats.entries, 18);
  EXPECT_EQ(stats.source_bytes, static_cast<int64_t>(fs::file_size(f.path())));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with("manuf index loaded entries=18 source_bytes=" +
                                       std::to_string(stats.source_bytes) + " heap_delta="))
      << log.lines[0];
  EXPECT_NE(log.lines[0].find(" duration="), std::string::npos);
}

TEST(VendorTable, MissingFileIsAnEmptyTableWithoutLogLines) {
  Lines log;
  VendorTable table({.log = log.Log()});
  table.Load("/nonexistent/tessalune/manuf");
  EXPECT_EQ(table.Lookup("00:00:0C:12:34:56"), "");
  VendorTableStats stats = table.Diagnostics();
  EXPECT_EQ(stats.entries, 0);
  EXPECT_EQ(stats.source_bytes, 0);
  EXPECT_TRUE(log.lines.empty());
}

TEST(VendorTable, ReadErrorIsReportedAndStopsTheReading) {
  Fixture f("");
  std::vector<std::string> seen;
  auto s = ReadManufLines(f.dir(), [&](std::string_view l) { seen.emplace_back(l); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "read " + f.dir() + ": Is a directory");
  EXPECT_TRUE(seen.empty());
}

// A load held inside its read: lookups issued meanwhile wait and then see the
// loaded result, whether the load ends well or with a read error.
TEST(VendorTable, LookupsWaitForAHeldLoadOnEveryPath) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "load fails" : "load succeeds");
    Fixture f("size only\n");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> reading;
    Lines log;
    VendorTable table({.log = log.Log(),
                       .read_lines = [&](const std::string& path, const LineHandler& handler) -> Status {
                         handler("00:1B:C5\tVendorA");
                         reading.set_value();
                         released.wait();
                         if (fail) return Fail(SysError("read", path, EIO));
                         handler("00:1B:C5:00:00:00/36\tVendorB");
                         return Ok();
                       }});
    std::thread loader([&] { table.Load(f.path()); });
    reading.get_future().wait();

    std::atomic<bool> answered{false};
    std::string vendor;
    std::thread lookup([&] {
      vendor = table.Lookup("00:1B:C5:00:00:01");
      answered = true;
    });
    // Give the lookup time to reach its wait; it must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered.load());
    EXPECT_FALSE(table.Ready());
    release.set_value();
    lookup.join();
    loader.join();

    EXPECT_TRUE(table.Ready());
    EXPECT_EQ(vendor, fail ? "VendorA" : "VendorB");  // entries read before the error stay
    ASSERT_EQ(log.lines.size(), fail ? 2u : 1u);
    if (fail) {
      EXPECT_EQ(log.lines[0], "read manuf file failed, err=read " + f.path() + ": Input/output error");
    }
    EXPECT_TRUE(log.lines.back().starts_with("manuf index loaded entries=" + std::string(fail ? "1" : "2")));
  }
}

// Nothing loads the table until it is needed; then the first lookup loads it,
// once, however many lookups arrive together, and they all see the loaded
// table. Diagnostics load it too (they would otherwise wait for good).
TEST(VendorTable, FirstLookupsLoadTheTableOnce) {
  Fixture f("00:1B:C5\tVendorA\n");
  for (bool by_diagnostics : {false, true}) {
    SCOPED_TRACE(by_diagnostics ? "diagnostics first" : "lookups first");
    std::atomic<int> reads{0};
    VendorTable table({.log = [](std::string_view) {},
                       .read_lines =
                           [&](const std::string& path, const LineHandler& handler) {
                             ++reads;
                             // Long enough for the other first lookups to arrive.
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             return ReadManufLines(path, handler);
                           },
                       .path = f.path()});
    EXPECT_FALSE(table.LoadStarted());
    if (by_diagnostics) {
      EXPECT_EQ(table.Diagnostics().entries, 1);
    }
    std::vector<std::string> got(8);
    {
      std::vector<std::jthread> lookups;
      for (auto& g : got) lookups.emplace_back([&] { g = table.Lookup("00:1B:C5:00:00:01"); });
    }
    for (const auto& g : got) EXPECT_EQ(g, "VendorA");
    EXPECT_EQ(table.Lookup("00:1B:C5:00:00:02"), "VendorA");
    EXPECT_EQ(reads.load(), 1);
  }
}

// The process's table loads on a detached thread and writes its line to
// standard error with a date and time prefix.
TEST(VendorTable, ProcessTableLoadsInTheBackgroundAndLogsToStandardError) {
  Fixture f("00:00:0C\tCisco\n");
  const std::string err_path = f.dir() + "/stderr";
  int saved = ::dup(STDERR_FILENO);
  FILE* err = std::fopen(err_path.c_str(), "w");
  ASSERT_NE(err, nullptr);
  ::dup2(::fileno(err), STDERR_FILENO);
  SetVendorTablePath(f.path());
  StartVendorTableLoad();
  std::string vendor = LookupVendor("00:00:0C:12:34:56");
  VendorTableStats stats = VendorTableDiagnostics();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(err);

  EXPECT_EQ(vendor, "Cisco");
  EXPECT_EQ(stats.entries, 1);
  std::ifstream in(err_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "YYYY/MM/DD HH:MM:SS " then the line.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  ASSERT_GT(text.size(), shape.size()) << text;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    } else {
      EXPECT_EQ(text[i], shape[i]) << text;
    }
  }
  std::string line = text.substr(shape.size());
  EXPECT_TRUE(line.starts_with("manuf index loaded entries=1 source_bytes=15 heap_delta=")) << text;
  EXPECT_NE(line.find(" duration="), std::string::npos) << text;
  EXPECT_TRUE(line.ends_with("s\n")) << text;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << text;
}

TEST(VendorTable, DebianTable) {
  const std::string path = "/usr/share/wireshark/manuf";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) GTEST_SKIP() << path << " missing (scripts/setup installs libwireshark-data)";
  Lines log;
  VendorTable table({.log = log.Log()});
  table.Load(path);
  const std::pair<std::string, std::string> cases[] = {
      {"00:00:0c:12:34:56", "Cisco"},     // 24 bits
      {"00-55-DA-12-34-56", "KoolPOS"},   // 28 bits: 00:55:DA:10:00:00/28
      {"001b.c500.0001", "Convergi"},     // 36 bits: 00:1B:C5:00:00:00/36
      {"70:B3:D5:00:10:01", "SOREDIto"},  // 36 bits: 70:B3:D5:00:10:00/36
      {"02:00:0c:12:34:56", ""},
  };
  for (const auto& [mac, want] : cases) EXPECT_EQ(table.Lookup(mac), want) << mac;
  EXPECT_GT(table.Diagnostics().entries, 40000);
  ASSERT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace tl::devices
