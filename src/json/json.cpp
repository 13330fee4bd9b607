#include "json/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <nlohmann/json.hpp>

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

// The document builder with a depth limit; it also keeps where the parse
// failed and why.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(Value& v) : dom_(v, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool b) { return dom_.boolean(b); }
  bool number_integer(Value::number_integer_t n) { return dom_.number_integer(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return dom_.number_unsigned(n); }
  bool number_float(Value::number_float_t n, const Value::string_t& s) { return dom_.number_float(n, s); }
  bool string(Value::string_t& s) { return dom_.string(s); }
  bool binary(Value::binary_t& b) { return dom_.binary(b); }
  bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
  bool key(Value::string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::json::exception& e) {
    error_pos_ = pos;
    if (e.id == 406) number_overflow_ = token;  // a number beyond the range of a double
    return dom_.parse_error(pos, token, e);
  }

  bool is_errored() const { return dom_.is_errored(); }
  bool too_deep() const { return too_deep_; }
  size_t error_pos() const { return error_pos_; }
  const std::string& number_overflow() const { return number_overflow_; }

 private:
  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  size_t depth_ = 0;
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
  DepthLimitedBuilder sax(result);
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
