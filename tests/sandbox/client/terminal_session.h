// A program run on a pseudo-terminal, for tests of terminal dialogues (the
// console menu): keys are sent as a person would type them and the screen
// output is searched for what should appear.
//
//   auto t = tl::sandbox::TerminalSession::Start(sb->LaunchArgv({TL_BINARY}));
//   ASSERT_TRUE(t->Expect("q、QUIT"));
//   t->Send(tl::sandbox::kKeyDown);
//   t->Send("\r");
//   auto status = t->Wait();  // exit status
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace tl::sandbox {

inline constexpr std::string_view kKeyUp = "\x1b[A";
inline constexpr std::string_view kKeyDown = "\x1b[B";
inline constexpr std::string_view kKeyEnter = "\r";
inline constexpr std::string_view kKeyCtrlC = "\x03";

class TerminalSession {
 public:
  static Result<TerminalSession> Start(const std::vector<std::string>& argv);
  TerminalSession(TerminalSession&& o) noexcept;
  TerminalSession& operator=(TerminalSession&&) = delete;
  ~TerminalSession();  // kills and reaps a program still running

  Status Send(std::string_view keys);
  // Waits until text appears in the output after what earlier Expects
  // consumed, and consumes up to its end.
  Status Expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The whole output so far, carriage returns left out.
  const std::string& output() const { return out_; }
  // Reads the rest of the output, then the exit status (128 + signal when killed).
  Result<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  TerminalSession(pid_t pid, UniqueFd master) : pid_(pid), master_(std::move(master)) {}
  // Reads what is there within wait; false at the end of the output.
  bool Pump(std::chrono::milliseconds wait);
  pid_t pid_ = -1;
  UniqueFd master_;
  std::string out_;
  size_t seen_ = 0;
};

}  // namespace tl::sandbox
