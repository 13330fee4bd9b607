// The console menu run on the router's terminal when no command is given:
// show the interfaces, change the LAN address, open the router to the WAN
// side, copy the running x86 system to another disk, factory reset. It
// reaches the areas only through the Operations link; everything it prints
// goes to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "cmd/operations.h"
#include "cmd/terminal.h"
#include "core/error.h"

namespace tl::cmd {

// The menu loop. When its own select list fails (interrupt, end of input, no
// terminal) the process exits at once with status 255; the install exits
// with 0 after starting the reboot.
Status RunConsole(Operations& ops);

// The pieces of the loop, over a terminal (tests drive them through a
// pseudo-terminal).
class Console {
 public:
  Console(Operations& ops, term::Terminal& term, std::FILE* out) : ops_(ops), term_(term), out_(out) {}

  Status MainPrompt();
  Status PromptIpShow();
  Status PromptIpModify();
  Status PromptWanAccess();
  Status PromptInstallX86();
  Status PromptReset();
  Result<std::string> PromptIp();
  Result<std::string> PromptMask();

 private:
  Result<int> GetMainSelection(const std::vector<std::string>& labels);
  void Println(std::string_view line);
  Operations& ops_;
  term::Terminal& term_;
  std::FILE* out_;
};

// title + ":", a line of "-" one longer than the title, each body line after
// prefix, then an empty line.
std::string IpHeader(std::string_view title, std::string_view body, std::string_view prefix);

// The script that opens the router to access from the WAN side: stops the
// WAN drop service and, when the zone named exactly "wan" does not accept
// input, makes it accept, commits the firewall and reloads it.
const std::vector<std::string>& WanAccessScript();

// Wraps a reader and prints a dot each time another `step` bytes have been
// read, then a notice at the end of its input.
class VerboseReader {
 public:
  VerboseReader(int fd, int64_t step, std::FILE* out) : fd_(fd), step_(step), next_step_(step), out_(out) {}
  Result<size_t> operator()(std::span<char> buf);
  int64_t total() const { return total_; }

 private:
  int fd_;
  int64_t total_ = 0;
  int64_t step_;
  int64_t next_step_;
  std::FILE* out_;
};

}  // namespace tl::cmd
