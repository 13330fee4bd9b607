// The uci stand-in: OpenWrt's output forms, staging until commit, batches.
#include <gtest/gtest.h>

#include <thread>

#include "sandbox/client/sandbox.h"
#include "standin_env.h"

namespace tl::sandbox {
namespace {

// Two anonymous rule sections surround a named one. Positional selectors count every rule section,
// so named is also @rule[1] and the last anonymous one is @rule[2]. descr holds an escaped single
// quote and empty holds an empty value.
constexpr char kPackage[] = R"(
config interface 'lan'
	option proto 'static'
	list dns '1.1.1.1'
	list dns '8.8.8.8'
	option descr 'Bob'\''s LAN'
	option empty ''

config rule
	option name 'first'

config rule 'named'
	option name 'second'

config rule
	option name 'third'
	list port '22'

)";

// show names anonymous sections by position and named ones by name. A list prints as quoted words
// on one line, and quotes inside values come back in the file's '\'' form.
TEST(UciStandIn, ShowAndGetPrintWhatOpenWrtPrints) {
  StandInEnv env;
  env.Write("conf/pkg", kPackage);
  auto show = env.Uci({"show", "pkg"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "pkg.lan=interface\n"
            "pkg.lan.proto='static'\n"
            "pkg.lan.dns='1.1.1.1' '8.8.8.8'\n"
            "pkg.lan.descr='Bob'\\''s LAN'\n"
            "pkg.lan.empty=''\n"
            "pkg.@rule[0]=rule\n"
            "pkg.@rule[0].name='first'\n"
            "pkg.named=rule\n"
            "pkg.named.name='second'\n"
            "pkg.@rule[2]=rule\n"
            "pkg.@rule[2].name='third'\n"
            "pkg.@rule[2].port='22'\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"get", "pkg.lan.dns"}, 0, "1.1.1.1 8.8.8.8\n"},
      {{"get", "pkg.lan"}, 0, "interface\n"},
      {{"get", "pkg.lan.descr"}, 0, "Bob's LAN\n"},
      {{"get", "pkg.@rule[1].name"}, 0, "second\n"},
      {{"get", "pkg.@rule[-1].name"}, 0, "third\n"},
      {{"show", "pkg.@rule[-1].port"}, 0, "pkg.@rule[2].port='22'\n"},
      {{"show", "pkg.named"}, 0, "pkg.named=rule\npkg.named.name='second'\n"},
      {{"-d", ",", "get", "pkg.lan.dns"}, 0, "1.1.1.1,8.8.8.8\n"},
      // Missing entries: status 1 and nothing on standard output.
      {{"get", "pkg.lan.nope"}, 1, ""},
      {{"get", "pkg.@rule[3].name"}, 1, ""},
      {{"get", "nope.lan.proto"}, 1, ""},
      {{"show", "pkg.lan.nope"}, 1, ""},
      {{"show", "nope"}, 1, ""},
  };
  // A list is joined with blanks, or with the -d separator; a section alone gives its type;
  // @rule[-1] selects the last rule. Every miss, whether option, section index or package, gives
  // status 1, "uci: Entry not found" on stderr and nothing on stdout.
  for (const auto& c : cases) {
    auto r = env.Uci(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.status == 0 ? "" : "uci: Entry not found\n") << c.args.back();
  }
  // -q keeps the status 1 of a miss but silences stderr.
  auto quiet = env.Uci({"-q", "get", "pkg.lan.nope"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");

  // export writes a package line and a blank line, then the file's sections.
  auto exported = env.Uci({"export", "pkg"});
  EXPECT_TRUE(exported.out.starts_with("package pkg\n\nconfig interface 'lan'\n\toption proto 'static'\n"))
      << exported.out;
}

TEST(UciStandIn, ChangesAreStagedUntilCommit) {
  StandInEnv env;
  env.Write("conf/pkg", kPackage);
  env.Write("conf/mdadm", "\nconfig array\n\toption uuid 'a'\n\nconfig array\n\toption uuid 'b'\n\nconfig array\n"
                          "\toption uuid 'c'\n\n");
  // The value carries blanks, quotes of both kinds, shell substitutions and a newline. It must be
  // stored and returned word for word, never run.
  const std::string hostile = "a=b c 'q' \"d\" $(reboot) `x`\nline2";
  struct Step {
    std::vector<std::string> args;
    int status;
  } steps[] = {
      {{"set", "pkg.lan.proto=dhcp"}, 0},
      {{"set", "pkg.lan.dns=9.9.9.9"}, 0},  // a list set to one value becomes an option
      {{"set", "pkg.wan=interface"}, 0},
      {{"set", "pkg.wan.hostile=" + hostile}, 0},
      {{"set", "pkg.@rule[0]=redirect"}, 0},
      {{"add", "pkg", "share"}, 0},
      {{"set", "pkg.@share[-1].path=/mnt/a"}, 0},
      {{"add_list", "pkg.@share[-1].ro=alice"}, 0},
      {{"add_list", "pkg.@share[-1].ro=bob"}, 0},
      {{"del_list", "pkg.@share[-1].ro=alice"}, 0},
      {{"del", "pkg.named"}, 0},
      {{"delete", "pkg.lan.empty"}, 0},
      {{"set", "pkg.lan.descr="}, 0},  // an empty value removes the option
      {{"set", "pkg.lan.gone="}, 0},   // ... and is no error when it is missing
      // Refused, with nothing staged.
      {{"delete", "pkg.lan.nope"}, 1},
      {{"delete", "pkg.nope"}, 1},
      {{"set", "pkg.nope.x=1"}, 1},
      {{"set", "pkg.lan.bad-name=1"}, 1},
      {{"set", "pkg.lan.a b=1"}, 1},
      {{"set", "pkg.bad-section=x"}, 1},
      {{"set", "pkg.lan.v=ends\\"}, 1},
      {{"add", "nope", "x"}, 1},
      // The same selector, taken anew each time over what is staged.
      {{"del", "mdadm.@array[0]"}, 0},
      {{"del", "mdadm.@array[0]"}, 0},
  };
  // The two identical deletes of mdadm.@array[0] resolve against staged state: the first removes
  // uuid a, the second then finds b at index 0, leaving c. Refused steps include names with a dash
  // or blank, a value ending in a backslash and an unknown package.
  for (const auto& s : steps) {
    auto r = env.Uci(s.args);
    EXPECT_EQ(r.status, s.status) << s.args.back() << ": " << r.err;
  }
  // Until commit every change lives only in the delta directory, while get and changes already
  // read through it.
  EXPECT_EQ(env.Read("conf/pkg"), kPackage) << "nothing reaches the file before commit";
  EXPECT_EQ(env.Uci({"get", "pkg.wan.hostile"}).out, hostile + "\n");
  EXPECT_EQ(env.Uci({"get", "mdadm.@array[0].uuid"}).out, "c\n");
  EXPECT_NE(env.Uci({"changes", "pkg"}).out.find("pkg.lan.proto='dhcp'\n"), std::string::npos);

  // Committing pkg turns the first rule into redirect and drops named. lan keeps proto and a
  // single dns option, and wan and the new share are appended, with ro holding only bob after
  // alice was removed. The hostile value's single quotes become '\'' and its newline stays raw.
  EXPECT_EQ(env.Uci({"commit", "pkg"}).status, 0);
  EXPECT_EQ(env.Uci({"commit", "dnsmasq"}).status, 0) << "a package that does not exist commits nothing";
  EXPECT_EQ(env.Read("conf/pkg"),
            "\nconfig interface 'lan'\n"
            "\toption proto 'dhcp'\n"
            "\toption dns '9.9.9.9'\n"
            "\nconfig redirect\n"
            "\toption name 'first'\n"
            "\nconfig rule\n"
            "\toption name 'third'\n"
            "\tlist port '22'\n"
            "\nconfig interface 'wan'\n"
            "\toption hostile 'a=b c '\\''q'\\'' \"d\" $(reboot) `x`\nline2'\n"
            "\nconfig share\n"
            "\toption path '/mnt/a'\n"
            "\tlist ro 'bob'\n"
            "\n");
  EXPECT_EQ(env.Uci({"changes", "pkg"}).out, "");
  // Committing one package leaves another's changes staged, and commit with no package then writes
  // them all.
  EXPECT_NE(env.Read("conf/mdadm").find("'a'"), std::string::npos) << "mdadm is still staged";
  EXPECT_EQ(env.Uci({"commit"}).status, 0);
  EXPECT_EQ(env.Read("conf/mdadm"), "\nconfig array\n\toption uuid 'c'\n\n");
}

TEST(UciStandIn, RevertDropsOnlyThatPackagesStagedChanges) {
  StandInEnv env;
  env.Write("conf/pkg", kPackage);
  env.Write("conf/other", "\nconfig main 'main'\n\toption x '1'\n\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"set", "pkg.lan.proto=dhcp"}, {"add", "pkg", "device"}, {"set", "other.main.x=2"}}) {
    ASSERT_EQ(env.Uci(args).status, 0) << args.back();
  }
  // Reverting pkg drops both its set and its added device. other keeps its staged x=2, which the
  // later commit writes while pkg's file stays as it was.
  EXPECT_EQ(env.Uci({"revert", "pkg"}).status, 0);
  EXPECT_EQ(env.Uci({"changes", "pkg"}).out, "");
  EXPECT_EQ(env.Uci({"get", "pkg.lan.proto"}).out, "static\n");
  EXPECT_EQ(env.Uci({"changes", "other"}).out, "other.main.x='2'\n");
  EXPECT_EQ(env.Uci({"commit"}).status, 0);
  EXPECT_EQ(env.Read("conf/pkg"), kPackage);
  EXPECT_EQ(env.Read("conf/other"), "\nconfig main 'main'\n\toption x '2'\n\n");
}

TEST(UciStandIn, BatchRunsEveryLineAsTheFileLexerQuotes) {
  StandInEnv env;
  env.Write("conf/cordashe", "\nconfig global\n\toption enabled '0'\n\nconfig share\n\toption name 'old'\n\n");
  // The form the service writes: values quoted for uci, a failing line in
  // the middle, a line ending in a blank, a value over two lines.
  auto r = env.Uci({"-q", "batch"},
                   "add cordashe share \n"
                   "set cordashe.@global[0].enabled=1\n"
                   "set cordashe.@share[1]=share\n"
                   "set cordashe.@share[1].name='Bob'\\''s files'\n"
                   "del cordashe.@share[1].ro\n"
                   "add_list cordashe.@share[1].ro='alice'\n"
                   "set cordashe.@share[1].note='two\n"
                   "lines'\n"
                   "commit cordashe\n");
  // The add's trailing blank is ignored and the new share becomes @share[1]. The del of a missing
  // ro option fails without ending the batch, and -q hides its error. The quoted note spans two
  // input lines and keeps its newline. The commit inside the batch writes the file.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(env.Read("conf/cordashe"),
            "\nconfig global\n\toption enabled '1'\n"
            "\nconfig share\n\toption name 'old'\n"
            "\nconfig share\n\toption name 'Bob'\\''s files'\n\tlist ro 'alice'\n\toption note 'two\nlines'\n\n");

  // Without -q the failing line is reported; the batch still succeeds.
  auto loud = env.Uci({"batch"}, "del cordashe.@share[0].nope\n");
  EXPECT_EQ(loud.status, 0);
  EXPECT_EQ(loud.err, "uci: Entry not found\n");
  // An unclosed quote at the end of input fails the whole batch with status 1.
  auto unterminated = env.Uci({"batch"}, "set cordashe.@share[0].name='open\n");
  EXPECT_EQ(unterminated.status, 1);
}

// An answer for one exact command line fails it before anything is staged;
// no other line (nor the same words with other options) is touched, and a
// queue line comes before the status file.
TEST(UciStandIn, AnswerFilesFailOneCommandLine) {
  StandInEnv env;
  env.Write("conf/pkg", kPackage);
  // The answer file is named after the argument words joined by blanks, so it matches only a uci
  // call with exactly set pkg.lan.proto=dhcp and no -c or -P.
  env.Write("sim/answers/uci/set pkg.lan.proto=dhcp.status", "1\n");
  env.Write("sim/answers/uci/set pkg.lan.proto=dhcp.err", "uci: Invalid argument\n");
  env.Write("sim/answers/uci/default.status", "1\n");  // never used: no fall-back for uci
  env.Write("sim/answers/uci/commit pkg.queue", "3\n");

  RunResult failed = env.Run("uci", {"set", "pkg.lan.proto=dhcp"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "uci: Invalid argument\n");
  // The refused set staged nothing.
  EXPECT_EQ(env.Uci({"changes", "pkg"}).out, "");
  EXPECT_EQ(env.Uci({"set", "pkg.lan.proto=static"}).status, 0);
  EXPECT_EQ(env.Uci({"set", "pkg.lan.proto=dhcp"}).status, 0);  // other words: -c and -P come first

  // The queued 3 answers the bare commit. The same commit with -c and -P does not match, so it
  // runs for real and writes the dhcp value staged just before.
  EXPECT_EQ(env.Run("uci", {"commit", "pkg"}).status, 3);
  EXPECT_EQ(env.Run("uci", {"-c", env.Path("conf").string(), "-P", env.Path("delta").string(), "commit", "pkg"}).status,
            0);
  EXPECT_NE(env.Read("conf/pkg").find("option proto 'dhcp'"), std::string::npos);
  // The refused call is recorded like every other.
  EXPECT_NE(env.Read("sim/rec/calls.jsonl").find(R"({"tool":"uci","argv":["set","pkg.lan.proto=dhcp"]})"),
            std::string::npos);
}

TEST(UciStandIn, ConcurrentWritersAreSerialised) {
  StandInEnv env;
  env.Write("conf/pkg", "\nconfig list 'l'\n\n");
  std::vector<std::thread> writers;
  // Eight threads each add one value to the same list at once; a lost update between them would
  // drop a digit from the staged list.
  for (int i = 0; i < 8; ++i) {
    // env is captured by reference, which holds because every thread is joined before env goes out
    // of scope.
    writers.emplace_back([&env, i] { env.Uci({"add_list", "pkg.l.v=" + std::to_string(i)}); });
  }
  for (auto& t : writers) t.join();
  auto r = env.Uci({"get", "pkg.l.v"});
  for (int i = 0; i < 8; ++i) EXPECT_NE(r.out.find(std::to_string(i)), std::string::npos) << r.out;
  EXPECT_EQ(env.Uci({"commit", "pkg"}).status, 0);
  // Committing keeps the values and their order as staged.
  EXPECT_EQ(env.Uci({"get", "pkg.l.v"}).out, r.out);
}

// Inside the router: the service's writes through uci reach /etc/config only
// on commit, the host's /etc stays as it was, and the call log shows the
// commit-and-announce order.
TEST(UciStandIn, InsideTheSandboxCommitsReachOnlyTheRoutersConfig) {
  auto sb = Sandbox::Create();
  ASSERT_TRUE(sb.has_value()) << sb.error().text();
  bool host_had_config = std::filesystem::exists("/etc/config");
  // bash's <<- strips leading tabs from the here-document, so the batch lines reach uci without
  // them. grep -c prints 0 because the staged address is not yet in /etc/config/network, while uci
  // get already sees it.
  auto r = sb->Run({"bash", "-c", R"(
    uci set 'tessalune.main.probe=a b'
    uci -q batch <<-'EOF' >/dev/null
	set network.lan.ipaddr='192.168.50.1'
	add_list network.@device[0].ports='eth2'
	EOF
    grep -c 192.168.50.1 /etc/config/network
    uci get network.lan.ipaddr
    uci commit network
    ubus call service event '{"type":"config.change", "data":{"package":"network"}}'
    uci commit dhcp
    ubus call service event '{"type":"config.change", "data":{"package":"dhcp"}}'
  )"});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_EQ(r->out, "0\n192.168.50.1\n");
  auto network = sb->ReadFile("/etc/config/network");
  EXPECT_NE(network.value_or("").find("option ipaddr '192.168.50.1'"), std::string::npos);
  // eth2 follows the eth0 port that the router fixture already lists.
  EXPECT_NE(network.value_or("").find("list ports 'eth0'\n\tlist ports 'eth2'"), std::string::npos);
  EXPECT_EQ(sb->ReadFile("/etc/config/tessalune").value_or("").find("probe"), std::string::npos)
      << "tessalune was not committed";
  // Staged changes outlast a run: a later Run still reads the uncommitted tessalune value.
  EXPECT_EQ(sb->Run({"uci", "get", "tessalune.main.probe"})->out, "a b\n") << "still staged in the next run";
  EXPECT_EQ(std::filesystem::exists("/etc/config"), host_had_config);

  auto calls = sb->Calls();
  ASSERT_TRUE(calls.has_value());
  std::vector<std::string> seq;
  for (const auto& c : *calls) {
    // Only commits naming one package are kept, and each ubus event is reduced to its package
    // name. at + 11 skips the 11 characters of "package":" to the name's first letter, and the
    // next quote ends it.
    if (c.tool == "uci" && c.argv.size() == 2 && c.argv[0] == "commit") seq.push_back("commit " + c.argv[1]);
    if (c.tool == "ubus" && c.json.find("\"method\":\"event\"") != std::string::npos) {
      auto at = c.json.find("\"package\":\"");
      seq.push_back("event " + c.json.substr(at + 11, c.json.find('"', at + 11) - at - 11));
    }
  }
  EXPECT_EQ(seq, (std::vector<std::string>{"commit network", "event network", "commit dhcp", "event dhcp"}));
}

}  // namespace
}  // namespace tl::sandbox
