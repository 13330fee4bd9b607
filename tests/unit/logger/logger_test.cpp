/*
 * Drives the default logger from NewDefault over a capturing writer and a fake clock, with the
 * time zone set to UTC so header text is fixed. The tests cover the sttrace rules, short and long
 * headers, line endings and operands, control-character scrubbing, handler levels and order, and
 * logging from inside a handler. They also cover the discard mode, lazy formatting of debug
 * arguments, SwitchWriter and the plain logger.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/core/fake_clock.h"
#include "logger/plain.h"
#include "logger/writer.h"

namespace tl::logger {
namespace {

using namespace std::chrono;

// Records each Write call separately, so a line split over two writes shows.
class CaptureWriter final : public Writer {
 public:
  // Appends under the mutex because the writer is shared with the logger; tests read writes
  // directly once logging returns.
  Result<size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    writes.emplace_back(data);
    return data.size();
  }
  std::vector<std::string> writes;

 private:
  std::mutex mu_;
};

// 2026/09/28 07:01:18.000042 in the test's time zone (UTC).
system_clock::time_point FixedNow() {
  // The 42 microseconds make the long header's .000042 fraction visible.
  return sys_days{year{2026} / 9 / 28} + hours{7} + minutes{1} + seconds{18} + microseconds{42};
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the C library pick up the new TZ before any header is formatted.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::shared_ptr<CaptureWriter> out = std::make_shared<CaptureWriter>();
  tl::testing::FakeClock clock{FixedNow()};
  // Members initialize in declaration order, so out and clock must stay above parts, and root must
  // stay below it, since root is bound to the logger that parts owns.
  DefaultParts parts = NewDefault("", out, clock.clock());
  Logger& root = *parts.root;
};

// From the cases, a facility is on when its name appears anywhere in the value, even inside
// xmainx, and the match is case-sensitive. all enables every facility only as the whole value, so
// all,main enables main alone.
TEST_F(LoggerTest, SttraceRules) {
  struct Case {
    const char* sttrace;
    std::vector<std::string> on;
  };
  const Case cases[] = {
      {"", {}},
      {"xmainx", {"main"}},
      {"main,service", {"main", "service"}},
      {"service", {"service"}},
      {"all", {"main", "service"}},
      {"ALL", {}},
      {"Main", {}},
      {"all,main", {"main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sttrace);
    // A fresh logger per case keeps one case's switches out of the next.
    auto p = NewDefault("", std::make_shared<CaptureWriter>());
    RegisterFacility(*p.root, "main", "device logging", c.sttrace);
    RegisterFacility(*p.root, "service", "service logging", c.sttrace);
    auto on = p.root->FacilityDebugging();
    std::sort(on.begin(), on.end());
    EXPECT_EQ(on, c.on);
    EXPECT_EQ(p.root->Facilities(),
              (std::map<std::string, std::string>{{"main", "device logging"}, {"service", "service logging"}}));
  }
}

// A facility's debug lines appear only while its own switch is on. With no facility switched on,
// the short time-only header returns.
TEST_F(LoggerTest, FacilityDebugFollowsSwitchAndHeaderFollowsDebugSet) {
  auto main = RegisterFacility(root, "main", "device logging", "");
  auto service = root.NewFacility("service", "service logging");

  main->Debugf("hidden {}", 1);
  main->Debugln("hidden");
  main->Warnf("plain header");
  EXPECT_EQ(out->writes, std::vector<std::string>{"07:01:18 WARNING: plain header\n"});
  out->writes.clear();

  // Any facility switching on gives every line of every level the long header.
  root.SetDebug("main", true);
  root.SetDebug("main", true);  // a set, not a counter
  // line is taken on the same line as the call, so it matches the file:line the header prints.
  const int line = __LINE__; service->Warnf("long header");
  // Operands are joined with single spaces, so the empty last one leaves a trailing space.
  main->Debugln("start serve at", "127.0.0.1:3038", "unix at", "");
  service->Debugf("still hidden");
  const std::string head = fmt::format("2026/09/28 07:01:18.000042 logger_test.cpp:{}: ", line);
  ASSERT_EQ(out->writes.size(), 2u);
  EXPECT_EQ(out->writes[0], head + "WARNING: long header\n");
  EXPECT_EQ(out->writes[1].substr(head.size()), "DEBUG: start serve at 127.0.0.1:3038 unix at \n");
  out->writes.clear();

  root.SetDebug("service", true);
  root.SetDebug("main", false);
  service->Infof("x");
  EXPECT_TRUE(out->writes.at(0).starts_with("2026/09/28 "));
  root.SetDebug("service", false);
  root.SetDebug("service", false);
  service->Infof("y");
  EXPECT_EQ(out->writes.at(1), "07:01:18 INFO: y\n");
  EXPECT_TRUE(root.FacilityDebugging().empty());

  // The root's own debug operations print whatever the switches say.
  root.Debugf("root {}", "debug");
  EXPECT_EQ(out->writes.at(2), "07:01:18 DEBUG: root debug\n");
}

// f-style calls add a newline only when it is missing. ln-style calls join operands with spaces,
// printing a bool as true and an Error as its text.
TEST_F(LoggerTest, LineEndingsAndOperands) {
  root.Warnf("no newline");
  root.Warnf("has newline\n");
  root.Warnln("joined", 42, true, 1.5, Error("boom"), std::string("end"));
  root.Verboseln("alone");
  root.Warnf("");
  EXPECT_EQ(out->writes, (std::vector<std::string>{
                             "07:01:18 WARNING: no newline\n",
                             "07:01:18 WARNING: has newline\n",
                             "07:01:18 WARNING: joined 42 true 1.5 boom end\n",
                             "07:01:18 VERBOSE: alone\n",
                             "07:01:18 WARNING: \n",
                         }));
}

// The scrubbed text goes to the writer, with the prefix scrubbed too, but handlers get the raw
// text.
TEST_F(LoggerTest, ControlCharactersBecomeBlanksOnOutputOnly) {
  std::vector<std::string> seen;
  root.AddHandler(LogLevel::kDebug, [&](LogLevel, std::string_view t) { seen.emplace_back(t); });
  // tab, escape, NUL, 0x1f -> blanks; CR and LF stay; 0x7f and UTF-8 pass.
  using namespace std::string_literals;
  const std::string raw = "a\tb\x1b[31mc\0d\x1f\r\ne\x7f 中文 \xff"s;
  root.SetPrefix("p\x01");
  root.Warnf("{}", raw);
  EXPECT_EQ(out->writes.at(0), "p 07:01:18 WARNING: a b [31mc d \r\ne\x7f 中文 \xff\n");
  EXPECT_EQ(seen.at(0), raw);
}

// A handler gets lines at or above its own level, with surrounding whitespace and newlines
// trimmed. Handlers run from the lowest level up, in registration order within a level, so debug
// precedes info1 though it was added later. The out-of-range levels receive nothing here.
TEST_F(LoggerTest, HandlersGetLevelsFromTheirOwnUpTrimmedInOrder) {
  std::vector<std::string> calls;
  auto record = [&](std::string who) {
    return [&calls, who](LogLevel l, std::string_view t) {
      calls.push_back(fmt::format("{}:{}:{}", who, static_cast<int>(l), t));
    };
  };
  root.AddHandler(LogLevel::kInfo, record("info1"));
  root.AddHandler(LogLevel::kDebug, record("debug"));
  root.AddHandler(LogLevel::kInfo, record("info2"));
  root.AddHandler(static_cast<LogLevel>(4), record("bad"));
  root.AddHandler(static_cast<LogLevel>(-1), record("bad"));
  auto f = root.NewFacility("f", "d");
  f->Debugf("off");  // switch off: nobody sees it
  root.Debugln("  dbg ");
  root.Verbosef("vb");
  root.Infof(" info\n\n");
  root.Warnln("warn", 1);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "debug:0:dbg",
                       "debug:1:vb",
                       "debug:2:info", "info1:2:info", "info2:2:info",
                       "debug:3:warn 1", "info1:3:warn 1", "info2:3:warn 1",
                   }));
}

// Lines logged from inside a handler are dropped, so the writer holds one line and the handler
// runs once.
TEST_F(LoggerTest, HandlerLoggingThroughTheSameLoggerIsDroppedNotDeadlocked) {
  auto f = RegisterFacility(root, "f", "d", "all");
  int calls = 0;
  root.AddHandler(LogLevel::kWarning, [&](LogLevel, std::string_view) {
    ++calls;
    f->Warnf("from handler");
    f->Debugf("from handler");
  });
  root.Warnf("one");
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(out->writes.size(), 1u);
  root.Warnf("two");  // the guard is released after the handlers ran
  EXPECT_EQ(out->writes.size(), 2u);
}

// Given "1", NewDefault returns no switcher and writes nothing, while handlers still see each
// line.
TEST(LoggerDiscard, NothingWrittenButHandlersStillCalled) {
  auto out = std::make_shared<CaptureWriter>();
  auto parts = NewDefault("1", out);
  EXPECT_EQ(parts.switcher, nullptr);
  std::vector<std::string> seen;
  parts.root->AddHandler(LogLevel::kDebug, [&](LogLevel, std::string_view t) { seen.emplace_back(t); });
  parts.root->Debugf("d");
  parts.root->Warnln("w");
  EXPECT_TRUE(out->writes.empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "w"}));
  // Set but empty counts as unset.
  EXPECT_NE(NewDefault("", out).switcher, nullptr);
}

// A value that counts how often it is formatted.
struct Counted {
  int* count;
};

}  // namespace
}  // namespace tl::logger

// Counts each format call and prints counted through the string_view formatter.
template <>
struct fmt::formatter<tl::logger::Counted> : fmt::formatter<std::string_view> {
  auto format(const tl::logger::Counted& c, format_context& ctx) const {
    ++*c.count;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace tl::logger {
namespace {

// While the switch is off, neither call formats its arguments; once it is on, each call formats
// them once.
TEST_F(LoggerTest, DebugArgumentsAreNotFormattedWhileOff) {
  auto f = root.NewFacility("f", "d");
  int count = 0;
  f->Debugf("{}", Counted{&count});
  f->Debugln("x", Counted{&count});
  EXPECT_EQ(count, 0);
  root.SetDebug("f", true);
  f->Debugf("{}", Counted{&count});
  f->Debugln("x", Counted{&count});
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(out->writes.at(1).ends_with("DEBUG: x counted\n"));
}

// Switching away from the first writer succeeds, and a further switch is refused while that writer
// is in place. nullptr restores the first writer, after which a switch succeeds again.
TEST(SwitchWriter, SwitchesWholeWritesAndRefusesASecondSwitch) {
  auto first = std::make_shared<CaptureWriter>();
  auto second = std::make_shared<CaptureWriter>();
  SwitchWriter sw(first);
  ASSERT_TRUE(sw.Write("a").has_value());
  EXPECT_TRUE(sw.Switch(second));
  EXPECT_FALSE(sw.Switch(std::make_shared<CaptureWriter>()));
  (void)sw.Write("b");
  EXPECT_TRUE(sw.Switch(nullptr));
  (void)sw.Write("c");
  EXPECT_TRUE(sw.Switch(second));
  (void)sw.Write("d");
  EXPECT_EQ(first->writes, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(second->writes, (std::vector<std::string>{"b", "d"}));
}

// After the switch, the line, header included, reaches the new writer and not the old one.
TEST_F(LoggerTest, SwitchedWriterStillGetsFilteredLines) {
  auto other = std::make_shared<CaptureWriter>();
  ASSERT_TRUE(parts.switcher->Switch(other));
  root.Warnf("to other");
  EXPECT_TRUE(out->writes.empty());
  EXPECT_EQ(other->writes, std::vector<std::string>{"07:01:18 WARNING: to other\n"});
}

// Puts the date and time to the second before each line whatever the switches say, and adds a
// newline only when it is missing. It also keeps the tab, which the main logger would blank.
TEST_F(LoggerTest, PlainLoggerHeaderAndNoFiltering) {
  auto err = std::make_shared<CaptureWriter>();
  tl::testing::FakeClock clock{FixedNow()};
  PlainLogger plain(err, clock.clock());
  plain.Println("[ifaceEvent wan ifup]");
  plain.Printf("load {}\tdone", "manuf");
  plain.Print("as is\n");
  EXPECT_EQ(err->writes, (std::vector<std::string>{
                             "2026/09/28 07:01:18 [ifaceEvent wan ifup]\n",
                             "2026/09/28 07:01:18 load manuf\tdone\n",
                             "2026/09/28 07:01:18 as is\n",
                         }));
}

}  // namespace
}  // namespace tl::logger
