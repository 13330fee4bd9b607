#include "devices/vendor_table.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/no_destroy.h"
#include "core/read_file.h"
#include "core/sys_error.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "logger/plain.h"

namespace tl::devices {

// Prefixes of every length in one open-addressing table keyed by
// (length << 48 | prefix value): one probe per distinct length, no node per
// entry, and each distinct vendor text stored once.
class PrefixIndex {
 public:
  PrefixIndex() : intern_(0, TextHash{this}, TextEq{this}) {}
  PrefixIndex(const PrefixIndex&) = delete;  // intern_ points back here
  PrefixIndex& operator=(const PrefixIndex&) = delete;

  // Sizes the table once for about n entries, so the load does not rehash
  // (and fault in fresh pages) again and again.
  void Reserve(size_t n) {
    size_t cap = 1024;
    while (cap * 7 < n * 10) cap *= 2;
    if (cap > keys_.size()) Grow(cap);
  }

  void Put(int length, uint64_t value, std::string_view vendor) {
    // Offsets into the text pool are 32-bit; no real table comes near that.
    if (pool_.size() + vendor.size() > std::numeric_limits<uint32_t>::max()) return;
    if ((used_ + 1) * 10 > keys_.size() * 7) Grow(keys_.empty() ? 1024 : keys_.size() * 2);
    uint64_t key = Key(length, value);
    size_t i = Find(key);
    if (keys_[i] == 0) {
      keys_[i] = key;
      ++used_;
      ++per_length_[length];
    }
    vendor_ids_[i] = Intern(vendor);
  }

  std::optional<std::string_view> Get(int length, uint64_t value) const {
    if (keys_.empty()) return std::nullopt;
    size_t i = Find(Key(length, value));
    if (keys_[i] == 0) return std::nullopt;
    return Text(vendor_ids_[i]);
  }

  // Fixes the lengths to probe (longest first) and drops what only the load needed.
  void Finalize() {
    lengths_.clear();
    for (int len = 48; len >= 1; --len) {
      if (per_length_[len] > 0) lengths_.push_back(len);
    }
    decltype(intern_)(0, TextHash{this}, TextEq{this}).swap(intern_);
    pool_.shrink_to_fit();
    vendors_.shrink_to_fit();
  }

  const std::vector<int>& lengths() const { return lengths_; }
  int64_t size() const { return static_cast<int64_t>(used_); }

 private:
  static uint64_t Key(int length, uint64_t value) { return uint64_t(length) << 48 | value; }

  size_t Find(uint64_t key) const {
    size_t mask = keys_.size() - 1;
    // The top bits of the product depend on every bit of the key; the low
    // bits of a prefix key are mostly zero and would cluster.
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    while (keys_[i] != 0 && keys_[i] != key) i = (i + 1) & mask;
    return i;
  }

  void Grow(size_t cap) {
    std::vector<uint64_t> old_keys = std::move(keys_);
    std::vector<uint32_t> old_ids = std::move(vendor_ids_);
    shift_ = 64 - std::countr_zero(cap);
    keys_.assign(cap, 0);
    vendor_ids_.assign(cap, 0);
    for (size_t j = 0; j < old_keys.size(); ++j) {
      if (old_keys[j] == 0) continue;
      size_t i = Find(old_keys[j]);
      keys_[i] = old_keys[j];
      vendor_ids_[i] = old_ids[j];
    }
  }

  std::string_view Text(uint32_t id) const {
    auto [offset, size] = vendors_[id];
    return std::string_view(pool_).substr(offset, size);
  }

  uint32_t Intern(std::string_view vendor) {
    if (auto it = intern_.find(vendor); it != intern_.end()) return *it;
    auto id = static_cast<uint32_t>(vendors_.size());
    vendors_.emplace_back(static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(vendor.size()));
    pool_ += vendor;
    intern_.insert(id);
    return id;
  }

  std::vector<uint64_t> keys_;  // 0 marks a free slot; a real key has length >= 1
  std::vector<uint32_t> vendor_ids_;
  size_t used_ = 0;
  int shift_ = 64;  // 64 - log2(table size)
  std::array<int64_t, 49> per_length_{};
  std::vector<int> lengths_;
  std::string pool_;
  std::vector<std::pair<uint32_t, uint32_t>> vendors_;  // offset and size in pool_
  // Vendor ids hashed and compared by their text in pool_, so a text is
  // stored once and looked up without building a string.
  struct TextHash {
    using is_transparent = void;
    const PrefixIndex* index;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(uint32_t id) const { return (*this)(index->Text(id)); }
  };
  struct TextEq {
    using is_transparent = void;
    const PrefixIndex* index;
    std::string_view T(std::string_view s) const { return s; }
    std::string_view T(uint32_t id) const { return index->Text(id); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const { return T(a) == T(b); }
  };
  // Only while loading: finds the id of a vendor text seen before.
  std::unordered_set<uint32_t, TextHash, TextEq> intern_;
};

namespace {

// Value of a hex digit of either case, or -1: one table read per character
// (the lookup parses every MAC it is given).
constexpr std::array<int8_t, 256> kHexDigits = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; ++c) t['A' + c] = t['a' + c] = static_cast<int8_t>(10 + c);
  return t;
}();

int HexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

uint64_t MaskMACPrefix(uint64_t value, int length) {
  if (length >= 48) return value;
  return value & ~((uint64_t{1} << (48 - length)) - 1);
}

// 1 to 6 octet texts separated by ":", each (trimmed, upper-cased) exactly
// two hex digits; the first octet is the most significant byte of a 48-bit
// value, missing octets are zero.
std::optional<uint64_t> OUIPartsToUint64(std::string_view octets) {
  uint64_t value = 0;
  int count = 0;
  for (size_t start = 0;; ++count) {
    size_t end = octets.find(':', start);
    if (count == 6) return std::nullopt;
    std::string_view p = TrimSpace(octets.substr(start, end == std::string_view::npos ? end : end - start));
    if (p.size() != 2) return std::nullopt;
    int hi = HexDigit(p[0]), lo = HexDigit(p[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    value |= uint64_t(hi << 4 | lo) << (8 * (5 - count));
    if (end == std::string_view::npos) return value;
    start = end + 1;
  }
}

// A decimal integer with an optional sign, as the table's "/36" suffix.
std::optional<int64_t> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// One table entry: prefix text ("00:1B:C5" or "00:1B:C5:00:00:00/36") and
// vendor. Lines that do not fit are ignored.
void ParseEntry(PrefixIndex& index, std::string_view prefix, std::string_view vendor) {
  size_t slash = prefix.find('/');
  std::string_view octets = prefix.substr(0, slash);
  int64_t length = 8 * static_cast<int64_t>(std::count(octets.begin(), octets.end(), ':') + 1);
  // Exactly one "/": the length follows it. More than one: the octets count.
  if (slash != std::string_view::npos && prefix.find('/', slash + 1) == std::string_view::npos) {
    auto n = ParseInteger(prefix.substr(slash + 1));
    if (!n) return;
    length = *n;
  }
  if (length < 1 || length > 48) return;
  auto value = OUIPartsToUint64(octets);
  if (!value) return;
  index.Put(static_cast<int>(length), MaskMACPrefix(*value, static_cast<int>(length)), vendor);
}

// Fields are split at tabs after each pair of adjacent tabs became one tab (a
// single left-to-right pass): so two tabs are one separator, and three or four
// leave the vendor field empty. Only the first two fields matter.
void HandleLine(PrefixIndex& index, std::string_view line) {
  size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return;  // one field only
  size_t start = tab + (tab + 1 < line.size() && line[tab + 1] == '\t' ? 2 : 1);
  std::string_view rest = line.substr(start);
  ParseEntry(index, line.substr(0, tab), rest.substr(0, rest.find('\t')));
}

// The six octets of a MAC in the common forms, or nothing.
std::optional<uint64_t> ParseMAC48(std::string_view s) {
  auto hex = HexDigit;
  uint64_t value = 0;
  if (s.size() == 17 && (s[2] == ':' || s[2] == '-')) {
    for (size_t i = 0; i < 6; ++i) {
      size_t p = 3 * i;
      if (i < 5 && s[p + 2] != s[2]) return std::nullopt;
      int hi = hex(s[p]), lo = hex(s[p + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      value = value << 8 | uint64_t(hi << 4 | lo);
    }
    return value;
  }
  if (s.size() == 14 && s[4] == '.' && s[9] == '.') {
    for (size_t g = 0; g < 3; ++g) {
      for (size_t k = 0; k < 4; ++k) {
        int d = hex(s[5 * g + k]);
        if (d < 0) return std::nullopt;
        value = value << 4 | uint64_t(d);
      }
    }
    return value;
  }
  return std::nullopt;  // other lengths, such as eight-byte addresses
}

// Bytes in use from the allocator: small blocks plus the large ones it maps
// separately (the index's tables are such).
int64_t AllocatedHeap() {
  struct mallinfo2 mi = ::mallinfo2();
  return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

}  // namespace

void PlainLineLog(std::string_view line) { logger::Plain().Print(line); }

Status ReadManufLines(const std::string& path, const LineHandler& handler) {
  // The table's lines are not bounded: one that is long is still one entry.
  return ScanFileLines(path, [&](std::string_view line) { handler(TrimSpace(line)); }, kNoLineLimit);
}

VendorTable::VendorTable() : VendorTable(Options{}) {}
VendorTable::VendorTable(Options options) : options_(std::move(options)) {}
VendorTable::~VendorTable() = default;

void VendorTable::Load(const std::string& path) {
  if (started_.exchange(true)) return;
  auto start = std::chrono::steady_clock::now();
  int64_t heap_before = AllocatedHeap();
  index_ = std::make_unique<PrefixIndex>();
  // Lines of the usual table average about 40 bytes.
  if (struct stat st {}; ::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
    index_->Reserve(static_cast<size_t>(st.st_size) / 40);
  }

  Status read = options_.read_lines(path, [this](std::string_view line) { HandleLine(*index_, line); });
  if (!read && !HasErrno(read.error(), ENOENT)) {
    options_.log("read manuf file failed, err=" + read.error().text());
  }
  index_->Finalize();

  int64_t heap_after = AllocatedHeap();
  stats_.load_duration = std::chrono::steady_clock::now() - start;
  stats_.heap_alloc_bytes = heap_after > heap_before ? heap_after - heap_before : 0;
  struct stat st {};
  stats_.source_bytes = ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  stats_.entries = index_->size();
  if (stats_.source_bytes > 0) {
    options_.log(fmt::format("manuf index loaded entries={} source_bytes={} heap_delta={} duration={}",
                             stats_.entries, stats_.source_bytes, stats_.heap_alloc_bytes,
                             FormatDuration(stats_.load_duration)));
  }
  ready_.store(true, std::memory_order_release);
  ready_.notify_all();
}

void VendorTable::Load() {
  if (LoadStarted()) return;
  std::string path;
  {
    std::lock_guard lock(mu_);
    path = options_.path;
  }
  Load(path);
}

void VendorTable::SetPath(std::string path) {
  std::lock_guard lock(mu_);
  options_.path = std::move(path);
}

void VendorTable::WaitLoaded() {
  // The caller that wins the start loads on its own thread; the others wait
  // for it (or for a background load) below.
  if (!Ready()) Load();
  while (!ready_.load(std::memory_order_acquire)) ready_.wait(false, std::memory_order_acquire);
}

std::string VendorTable::Lookup(std::string_view mac) {
  WaitLoaded();
  auto value = ParseMAC48(TrimSpace(mac));
  if (!value) return "";
  // Group (bit 0) and locally administered (bit 1) addresses have no maker.
  if ((*value >> 40) & 0x03) return "";
  for (int length : index_->lengths()) {
    // The first hit ends the search, even with an empty vendor text.
    if (auto vendor = index_->Get(length, MaskMACPrefix(*value, length))) return std::string(*vendor);
  }
  return "";
}

VendorTableStats VendorTable::Diagnostics() {
  WaitLoaded();
  return stats_;
}

VendorTable& ProcessVendorTable() {
  static NoDestroy<VendorTable> table;
  return table.value;
}

void SetVendorTablePath(std::string path) { ProcessVendorTable().SetPath(std::move(path)); }

void StartVendorTableLoad() {
  VendorTable& table = ProcessVendorTable();
  if (table.LoadStarted()) return;
  std::thread([&table] { table.Load(); }).detach();
}

std::string LookupVendor(std::string_view mac) { return ProcessVendorTable().Lookup(mac); }

VendorTableStats VendorTableDiagnostics() { return ProcessVendorTable().Diagnostics(); }

}  // namespace tl::devices
