/*
 * Checks which temperature source is chosen and how each source reads, using a fake sysfs tree
 * built under a temporary directory. FakeSys writes plain files below its own root. Each case lays
 * out files, calls ChooseSource with that root and a shell that always fails, then compares the
 * chosen source's Describe text and its debug lines. The second test reads zone and hwmon files
 * directly, checks the millidegree parser, and drives the autocore source through a fake shell
 * callback.
 */
#include "service/thermal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/temp_dir.h"

namespace tl::thermal {
namespace {

namespace fs = std::filesystem;

class FakeSys {
 public:
  FakeSys() = default;
  // ofstream does not create directories, so the parents are made first; the text is written
  // exactly as given, with no newline added.
  void File(const std::string& rel, const std::string& text) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // The name gets a trailing newline, so the chooser must still match "coretemp" with it present.
  void Hwmon(int i, const std::string& name) { File("sys/class/hwmon/hwmon" + std::to_string(i) + "/name", name + "\n"); }
  void HwmonTemp(int i, int j, const std::string& v) {
    File("sys/class/hwmon/hwmon" + std::to_string(i) + "/temp" + std::to_string(j) + "_input", v);
  }
  // A null temp leaves a zone with only a type file: it can match but never reads.
  void Zone(int n, const std::string& type, const char* temp) {
    File("sys/class/thermal/thermal_zone" + std::to_string(n) + "/type", type + "\n");
    if (temp) File("sys/class/thermal/thermal_zone" + std::to_string(n) + "/temp", temp);
  }
  std::string root() const { return root_.string(); }

 private:
  tl::testing::TempDir tmp_{"thermal"};
  // root_ is initialised from tmp_, so tmp_ must stay declared above it, since members initialise
  // in declaration order.
  fs::path root_ = tmp_.path();
};

// Choosing the autocore source must not need the tool to run: the first case picks it even though
// every shell call fails here.
Result<std::string> NoShell(const std::string&) { return Fail("no shell in this test"); }

TEST(ThermalChoice, EachBranchWithItsDebugLines) {
  struct Case {
    const char* name;
    std::function<void(FakeSys&)> lay;
    std::string source;
    std::vector<std::string> lines;
  } cases[] = {
      {"platform tool wins over everything",
       [](FakeSys& s) {
         s.File("sbin/cpuinfo", "#!/bin/sh\n");
         ::chmod((s.root() + "/sbin/cpuinfo").c_str(), 0755);
         // A zone that would otherwise match, showing that the tool takes precedence over it.
         s.Zone(0, "x86_pkg_temp", "42000");
       },
       "autocore", {"autocoreTemperature"}},
      {"a non-executable tool does not count; matching zone",
       [](FakeSys& s) {
         s.File("sbin/cpuinfo", "x");
         s.Zone(0, "acpitz", "1000");
         s.Zone(1, "CPU-therm", "45000");
       },
       "zone thermal_zone1", {"arch x86_64", "thermalZoneTemperature thermal_zone1"}},
      {"last matching zone when none reads",
       [](FakeSys& s) {
         // Neither zone has a temp file, and the gap at zones 3 and 4 does not hide zone 5, which
         // is expected as the last match.
         s.Zone(2, "soc", nullptr);
         s.Zone(5, "x86", nullptr);
       },
       "zone thermal_zone5", {"arch x86_64", "thermalZoneTemperature thermal_zone5"}},
      {"it87 candidate replaced by a later coretemp input",
       [](FakeSys& s) {
         s.Hwmon(0, "it87");
         s.HwmonTemp(0, 1, "30000");
         s.Hwmon(1, "coretemp");
         // The readable coretemp input at hwmon1/temp2 replaces the earlier it87 candidate, and
         // both steps show in the debug lines.
         s.HwmonTemp(1, 2, "50000");
       },
       "hwmon 1 2",
       {"arch x86_64", "hwmonTemperature candidate it87 0 1", "hwmonTemperature coretemp 1 2"}},
      {"candidate kept when the later chip is unknown",
       [](FakeSys& s) {
         s.Hwmon(0, "it87");
         s.HwmonTemp(0, 1, "30000");
         s.Hwmon(1, "nvme");
         s.HwmonTemp(1, 1, "30000");
       },
       "hwmon 0 1", {"arch x86_64", "hwmonTemperature candidate it87 0 1"}},
      {"missing hwmon0 stops the scan; default hwmon1/temp1",
       [](FakeSys& s) {
         s.Hwmon(1, "coretemp");
         // The coretemp chip at hwmon1 is reported as the "default", not a match, which shows the
         // scan ended at the missing hwmon0.
         s.HwmonTemp(1, 1, "junk");  // unparsable still reads
       },
       "hwmon 1 1", {"arch x86_64", "hwmonTemperature default 1 1"}},
      {"nothing at all: thermal_zone0", [](FakeSys&) {}, "zone thermal_zone0",
       {"arch x86_64", "thermalZoneTemperature default thermal_zone0"}},
  };
  for (const auto& c : cases) {
    // A fresh tree per case, so no file from one layout leaks into the next.
    FakeSys sys;
    c.lay(sys);
    Choice ch = ChooseSource(sys.root(), NoShell);
    ASSERT_TRUE(ch.source) << c.name;
    EXPECT_EQ(ch.source->Describe(), c.source) << c.name;
    EXPECT_EQ(ch.debug_lines, c.lines) << c.name;
  }
}

TEST(ThermalSources, ReadsAndParses) {
  FakeSys sys;
  // Surrounding newlines are tolerated, and 45999 millidegrees truncates to 45 rather than
  // rounding to 46.
  sys.Zone(0, "x86", "\n45999\n");
  // -1500 gives -1, so division truncates toward zero instead of flooring to -2.
  sys.HwmonTemp(3, 1, "-1500");
  EXPECT_EQ(*ReadZoneTemperature(sys.root(), "thermal_zone0"), 45);
  EXPECT_EQ(*ReadHwmonTemperature(sys.root(), 3, 1), -1);
  EXPECT_FALSE(ReadZoneTemperature(sys.root(), "thermal_zone9"));
  // A trailing non-digit makes the whole value 0, not 4.
  EXPECT_EQ(ParseMilliCelsius("4x"), 0);

  auto tool = NewAutocoreTemperature([](const std::string& cmd) -> Result<std::string> {
    EXPECT_NE(cmd.find("/sbin/cpuinfo | grep"), std::string::npos);
    // The tool's "47.9" is truncated to 47 in the same way.
    return std::string("47.9\n");
  });
  EXPECT_EQ(*tool->CPUTemperature(), 47);
  auto failing = NewAutocoreTemperature(NoShell);
  // A failing shell comes back as a failed Result, not as a 0 reading.
  EXPECT_FALSE(failing->CPUTemperature());
}

}  // namespace
}  // namespace tl::thermal
