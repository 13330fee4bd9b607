// The kernel's connection-tracking table, read two ways: a netlink dump
// (libmnl) and the text table in /proc as the fall-back when
// netlink cannot be used. Both report, per flow, the endpoints of the
// request direction (the side that opened the flow) and the byte counters of
// both directions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/address.h"

namespace tl::traffic {

inline constexpr std::string_view kProcConntrackPath = "/proc/net/nf_conntrack";

struct ConntrackFlow {
  net::IPAddress src;  // request direction
  net::IPAddress dst;
  uint64_t orig_bytes = 0;   // sent by src
  uint64_t reply_bytes = 0;  // sent by dst
};

using FlowVisitor = std::function<void(const ConntrackFlow&)>;

// An open netlink connection to the connection tracker; the destructor closes
// it.
class ConntrackConn {
 public:
  virtual ~ConntrackConn() = default;
  // The whole table of both address families, counters left as they are.
  // Flows arrive while the dump is still running; they are collected here
  // and only handed out once the kernel finished the dump, so a dump that
  // breaks off half-way reports nothing. The list stays valid until
  // the next Dump; its storage is reused, so a large table is not allocated
  // and first touched again every few seconds.
  virtual Result<std::span<const ConntrackFlow>> Dump() = 0;
};

// Reads one received buffer of a dump (request `seq` on socket `portid`),
// appending its flows to out: from each flow message only the request
// direction's addresses (IPv4-mapped ones as IPv4) and the byte counters
// (0 when accounting is off); a flow without addresses is skipped. True once
// the buffer held the dump's end, false when more is to come. Errors: the
// kernel's error message or a reply to something else ("dump conntrack
// table: <reason>"), a flow message that does not parse.
Result<bool> ParseConntrackDump(std::span<const uint8_t> chunk, uint32_t seq, uint32_t portid,
                                std::vector<ConntrackFlow>& out);

// Opens a connection in the network namespace of the calling thread.
using ConntrackDialer = std::function<Result<std::unique_ptr<ConntrackConn>>()>;
Result<std::unique_ptr<ConntrackConn>> DialConntrack();

// One line of the text table. The first "src"/"dst" that parse as addresses
// belong to the request direction (the reply direction's come later); the
// first two "bytes" that parse as non-negative decimal 64-bit numbers are the
// request and reply counters. A line without an endpoint or without any
// "bytes" (accounting off) gives nothing; a missing second count is 0.
// IPv4-mapped addresses come out as IPv4.
std::optional<ConntrackFlow> ParseProcConntrackLine(std::string_view line);

// Calls fn for every usable line of the text table at path. Errors: the open
// error, a read error, or a line of 1 MiB or more (the walk ends there).
// Lines before the failure have been reported already.
Status WalkProcConntrackFlows(const std::string& path, const FlowVisitor& fn);

}  // namespace tl::traffic
