// What both readers of the connection table share: the compact flow record
// and the storage of a dump's flows.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "traffic/conntrack.h"

namespace tl::traffic {
namespace {

size_t PageRounded(size_t bytes) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// A table this small is kept whatever it did last time.
constexpr size_t kSettleFloorFlows = 1024;

}  // namespace

FlowAddress FlowAddress::From(const net::IPAddress& ip) {
  FlowAddress a;
  a.bytes = ip.bytes;
  a.family = static_cast<uint8_t>(ip.family);
  return a;
}

net::IPAddress FlowAddress::IP() const {
  net::IPAddress ip;
  ip.family = family;
  ip.bytes = bytes;
  return ip;
}

void* MapPages(size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p = ::mmap(nullptr, PageRounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void UnmapPages(void* p, size_t bytes) {
  if (p) ::munmap(p, PageRounded(std::max<size_t>(bytes, 1)));
}

void SettleFlowList(FlowList& flows) {
  const size_t used = flows.size();
  flows.clear();
  if (flows.capacity() <= 2 * std::max(used, kSettleFloorFlows)) return;
  FlowList fresh;
  fresh.reserve(used + used / 8);
  flows.swap(fresh);
}

}  // namespace tl::traffic
