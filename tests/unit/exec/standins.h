// Recording stand-ins for the router's tools, put first on PATH for a test
// suite: `uci` and `ubus` append their arguments (and uci its standard input)
// to files in a scratch directory; `bash` records the bytes it is fed on
// standard input before handing them to the real shell.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/temp_dir.h"

namespace tl::exec::testing {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& s, bool exec = false) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
  if (exec) ::chmod(p.c_str(), 0755);
}

class StandIns {
 public:
  StandIns() {
    bin_ = dir_ / "bin";
    std::filesystem::create_directories(bin_);
    // Arguments one per line in brackets, so empty ones and blanks show.
    WriteFile(bin_ / "uci",
              "#!/bin/bash\n"
              "{ printf 'uci'; printf ' [%s]' \"$@\"; printf '\\n'; } >> \"$TL_REC/calls\"\n"
              "if [ \"$2\" = batch ]; then cat >> \"$TL_REC/uci-stdin\"; fi\n"
              "exit 0\n",
              true);
    WriteFile(bin_ / "ubus",
              "#!/bin/bash\n"
              "{ printf 'ubus'; printf ' [%s]' \"$@\"; printf '\\n'; } >> \"$TL_REC/calls\"\n"
              "if [ -f \"$TL_REC/ubus-stderr\" ]; then cat \"$TL_REC/ubus-stderr\" >&2; fi\n"
              "if [ -f \"$TL_REC/ubus-reply\" ]; then cat \"$TL_REC/ubus-reply\"; fi\n"
              "exit $(cat \"$TL_REC/ubus-exit\" 2>/dev/null || echo 0)\n",
              true);
    WriteFile(bin_ / "bash",
              "#!/bin/bash\n"
              "if [ $# -eq 0 ]; then cat > \"$TL_REC/bash-stdin\"; exec /bin/bash < \"$TL_REC/bash-stdin\"; fi\n"
              "exec /bin/bash \"$@\"\n",
              true);
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    ::setenv("TL_REC", dir_.c_str(), 1);
  }
  ~StandIns() {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("TL_REC");
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::string Calls() const { return ReadFile(dir_ / "calls"); }
  std::string Fed() const { return ReadFile(dir_ / "bash-stdin"); }
  std::string UciStdin() const { return ReadFile(dir_ / "uci-stdin"); }
  void Reset() const {
    for (auto* f : {"calls", "bash-stdin", "uci-stdin", "ubus-reply", "ubus-stderr", "ubus-exit"}) {
      std::filesystem::remove(dir_ / f);
    }
  }
  void UbusReplies(const std::string& out, const std::string& err = "", int code = 0) const {
    WriteFile(dir_ / "ubus-reply", out);
    WriteFile(dir_ / "ubus-stderr", err);
    WriteFile(dir_ / "ubus-exit", std::to_string(code));
  }

 private:
  tl::testing::TempDir tmp_{"tl-exec"};
  std::filesystem::path dir_ = tmp_.path(), bin_;
  std::string old_path_;
};

}  // namespace tl::exec::testing
