// The simulated router's disks: loop devices the test client attached to
// image files of the sandbox root, seen by the router under disk names
// (sda, sdb, nvme0n1). /sim/disks maps them, one line per disk, fields
// separated by tabs: router name, kernel name (loopN), tran, vendor, model,
// serial.
//
// The block nodes under the router's names are made in the sandbox's own
// /dev from the kernel's numbers in /sys/class/block, never taken from the
// host's /dev; partitions the kernel lists for loopN (loopNpK) become
// <name>K, or <name>pK when the name ends in a digit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace tl::sandbox {

struct SimDisk {
  std::string name;    // router name: sda, nvme0n1
  std::string kernel;  // loopN
  std::string tran = "usb";
  std::string vendor;
  std::string model;
  std::string serial;
};

// Router disk and kernel names: lower-case letters and digits only.
bool IsSimDiskName(std::string_view name);

std::string FormatSimDisks(const std::vector<SimDisk>& disks);
// A missing file is no disk; a malformed line is an error.
Result<std::vector<SimDisk>> ReadSimDisks(const std::filesystem::path& path);

// Router name of kernel partition `kernel_part` ("loop3p2") of `disk`, or ""
// when it is no partition of that disk.
std::string RouterPartitionName(const SimDisk& disk, std::string_view kernel_part);

// Makes /dev/<name> and the nodes of the partitions the kernel lists now,
// and removes nodes of partitions that are gone. `dev` is the sandbox's /dev,
// `sys_block` /sys/class/block.
Status MirrorDiskNodes(const std::filesystem::path& dev, const std::filesystem::path& sys_block,
                       const std::vector<SimDisk>& disks);

}  // namespace tl::sandbox
