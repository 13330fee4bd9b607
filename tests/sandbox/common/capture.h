// Runs a host tool from a stand-in and keeps its standard output (the block
// and lsblk stand-ins read real tools' output and rewrite it).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/error.h"

namespace tl::sandbox {

struct Captured {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
};

// argv[0] is looked up on PATH. Standard error goes to /dev/null unless
// keep_stderr.
Result<Captured> RunCaptured(const std::vector<std::string>& argv, bool keep_stderr = false);

// Standard output of `blkid -p <dev>`, "" when blkid finds nothing or fails.
std::string BlkidProbe(const std::string& dev);

// The KEY="value" pairs of one blkid line ("/dev/sdb1: UUID=\"...\" TYPE=\"ext4\"").
std::map<std::string, std::string> BlkidFields(const std::string& line);

}  // namespace tl::sandbox
