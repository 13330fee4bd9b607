/*
 * Checks the /proc conntrack text parser and the file walker built on it. ParseProcConntrackLine
 * is driven by a table of lines. It takes the first src= and dst= values that parse as addresses
 * and the first two bytes= values that parse as original and reply counts. It yields nothing
 * unless both addresses and at least one count are found. The ProcWalk fixture writes a file into
 * a temporary directory and renders each reported flow as "src>dst:orig/reply". Tests then compare
 * what WalkProcConntrackFlows passed to its callback with the Status it returned.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "traffic/conntrack.h"

namespace tl::traffic {
namespace {

// Expected addresses as String() prints them, plus the original and reply byte counts.
struct Want {
  std::string src, dst;
  uint64_t orig, reply;
};

TEST(ProcConntrackLine, Fields) {
  struct Case {
    const char* name;
    std::string line;
    std::optional<Want> want;
  };
  // Full-width IPv6 text comes back compressed. A single bytes= value leaves the reply at 0. In
  // the first-values case, src=bogus, bytes=abc, bytes=-3 and an empty bytes= are skipped, 12 and
  // 34 are taken and 56 is ignored. A tab separates fields like a space. A value above
  // 18446744073709551615 does not fit 64 bits, so 4 becomes the original count.
  const std::vector<Case> cases = {
      {"ipv4 with both counters",
       "ipv4     2 tcp      6 431999 ESTABLISHED src=192.168.1.10 dst=93.184.216.34 sport=51000 dport=443 "
       "packets=10 bytes=1500 src=93.184.216.34 dst=192.168.1.10 sport=443 dport=51000 packets=8 bytes=9000 "
       "[ASSURED] mark=0 zone=0 use=2",
       Want{"192.168.1.10", "93.184.216.34", 1500, 9000}},
      {"ipv6 written out in full",
       "ipv6     10 udp      17 29 src=fd00:0000:0000:0000:0000:0000:0000:0010 "
       "dst=2001:0db8:0000:0000:0000:0000:0000:0001 sport=5353 dport=53 packets=1 bytes=60 "
       "src=2001:0db8:0000:0000:0000:0000:0000:0001 dst=fd00:0000:0000:0000:0000:0000:0000:0010 sport=53 "
       "dport=5353 packets=1 bytes=80 mark=0 zone=0 use=2",
       Want{"fd00::10", "2001:db8::1", 60, 80}},
      {"one count is the request's, the reply's is 0",
       "ipv4 2 udp 17 10 src=10.0.0.2 dst=10.0.0.1 bytes=77 [UNREPLIED] src=10.0.0.1 dst=10.0.0.2",
       Want{"10.0.0.2", "10.0.0.1", 77, 0}},
      {"accounting off: no count, no flow",
       "ipv4 2 tcp 6 100 ESTABLISHED src=10.0.0.2 dst=10.0.0.1 sport=1 dport=2 src=10.0.0.1 dst=10.0.0.2 "
       "sport=2 dport=1 mark=0 use=1",
       std::nullopt},
      {"no destination", "ipv4 2 tcp 6 100 src=10.0.0.2 bytes=5 bytes=6", std::nullopt},
      {"first values that parse win; later counts ignored",
       "src=bogus src=10.0.0.9\tdst=10.0.0.1 dst=10.0.0.7 bytes=abc bytes=-3 bytes= bytes=12 bytes=34 bytes=56",
       Want{"10.0.0.9", "10.0.0.1", 12, 34}},
      {"a count beyond 64 bits is no count", "src=10.0.0.2 dst=10.0.0.1 bytes=99999999999999999999 bytes=4",
       Want{"10.0.0.2", "10.0.0.1", 4, 0}},
      {"IPv4-mapped addresses become IPv4", "src=::ffff:192.168.1.5 dst=::ffff:8.8.8.8 bytes=1 bytes=2",
       Want{"192.168.1.5", "8.8.8.8", 1, 2}},
      {"empty line", "", std::nullopt},
  };
  // has_value is compared first. A case expecting nothing therefore checks only that parsing
  // failed, and its fields are never read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseProcConntrackLine(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->src.String(), c.want->src);
    EXPECT_EQ(got->dst.String(), c.want->dst);
    EXPECT_EQ(got->orig_bytes, c.want->orig);
    EXPECT_EQ(got->reply_bytes, c.want->reply);
  }
}

// Fixture that writes a conntrack-format file and records the walker's output.
class ProcWalk : public ::testing::Test {
 protected:
  // Returns the path of nf_conntrack in the fixture's temp directory, overwritten with content.
  std::string Write(const std::string& content) { return dir_.Put("nf_conntrack", content); }
  // Flows are kept in callback order and the walk's Status goes to *st. The returned list is what
  // was reported before any error.
  std::vector<std::string> Walk(const std::string& path, Status* st) {
    std::vector<std::string> seen;
    *st = WalkProcConntrackFlows(path, [&](const ConntrackFlow& f) {
      seen.push_back(f.src.String() + ">" + f.dst.String() + ":" + std::to_string(f.orig_bytes) + "/" +
                     std::to_string(f.reply_bytes));
    });
    return seen;
  }
  tl::testing::TempDir dir_;
};

TEST_F(ProcWalk, ReportsUsableLinesIncludingAnUnterminatedLast) {
  Status st;
  // The garbage line and the empty line are skipped without an error. The last line has no newline
  // and is still reported, with reply 0 from its single count.
  auto seen = Walk(Write("src=10.0.0.2 dst=10.0.0.1 bytes=1 bytes=2\n"
                         "garbage line\n"
                         "\n"
                         "src=10.0.0.3 dst=10.0.0.1 bytes=3"),
                   &st);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(seen, (std::vector<std::string>{"10.0.0.2>10.0.0.1:1/2", "10.0.0.3>10.0.0.1:3/0"}));
}

TEST_F(ProcWalk, LongLinesUpToTheLimit) {
  // 300 KiB: past the first buffer, within the limit.
  std::string pad(300 * 1024, 'x');
  Status st;
  // The 300 KiB of padding sits in an unrecognised junk= field, so the long line still yields
  // bytes=5 and the next line is read normally.
  auto seen = Walk(Write("src=10.0.0.2 dst=10.0.0.1 junk=" + pad + " bytes=5\nsrc=10.0.0.4 dst=10.0.0.1 bytes=6\n"), &st);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(seen, (std::vector<std::string>{"10.0.0.2>10.0.0.1:5/0", "10.0.0.4>10.0.0.1:6/0"}));

  // 2 MiB: the walk stops with an error after the lines before it.
  std::string huge(2 * 1024 * 1024, 'y');
  // The 2 MiB line passes the 1,048,576-byte limit named in the error. The walk fails there: the
  // earlier line was already reported and the later one never is.
  seen = Walk(Write("src=10.0.0.2 dst=10.0.0.1 bytes=7\n" + huge + "\nsrc=10.0.0.4 dst=10.0.0.1 bytes=8\n"), &st);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("line of 1048576 bytes or more"), std::string::npos) << st.error().text();
  EXPECT_EQ(seen, (std::vector<std::string>{"10.0.0.2>10.0.0.1:7/0"}));
}

TEST_F(ProcWalk, MissingFileIsTheOpenError) {
  Status st;
  auto path = dir_.file("absent");
  Walk(path, &st);
  ASSERT_FALSE(st);
  // The error is "open <path>: " followed by the system's text for the failed open.
  EXPECT_EQ(st.error().text(), "open " + path + ": No such file or directory");
}

}  // namespace
}  // namespace tl::traffic
