/*
 * Runs the console menu and its actions. MainPrompt builds the labels from MainSelection, hides
 * the WAN entry unless IsWanPresent answers true, and loops on a terminal select whose chosen text
 * is mapped back to its number. Each number leads to a Prompt method, which reads more input
 * through term_, reaches other areas only through ops_ or through shell lines run by RunIgnored,
 * and writes to out_. The install path copies the source disk through VerboseReader and exec::Dd,
 * marks the end of the copy, repairs a GPT table with shell steps around FixGptChecksums, then
 * reboots and ends the process.
 */
#include "cmd/console.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "cmd/command_table.h"
#include "core/sys_error.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "exec/runner.h"
#include "exec/shell.h"
#include "net/address.h"
#include "net/ip.h"

namespace tl::cmd {

// Keys are the exact texts the select list shows and returns, so GetMainSelection finds an entry
// only by its full label; values are the numbers MainPrompt switches on, with q mapped to
// kSelectionQuit.
const std::map<std::string, int>& MainSelection() {
  static const std::map<std::string, int> menu = {
      {"0\u3001Show Interfaces", 0}, {"1\u3001Change LAN IP", 1}, {"2\u3001Allow WAN Access", 2},
      {"3\u3001Install X86", 3},     {"4\u3001Reset", 4},         {"q\u3001QUIT", 255},
  };
  return menu;
}

// With no command word, or a first word that names none, the console runs;
// its error is printed like any command's.
Status RunProgramAction(Invocation& inv) { return inv.ops.MainPrompt(); }

namespace {

// Must equal the WAN entry's value in MainSelection, because MainPrompt hides that entry by this
// number.
constexpr int kSelectionWan = 2;
// The value of the q entry; MainPrompt returns Ok on it.
constexpr int kSelectionQuit = 255;
// Block size handed to exec::Dd for the disk copy.
constexpr int64_t kCopyBlockSize = 4096;
// Passed to BatchRun as the timeout for the umount lines before the copy.
constexpr unsigned kUnmountTimeoutSeconds = 10;
// Pause between the remove-USB notice and the reboot command.
constexpr auto kRebootDelay = std::chrono::seconds(3);

// Shell lines whose outcome the console does not act on.
void RunIgnored(const exec::Commands& lines, unsigned timeout_seconds = 0) {
  // Runs the lines with a background context and discards the status, so a failing line never
  // stops the caller.
  [[maybe_unused]] Status s = exec::BatchRun(Context::Background(), lines, timeout_seconds);
}

// Writes v little-endian at off; errors are ignored, as the repair's
// checksum step ignores them.
void PutLE32(int fd, off_t off, uint32_t v) {
  // Least significant byte first: 0x11223344 is written as 44 33 22 11.
  std::array<unsigned char, 4> b{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                 static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  [[maybe_unused]] ssize_t n = ::pwrite(fd, b.data(), b.size(), off);
}

// Recomputes the primary GPT header's two checksums on the target after the
// partition entries were copied into it: the entry array's (16384 bytes at
// 1024, stored at 600) and then the header's (bytes 512..603 with its own
// checksum field counted as zero, stored at 528).
Status FixGptChecksums(const std::string& target) {
  // Only the open can fail this function; each later read and write ignores its outcome.
  UniqueFd fd(::open(target.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", target, errno));
  // Holds 128 slots of 128 bytes. The vector starts zeroed, so any bytes a short read leaves out
  // count as zero in the checksum.
  std::vector<unsigned char> entries(16384);
  [[maybe_unused]] ssize_t n = ::pread(fd.get(), entries.data(), entries.size(), 1024);
  // Written before the header is read back below: offset 600 lies in the 532..603 range, so the
  // header checksum then covers the new entry checksum.
  PutLE32(fd.get(), 600, static_cast<uint32_t>(crc32(0, entries.data(), static_cast<uInt>(entries.size()))));
  // Zero-initialised, so header[16..19], where the checksum field sits, stays zero.
  std::array<unsigned char, 92> header{};
  // Bytes 512..527 go to header[0..15]; the next read skips 528..531 and puts 532..603 in
  // header[20..91], since 20 + 72 = 92.
  n = ::pread(fd.get(), header.data(), 16, 512);
  n = ::pread(fd.get(), header.data() + 20, 72, 532);
  PutLE32(fd.get(), 528, static_cast<uint32_t>(crc32(0, header.data(), static_cast<uInt>(header.size()))));
  return Ok();
}

}  // namespace

// Example: title "Eth", body "a\nb" and prefix "  " give "Eth:\n----\n  a\n  b\n\n". A body ending
// in a line feed yields one more prefixed empty line, and an empty body yields a single prefix
// line.
std::string IpHeader(std::string_view title, std::string_view body, std::string_view prefix) {
  std::string out = std::string(title) + ":\n" + std::string(title.size() + 1, '-') + "\n";
  size_t start = 0;
  for (;;) {
    size_t nl = body.find('\n', start);
    out += prefix;
    out += body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out += '\n';
  return out;
}

const std::vector<std::string>& WanAccessScript() {
  // Lines 5-7 and 9 begin with tabs, which <<- strips from the here-document.
  // Only the zone named exactly "wan" is opened: a zone whose name merely
  // contains it ("wan6", "guest_wan") must stay as it is, and with no such
  // zone nothing is staged or committed.
  static const std::vector<std::string> script = {
      "/etc/init.d/wan_drop stop >/dev/null 2>&1",
      "/etc/init.d/wan_drop disable >/dev/null 2>&1",
      R"(WAN_ZONE=$(uci show firewall | grep -Ex "firewall\.@zone\[[0-9]+\]\.name='wan'" | head -n1 | head -c -12))",
      R"(if [ -n "$WAN_ZONE" ] && [ "`uci get ${WAN_ZONE}.input`" != "ACCEPT" ]; then)",
      "\tuci -q batch <<-EOF >/dev/null",
      "\t\tset ${WAN_ZONE}.input=ACCEPT",
      "\t\tcommit firewall",
      "EOF",
      "\t/etc/init.d/firewall reload >/dev/null",
      "fi",
  };
  return script;
}

Result<size_t> VerboseReader::operator()(std::span<char> buf) {
  ssize_t n;
  // Retries a read interrupted by a signal; any other error ends the copy with a failure.
  do n = ::read(fd_, buf.data(), buf.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(SysError("read", errno));
  // End of input: the notice is printed and 0 tells the caller the source is exhausted.
  if (n == 0) {
    std::fputs("\nRead OK, Writing, Please wait!\n", out_);
    std::fflush(out_);
    return 0;
  }
  total_ += n;
  // Prints at most one dot per call, and next_step_ advances one step each time. With step 10000
  // and reads of 4096, the first dot comes on the third read (total 12288) and the next threshold
  // becomes 20000.
  if (next_step_ < total_) {
    next_step_ += step_;
    std::fputc('.', out_);
    std::fflush(out_);
  }
  return static_cast<size_t>(n);
}

void Console::Println(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

// The first label starts highlighted. A select failure flushes out_ and ends the process with 255
// instead of returning; a chosen text missing from MainSelection returns an error.
Result<int> Console::GetMainSelection(const std::vector<std::string>& labels) {
  auto sel = term_.Select("Console", labels, 0);
  if (!sel) {
    std::fflush(out_);
    std::exit(255);
  }
  auto it = MainSelection().find(sel->text);
  if (it == MainSelection().end()) return Fail("item not found");
  return it->second;
}

Status Console::MainPrompt() {
  // An error from IsWanPresent counts as no WAN, so the WAN entry is hidden.
  bool wan = ops_.IsWanPresent().value_or(false);
  std::vector<std::string> labels;
  for (const auto& [label, value] : MainSelection()) {
    if (value == kSelectionWan && !wan) continue;
    labels.push_back(label);
  }
  // Sorting by text puts the digit-led labels in number order and the q entry last.
  std::sort(labels.begin(), labels.end());
  // Loops until quit, reset, a failed listing or install, or a failed select or lookup; only the
  // select or lookup failure is returned as an error.
  for (;;) {
    Result<int> sel = GetMainSelection(labels);
    if (!sel) return Fail(sel.error());
    switch (*sel) {
      case 0:
        if (Status s = PromptIpShow(); !s) {
          Println("error: " + s.error().text());
          return Ok();
        }
        break;
      case 1:
        // Errors from the address change and from WAN access are dropped, and the menu shows
        // again.
        static_cast<void>(PromptIpModify());
        break;
      case 2:
        static_cast<void>(PromptWanAccess());
        break;
      case 3:
        if (Status s = PromptInstallX86(); !s) {
          Println("error: " + s.error().text());
          return Ok();
        }
        break;
      case 4:
        // Reset ends the console whether or not it was confirmed.
        static_cast<void>(PromptReset());
        return Ok();
      case kSelectionQuit:
        return Ok();
      default:
        break;
    }
  }
}

Status Console::PromptIpShow() {
  // Each interface becomes an upper-cased heading at depth 0, its addresses and port name at depth
  // 1, and each port's name, link and speed at depth 2 for RenderList.
  auto ifaces = ops_.NetworkInterfaceStatus(Context::Background());
  if (!ifaces) return Fail(ifaces.error());
  if (ifaces->empty()) {
    // Printed here as well as returned; MainPrompt then prints the error too and leaves.
    Println("No interfaces found!");
    return Fail("No interfaces found");
  }
  std::vector<term::ListItem> items;
  for (const ConsoleInterface& i : *ifaces) {
    items.push_back({0, AsciiUpper(i.name)});
    items.push_back({1, "IPv4: " + i.ipv4_addr});
    items.push_back({1, "IPv6: " + i.ipv6_addr});
    items.push_back({1, "DeviceName: " + i.port_name});
    items.push_back({1, "Devices:"});
    for (const ConsolePort& p : i.ports) {
      items.push_back({2, "Name: " + p.name});
      items.push_back({2, "Link: " + p.link_state});
      items.push_back({2, "Speed: " + p.link_speed});
    }
  }
  std::string block = IpHeader("Interfaces", term::RenderList(items), "");
  std::fwrite(block.data(), 1, block.size(), out_);
  std::fflush(out_);
  return Ok();
}

Result<std::string> Console::PromptIp() {
  // Accepts only text net::ParseIPv4 can parse; PromptIpModify relies on that when it dereferences
  // the parse result.
  return term_.Prompt("IP", [](std::string_view v) -> Status {
    if (!net::ParseIPv4(v)) return Fail("IP Invalid");
    return Ok();
  });
}

Result<std::string> Console::PromptMask() {
  // Accepted only if the text parses as IPv4 and its bytes pass IsValidIpv4Mask.
  return term_.Prompt("MASK(eg. 255.255.255.0)", [](std::string_view v) -> Status {
    auto a = net::ParseIPv4(v);
    if (!a || !net::IsValidIpv4Mask(net::AddressBytes(*a))) return Fail("MASK Invalid");
    return Ok();
  });
}

Status Console::PromptIpModify() {
  auto ip = PromptIp();
  if (!ip) return Fail(ip.error());
  auto mask = PromptMask();
  if (!mask) return Fail(mask.error());
  // The prompts also take the IPv4-mapped form (::ffff:a.b.c.d); the network
  // configuration only understands dotted IPv4, so that is what is written.
  const std::string ip4 = net::ParseIPv4(*ip)->String();
  const std::string mask4 = net::ParseIPv4(*mask)->String();
  // The outcome is only printed as OK or FAILED; the method returns Ok either way.
  Status s = ops_.LanSetting(ip4, mask4, false);
  Println(std::string(s ? "OK" : "FAILED") + " ip= " + ip4 + " mask= " + mask4);
  return Ok();
}

Status Console::PromptWanAccess() {
  auto sel = term_.Select("Allow access this device from WAN port, may cause security risks", {"OK, Continue", "NO"});
  if (!sel) return Fail(sel.error());
  // Any choice other than NO runs the script. Its outcome is not checked, so OK is printed
  // regardless.
  if (sel->text == "NO") return Ok();
  RunIgnored(WanAccessScript());
  Println("OK");
  return Ok();
}

Status Console::PromptInstallX86() {
  auto info = ops_.GetDiskInfoForX86Install(Context::Background());
  if (!info) return Fail(info.error());
  if (info->devs.empty()) {
    Println("Warning: No disk to install, please check! (Only support disk > 2.5 GiB)");
    return Fail("No disk to install");
  }
  std::vector<std::string> items;
  // Item i of the list is devs[i], and QUIT comes last, so an index past the disks means quit.
  for (const auto& d : info->devs) items.push_back(d.target + " [ " + d.size_str + " ] " + d.display_name);
  items.push_back("QUIT");

  const storage::X86InstallDev* dev = nullptr;
  // Either NO goes back to the disk list. QUIT in the second warning, or the QUIT item, leaves
  // with Ok before anything is written.
  while (dev == nullptr) {
    auto pick = term_.Select("Select Disk to install (Only show disk > 2.5 GiB)", items);
    if (!pick) return Fail(pick.error());
    if (pick->index >= info->devs.size()) return Ok();
    const auto& cand = info->devs[pick->index];
    auto first = term_.Select("Install " + info->root.name + " to " + cand.target + ", Will Loss All Data",
                              {"OK, Continue", "NO"});
    if (!first) return Fail(first.error());
    if (first->text == "NO") continue;
    auto again = term_.Select("Warning Again!!! Loss All " + cand.target + " Data", {"Install And Reboot", "NO", "QUIT"});
    if (!again) return Fail(again.error());
    if (again->text == "NO") continue;
    if (again->text == "QUIT") return Ok();
    dev = &cand;
  }

  // Each mount point is quoted for the shell and unmounted, with kUnmountTimeoutSeconds as the
  // batch timeout; failures are ignored and the copy goes on.
  if (!dev->mountpoints.empty()) {
    exec::Commands lines;
    for (const auto& mp : dev->mountpoints) lines.push_back("umount " + exec::ShellQuote(mp));
    RunIgnored(lines, kUnmountTimeoutSeconds);
  }

  const std::string source_path = "/dev/" + info->root.name;
  UniqueFd src(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) return Fail(SysError("open", source_path, errno));
  // Copies end bytes of the source and prints a dot about each twentieth of it: end 2000000000
  // gives a step of 100000000.
  const int64_t end = info->root.end;
  VerboseReader reader(src.get(), end / 20, out_);
  // std::ref makes Dd read through this reader object, so its running total and dot threshold
  // carry across blocks.
  if (Status s = exec::Dd(std::ref(reader), dev->target, kCopyBlockSize, end); !s) return s;

  {
    UniqueFd dst(::open(dev->target.c_str(), O_RDWR | O_CLOEXEC));
    if (!dst) return Fail(SysError("open", dev->target, errno));
    // Written right after the last copied byte, at offset end of the target; its result is
    // ignored, and the target is closed at the end of this block, before the table steps.
    static constexpr std::string_view kResetMarker = "RESET000";
    [[maybe_unused]] ssize_t n = ::pwrite(dst.get(), kResetMarker.data(), kResetMarker.size(), end);
  }

  // The first shell step makes a fresh GPT, then copies from source to target four bytes at 440,
  // 16 bytes at 568 (bs 8, skip 71), entries 0..2 at 1024 (bs 128, skip 8, count 3) and entry 127
  // at 17280 (skip 135).
  if (info->root.ptype == "GPT") {
    // The fresh table gives the target its own backup header; the copied
    // entries and disk GUID then make the primary header the source's.
    RunIgnored({
        "from=" + exec::ShellQuote(info->root.name),
        "to=" + exec::ShellQuote(dev->name),
        "boot_parts=3",
        R"(parted -s "/dev/$to" mktable gpt)",
        R"(dd if="/dev/$from" of="/dev/$to" bs=1 skip=440 seek=440 count=4 conv=notrunc,fsync 2>/dev/null)",
        R"(dd if="/dev/$from" of="/dev/$to" bs=8 skip=71 seek=71 count=2 conv=notrunc,fsync 2>/dev/null)",
        R"(dd if="/dev/$from" of="/dev/$to" bs=128 skip=8 seek=8 count=$boot_parts conv=notrunc,fsync 2>/dev/null)",
        R"(dd if="/dev/$from" of="/dev/$to" bs=128 skip=135 seek=135 count=1 conv=notrunc,fsync 2>/dev/null)",
    });
    // Runs only after those copies, which changed bytes both checksums cover; an open failure here
    // returns before the reboot.
    if (Status s = FixGptChecksums(dev->target); !s) return s;
    // Answers Fix to any question parted raises while printing, sets msftdata on partitions 2 and
    // 3 (seq 2 3), then has the kernel reread the table with partprobe.
    RunIgnored({
        "to=" + exec::ShellQuote(dev->name),
        "boot_parts=3",
        R"(echo Fix | parted "/dev/$to" print >/dev/null)",
        "for offset in `seq 2 $boot_parts` ; do",
        R"(    parted -s "/dev/$to" set $offset msftdata on)",
        "done",
        R"(partprobe "/dev/$to")",
    });
  }
  // Flushes written data and drops the page cache before rebooting.
  RunIgnored({"sync", "echo 3 >/proc/sys/vm/drop_caches"});
  Println("Please Remove the USB manually, wait 3s to reboot...");
  std::this_thread::sleep_for(kRebootDelay);
  Println("Rebooting");
  RunIgnored({"reboot now > /dev/null 2>&1"});
  // The process ends here, so a completed install never returns to MainPrompt.
  std::exit(0);
}

Status Console::PromptReset() {
  // Only YES runs firstboot; NO returns Ok with nothing changed, and MainPrompt leaves either way.
  auto sel = term_.Select("Reset to factory? will loss all configs", {"YES", "NO"});
  if (!sel) return Fail(sel.error());
  if (sel->text == "YES") {
    Println("Reseting and reboot...");
    RunIgnored({"firstboot -y -r > /dev/null 2>&1"});
  }
  return Ok();
}

Status RunConsole(Operations& ops) {
  // The console reads the terminal on standard input and writes to standard output.
  term::Terminal t(STDIN_FILENO, stdout);
  Console c(ops, t, stdout);
  return c.MainPrompt();
}

}  // namespace tl::cmd
