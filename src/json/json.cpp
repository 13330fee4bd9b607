#include "json/json.h"

#include <sys/random.h>

#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/text.h"
#include "json/record.h"
#include "json/repair.h"

namespace tl::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Bytes that go out as they are: printable ASCII other than the escaped ones.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // The plain run up to the next byte that needs a look, appended at once:
    // most text in a reply (names, addresses, keys) is nothing else.
    size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {  // other control bytes and < > &
          const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      ++i;
      continue;
    }
    size_t n = Utf8Len(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out.push_back('"');
}

void AppendInt(std::string& out, auto n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

Status AppendFloat(std::string& out, double f) {
  if (std::isnan(f) || std::isinf(f)) return Fail("json: unsupported value: " + std::string(std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf")));
  std::array<char, 64> buf{};
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), f,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf.data());
  // "1e-07" -> "1e-7", as the web interface's encoder writes it.
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf.data(), n);
  return Ok();
}

Status AppendValue(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return Ok();
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return Ok();
    case Value::value_t::number_integer:
      AppendInt(out, v.get<int64_t>());
      return Ok();
    case Value::value_t::number_unsigned:
      AppendInt(out, v.get<uint64_t>());
      return Ok();
    case Value::value_t::number_float:
      return AppendFloat(out, v.get<double>());
    case Value::value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      return Ok();
    case Value::value_t::binary:
      return Fail("json: unsupported value: binary");
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (auto s = AppendValue(out, e); !s) return s;
      }
      out.push_back(']');
      return Ok();
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, it.key());
        out.push_back(':');
        if (auto s = AppendValue(out, it.value()); !s) return s;
      }
      out.push_back('}');
      return Ok();
    }
  }
  return Ok();
}

bool AllSpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// Value of the four hex digits at s[i], or -1.
int Hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    if (c >= '0' && c <= '9') {
      v = v << 4 | (c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      v = v << 4 | ((c | 0x20) - 'a' + 10);
    } else {
      return -1;
    }
  }
  return v;
}

// Input as clients and system tools send it: bytes that are not UTF-8 (an
// SSID in a legacy encoding in a ubus reply) and escapes of half a surrogate
// pair ("\ud83d" cut off from its partner) become U+FFFD instead of failing
// the whole document. Returns a repaired copy, or nothing when the text is
// fine as it is (the common case costs one scan).
std::optional<std::string> Repaired(std::string_view s) {
  std::string out;
  bool copying = false;
  size_t copied = 0;  // s[0, copied) is in out
  auto replace = [&](size_t at, size_t len, std::string_view with) {
    if (!copying) out.reserve(s.size() + 16);
    copying = true;
    out.append(s.substr(copied, at - copied));
    out.append(with);
    copied = at + len;
  };
  bool in_string = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8Len(s, i);
      if (n == 0) {
        replace(i, 1, "\xEF\xBF\xBD");
        n = 1;
      }
      i += n;
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\' || i + 1 >= s.size()) {
      ++i;
      continue;
    }
    int u = s[i + 1] == 'u' ? Hex4(s, i + 2) : -1;
    if (u < 0xD800 || u > 0xDFFF) {  // other escapes (and bad ones, which the parser reports)
      i += 2;
      continue;
    }
    if (u <= 0xDBFF && i + 8 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      int low = Hex4(s, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {  // a whole pair
        i += 12;
        continue;
      }
    }
    replace(i, 6, "\\ufffd");
    i += 6;
  }
  if (!copying) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

// Nesting deeper than this is refused: copying, encoding and freeing a
// document recurse once per level, so a body of a few hundred kilobytes of
// "[" would otherwise overflow the stack. Nothing the service reads nests
// beyond a handful of levels.
constexpr size_t kMaxDepth = detail::kMaxParseDepth;

// Objects up to this many members find a repeated key by scanning them (a
// record's body has a handful); larger ones keep a hash index of their keys.
constexpr size_t kScanMembers = 16;

constexpr uint64_t kMersenne61 = (uint64_t{1} << 61) - 1;

// a * b modulo 2^61 - 1, not always fully reduced (the result may exceed
// 2^61 - 1 by a little): equal inputs give equal outputs, which is all the
// index needs.
uint64_t MulMod61(uint64_t a, uint64_t b) {
  unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
  uint64_t r = (static_cast<uint64_t>(m) & kMersenne61) + static_cast<uint64_t>(m >> 61);
  return r >= kMersenne61 ? r - kMersenne61 : r;
}

// The secret point of KeyHash, drawn once per process without waiting: Parse
// must never block, so before the kernel's pool is ready (early boot) the
// clock and an address stand in.
uint64_t HashPoint() {
  uint64_t x = 0;
  if (::getrandom(&x, sizeof x, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof x)) {
    x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<uintptr_t>(&x) * 0x9E3779B97F4A7C15u;
  }
  return x % (kMersenne61 - 2) + 2;
}

// A key's hash for the member index: the key as a polynomial evaluated at a
// random point modulo 2^61 - 1. The standard library's string hash has no
// key, and keys that all collide under it can be computed, which would make
// the index a list again; here two different keys of at most L bytes collide
// with probability about L / 2^61 whatever the body.
uint64_t KeyHash(std::string_view key) {
  static const uint64_t point = HashPoint();
  uint64_t h = 0;
  for (unsigned char c : key) h = MulMod61(h, point) + c;
  return MulMod61(h, point) + key.size();
}

// Builds the document from the parser's events, bottom up. nlohmann's own
// builder costs time quadratic in the input on two shapes: it finds an
// object's key with the map's linear search (n members: n^2 / 2 key
// comparisons), and it appends members to a vector of pairs with a const key,
// which a growing vector copies rather than moves, so every nested document
// already in an object is deep-copied again each time a later member makes
// the object grow (a thousand nested objects, each with a member after the
// nested one, copy the innermost a thousand times). Here each open object or
// array gathers its children in a frame of its own and becomes a Value when
// it closes (an object's members moved into a vector of its exact size, an
// array's vector handed over); an object finds repeated keys by a scan while
// small and through a hash index of its keys when large. Duplicate keys come
// out as nlohmann's builder leaves them: the member stays where the key first
// appeared and holds the last value (a later object or array replaces an
// earlier one whole, never merged).
class DocumentBuilder {
 public:
  explicit DocumentBuilder(Value& root) : root_(root) {}
  bool null() { return Put(nullptr); }
  bool boolean(bool b) { return Put(b); }
  bool number_integer(Value::number_integer_t n) { return Put(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return Put(n); }
  bool number_float(Value::number_float_t n, const Value::string_t&) { return Put(n); }
  // Strings and keys are copied, not moved: the tokenizer's buffer keeps its
  // room for the next one (moved away, it grows again a byte at a time).
  bool string(Value::string_t& s) { return Put(s); }
  bool binary(Value::binary_t& b) { return Put(Value(std::move(b))); }
  bool start_object(std::size_t) { return Open(true); }
  bool key(Value::string_t& k) {
    Frame& f = frames_[depth_ - 1];
    f.pending = Member(f, k);
    return true;
  }
  bool end_object() {
    Frame& f = frames_[--depth_];
    Value v = Value::object();
    auto& members = detail::Members(v);
    members.reserve(f.members.size());
    for (auto& [k, e] : f.members) members.emplace_back(std::move(k), std::move(e));
    f.members.clear();
    f.slots.clear();
    return Put(std::move(v));
  }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() {
    Frame& f = frames_[--depth_];
    Value v = Value::array();
    v.get_ref<Value::array_t&>().swap(f.items);  // elements never move again
    return Put(std::move(v));
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::json::exception& e) {
    errored_ = true;
    error_pos_ = pos;
    if (e.id == 406) number_overflow_ = token;  // a number beyond the range of a double
    return false;
  }

  bool is_errored() const { return errored_; }
  bool too_deep() const { return too_deep_; }
  size_t error_pos() const { return error_pos_; }
  const std::string& number_overflow() const { return number_overflow_; }

 private:
  // An open object or array. Frames are kept for the next container at the
  // same depth, so a list of small objects does not allocate a staging
  // vector for each; an array hands its vector over whole.
  struct Frame {
    bool object = false;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // each key once, in first-seen order
    std::vector<uint32_t> slots;  // index of members by KeyHash once large: member + 1, 0 for free
    size_t pending = 0;           // the member the next value goes to
  };

  bool Open(bool object) {
    if (depth_ == kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    if (depth_ == frames_.size()) frames_.emplace_back();
    frames_[depth_++].object = object;
    return true;
  }

  bool Put(Value v) {
    if (depth_ == 0) {
      root_ = std::move(v);
    } else if (Frame& f = frames_[depth_ - 1]; f.object) {
      f.members[f.pending].second = std::move(v);
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }

  // The member of f named key: the one already there, or a new null one.
  static size_t Member(Frame& f, const std::string& key) {
    if (f.slots.empty()) {
      for (size_t i = 0; i < f.members.size(); ++i) {
        if (f.members[i].first == key) return i;
      }
      f.members.emplace_back(key, nullptr);
      if (f.members.size() > kScanMembers) Reindex(f);
      return f.members.size() - 1;
    }
    const size_t mask = f.slots.size() - 1;
    size_t s = KeyHash(key) & mask;
    for (; f.slots[s] != 0; s = (s + 1) & mask) {
      if (f.members[f.slots[s] - 1].first == key) return f.slots[s] - 1;
    }
    f.members.emplace_back(key, nullptr);
    f.slots[s] = static_cast<uint32_t>(f.members.size());
    if (f.members.size() * 2 > f.slots.size()) Reindex(f);
    return f.members.size() - 1;
  }

  // Built a quarter full and rebuilt twice the size once half full, so
  // probes stay short and each key is hashed about twice in all.
  static void Reindex(Frame& f) {
    f.slots.assign(std::bit_ceil(f.members.size() * 4), 0);
    const size_t mask = f.slots.size() - 1;
    for (size_t i = 0; i < f.members.size(); ++i) {
      size_t s = KeyHash(f.members[i].first) & mask;
      while (f.slots[s] != 0) s = (s + 1) & mask;
      f.slots[s] = static_cast<uint32_t>(i + 1);
    }
  }

  Value& root_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;  // frames in use
  bool errored_ = false;
  bool too_deep_ = false;
  size_t error_pos_ = 0;
  std::string number_overflow_;
};

}  // namespace

namespace detail {
std::optional<std::string> RepairInput(std::string_view s) { return Repaired(s); }
}  // namespace detail

Result<std::string> Encode(const Value& v) {
  std::string out;
  if (auto s = AppendValue(out, v); !s) return Fail(s.error());
  return out;
}

Result<Value> Parse(std::string_view text, Mode mode) {
  if (AllSpace(text)) return Fail("unexpected end of JSON input");
  std::optional<std::string> repaired = Repaired(text);
  if (repaired) text = *repaired;
  Value result;
  DocumentBuilder sax(result);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &sax, Value::input_format_t::json, mode == Mode::kWhole);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (ok && !sax.is_errored()) return result;
  if (sax.too_deep()) return Fail("JSON input nested too deeply");
  if (!sax.number_overflow().empty()) {
    return Fail("json: cannot unmarshal number " + sax.number_overflow() + " into value of type float");
  }
  size_t pos = sax.error_pos();
  if (pos == 0 || pos > text.size() || AllSpace(text.substr(pos - 1))) {
    return Fail("unexpected end of JSON input");
  }
  std::string msg = "invalid character '";
  msg.push_back(text[pos - 1]);
  msg += "' at offset " + std::to_string(pos);
  return Fail(std::move(msg));
}

std::string TypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

bool KeyMatches(std::string_view a, std::string_view b) { return EqualFold(a, b); }

namespace detail {
Error Mismatch(const Value& v, std::string_view field, std::string_view want) {
  std::string m = "json: cannot unmarshal " + TypeName(v);
  if (!field.empty()) {
    m += " into field ";
    m += field;
  } else {
    m += " into value";
  }
  m += " of type ";
  m += want;
  return Error(std::move(m));
}
}  // namespace detail

ObjectReader::ObjectReader(const Value& v, std::string_view where) : v_(v) {
  if (!v.is_object() && !v.is_null()) err_ = detail::Mismatch(v, where, "object");
}

const Value* ObjectReader::Find(std::string_view key) const {
  if (!v_.is_object()) return nullptr;
  const Value* exact = nullptr;
  const Value* folded = nullptr;
  for (auto it = v_.begin(); it != v_.end(); ++it) {
    if (it.key() == key) {
      exact = &it.value();
    } else if (KeyMatches(it.key(), key)) {
      folded = &it.value();
    }
  }
  return exact ? exact : folded;
}

std::string Indent(std::string_view compact, std::string_view indent) {
  std::string out;
  out.reserve(compact.size() * 2);
  size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    for (size_t i = 0; i < depth; ++i) out += indent;
  };
  bool in_string = false;
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty object or list stays on its line.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tl::json
