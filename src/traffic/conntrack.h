// The kernel's connection-tracking table, read two ways: a netlink dump
// (libmnl) and the text table in /proc as the fall-back when
// netlink cannot be used. Both report, per flow, the endpoints of the
// request direction (the side that opened the flow) and the byte counters of
// both directions.
#pragma once

#include <array>
#include <cstddef>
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

// One end of a flow: family and bytes, nothing else. The table never gives a
// zone, and a net::IPAddress carries a std::string for one: with it a flow
// took 128 bytes, without it 56.
struct FlowAddress {
  std::array<uint8_t, 16> bytes{};  // IPv4 uses the first four
  uint8_t family = 0;               // 4 or 6

  // The address with its zone dropped.
  static FlowAddress From(const net::IPAddress& ip);
  net::IPAddress IP() const;
  std::string String() const { return IP().String(); }
};

struct ConntrackFlow {
  FlowAddress src;  // request direction
  FlowAddress dst;
  uint64_t orig_bytes = 0;   // sent by src
  uint64_t reply_bytes = 0;  // sent by dst
};
static_assert(sizeof(ConntrackFlow) == 56);

// Whole pages from the kernel (mmap) and back (munmap); MapPages throws
// std::bad_alloc when the kernel refuses.
void* MapPages(size_t bytes);
void UnmapPages(void* p, size_t bytes);

// Hands out whole pages from the kernel and gives them straight back. A dump
// of 50,000 flows needs megabytes; from the heap, a block that size raises
// the allocator's mapping and trim thresholds when it is freed, so the next
// such blocks come from the heap and stay resident after they are freed.
// Mapped pages are resident only once written and are gone the moment the
// list lets them go.
template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(MapPages(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { UnmapPages(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PageAllocator<U>&) const { return true; }
};

using FlowList = std::vector<ConntrackFlow, PageAllocator<ConntrackFlow>>;

// After a sample has used a dump's flows: the list is emptied, and its
// storage is kept for the next dump only while it is at most twice what this
// dump needed (plus some slack for small tables); otherwise it is given back
// and room for this dump's count and an eighth more is set aside (mapped,
// not yet resident). So a table that shrank, or one burst of flows, does not
// stay resident at its peak between samples.
void SettleFlowList(FlowList& flows);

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
  // the next Dump or Settle; its storage is reused while it fits the table
  // (see SettleFlowList), so a large table is not allocated and first touched
  // again every few seconds.
  virtual Result<std::span<const ConntrackFlow>> Dump() = 0;
  // The caller is done with the last dump's flows.
  virtual void Settle() {}
};

// Reads one received buffer of a dump (request `seq` on socket `portid`),
// appending its flows to out: from each flow message only the request
// direction's addresses (IPv4-mapped ones as IPv4) and the byte counters
// (0 when accounting is off); a flow without addresses is skipped. True once
// the buffer held the dump's end, false when more is to come. Errors: the
// kernel's error message or a reply to something else ("dump conntrack
// table: <reason>"), a flow message that does not parse.
Result<bool> ParseConntrackDump(std::span<const uint8_t> chunk, uint32_t seq, uint32_t portid, FlowList& out);

// Opens a connection in the network namespace of the calling thread.
using ConntrackDialer = std::function<Result<std::unique_ptr<ConntrackConn>>()>;
Result<std::unique_ptr<ConntrackConn>> DialConntrack();

// One line of the text table. The first "src"/"dst" that parse as addresses
// belong to the request direction (the reply direction's come later); the
// first two "bytes" that parse as non-negative decimal 64-bit numbers are the
// request and reply counters. A line without an endpoint or without any
// "bytes" (accounting off) gives nothing; a missing second count is 0.
// IPv4-mapped addresses come out as IPv4; a zone (the kernel writes none
// there) is dropped.
std::optional<ConntrackFlow> ParseProcConntrackLine(std::string_view line);

// Calls fn for every usable line of the text table at path. Errors: the open
// error, a read error, or a line of 1 MiB or more (the walk ends there).
// Lines before the failure have been reported already.
Status WalkProcConntrackFlows(const std::string& path, const FlowVisitor& fn);

}  // namespace tl::traffic
