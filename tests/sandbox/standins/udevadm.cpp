// udevadm of the simulated router: "settle" and "trigger" do what udev would
// do for the mapped disks (see sandbox/common/disks.h): make the nodes of
// partitions the kernel lists now and remove those of partitions that are
// gone. parted calls "udevadm settle" after every table change and on print,
// so partitions made by the program under test appear as on a router.
// Every call is recorded; other verbs answer from /sim/answers.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sandbox/common/disks.h"
#include "sandbox/common/io.h"
#include "sandbox/common/sim.h"

using namespace tl::sandbox;

namespace {

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto st = RecordCall("udevadm", args); !st) {
    std::fprintf(stderr, "udevadm: %s\n", st.error().what());
    return 125;
  }
  if (!args.empty() && (args[0] == "settle" || args[0] == "trigger")) {
    auto disks = ReadSimDisks(SimDir() / "disks");
    if (!disks) {
      std::fprintf(stderr, "udevadm: %s\n", disks.error().what());
      return 1;
    }
    if (auto st = MirrorDiskNodes("/dev", "/sys/class/block", *disks); !st) {
      std::fprintf(stderr, "udevadm: %s\n", st.error().what());
      return 1;
    }
    return 0;
  }
  return PrintAnswer("udevadm", args);
}

}  // namespace

int main(int argc, char** argv) { return GuardedMain("udevadm", Run, argc, argv); }
