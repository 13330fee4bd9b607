/*
 * Parses JSON into a read-only tree that keeps each number's spelling, and answers lookups with
 * defaults instead of errors. Parse first repairs bad UTF-8 and lone surrogate escapes. It then
 * feeds the parser's events to Builder, which grows Node values under one shared root. Each
 * Lenient handle holds that shared root and a pointer to one node, so a handle stays valid after
 * the handle it came from is gone. A missing key, an index out of range or a wrong kind yields a
 * handle on a static null node, whose accessors return the caller's default.
 */
#include "json/lenient.h"

#include "json/repair.h"

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace tl::json {

// One parsed value: only the members matching kind are filled, and an object keeps repeated keys
// as separate entries.
struct Lenient::Node {
  Kind kind = Kind::kNull;
  bool b = false;
  std::string text;               // a string's value or a number's text
  std::vector<Node> items;        // array elements, object values
  std::vector<std::string> keys;  // object keys, parallel to items
};

namespace {

// Builds Nodes straight from the parser's events so a number's text is
// kept as the input spelled it (nlohmann hands us the text of non-integers;
// integers arrive exact and print back identically).
class Builder : public nlohmann::json_sax<Value> {
 public:
  // The root stays at the bottom of the stack for the whole parse; the first value event sets the
  // root's kind instead of adding a child.
  explicit Builder(Lenient::Node& root) { stack_.push_back(&root); }

  bool null() override { return Put(Lenient::Kind::kNull); }
  bool boolean(bool v) override {
    Put(Lenient::Kind::kBool);
    last_->b = v;
    return true;
  }
  // Integers arrive as values and are printed back with std::to_string; non-integers keep the text
  // the parser saw, so 1.50 stays "1.50".
  bool number_integer(number_integer_t v) override { return Number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return Number(s); }
  bool string(string_t& v) override {
    Put(Lenient::Kind::kString);
    last_->text = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Lenient::Kind::kObject); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Lenient::Kind::kArray); }
  bool end_array() override { return Close(); }
  // Returning false stops the parse; Parse then asks json::Parse for the error message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Put(Lenient::Kind k) {
    Lenient::Node* top = stack_.back();
    if (!started_) {
      started_ = true;
      top->kind = k;
      last_ = top;
      return true;
    }
    // An object takes the key seen just before this value, so keys and items stay the same length.
    if (top->kind == Lenient::Kind::kObject) top->keys.push_back(std::move(pending_key_));
    top->items.emplace_back();
    last_ = &top->items.back();
    last_->kind = k;
    return true;
  }
  bool Number(std::string text) {
    Put(Lenient::Kind::kNumber);
    last_->text = std::move(text);
    return true;
  }
  // Only the open node's own vector grows while it is open, so the pointers
  // held for its ancestors stay valid.
  bool Open(Lenient::Kind k) {
    if (stack_.size() >= detail::kMaxParseDepth) {
      too_deep_ = true;
      return false;
    }
    Put(k);
    // Later values go into the container just opened until Close pops it.
    stack_.push_back(last_);
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Lenient::Node*> stack_;
  Lenient::Node* last_ = nullptr;
  std::string pending_key_;
  bool started_ = false;
  bool too_deep_ = false;

 public:
  bool too_deep() const { return too_deep_; }
};

const Lenient::Node& NullNode() {
  static const Lenient::Node n;
  return n;
}

}  // namespace

Lenient::Lenient() : node_(&NullNode()) {}

Result<Lenient> Lenient::Parse(std::string_view input) {
  std::optional<std::string> repaired = detail::RepairInput(input);
  std::string_view text = repaired ? std::string_view(*repaired) : input;
  auto root = std::make_shared<Node>();
  Builder b(*root);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  // Checked before ok, because hitting the depth limit also makes sax_parse report failure.
  if (b.too_deep()) return Fail("JSON input nested too deeply");
  if (!ok) {
    // The shared parser words the error the way every other reader does.
    Result<Value> v = json::Parse(text);
    // If the stricter reader accepts text that this parser refused, a generic message is used.
    return Fail(v ? Error("invalid JSON input") : v.error());
  }
  const Node* n = root.get();
  return Lenient(std::move(root), n);
}

Lenient::Kind Lenient::kind() const { return node_->kind; }

Lenient Lenient::Get(std::string_view key) const {
  if (node_->kind == Kind::kObject) {
    // Scanned from the end, so with repeated keys the last one wins: {"a":1,"a":2} gives 2.
    for (size_t i = node_->keys.size(); i-- > 0;) {
      if (node_->keys[i] == key) return Lenient(root_, &node_->items[i]);
    }
  }
  return Lenient();
}

Lenient Lenient::At(size_t index) const {
  if (node_->kind == Kind::kArray && index < node_->items.size()) return Lenient(root_, &node_->items[index]);
  return Lenient();
}

Lenient Lenient::Path(std::initializer_list<std::string_view> keys) const {
  Lenient cur = *this;
  // Once a step misses, cur is the null node, and every further Get misses too.
  for (auto k : keys) cur = cur.Get(k);
  return cur;
}

bool Lenient::Has(std::string_view key) const {
  if (node_->kind != Kind::kObject) return false;
  for (const auto& k : node_->keys) {
    if (k == key) return true;
  }
  return false;
}

std::vector<Lenient> Lenient::Items() const {
  std::vector<Lenient> out;
  if (node_->kind != Kind::kArray && node_->kind != Kind::kObject) return out;
  out.reserve(node_->items.size());
  // For an object these are the values in key order, without their keys.
  for (const auto& n : node_->items) out.push_back(Lenient(root_, &n));
  return out;
}

std::vector<std::string> Lenient::Keys() const {
  return node_->kind == Kind::kObject ? node_->keys : std::vector<std::string>{};
}

size_t Lenient::Size() const {
  return (node_->kind == Kind::kArray || node_->kind == Kind::kObject) ? node_->items.size() : 0;
}

std::string Lenient::String(std::string_view def) const {
  return node_->kind == Kind::kString ? node_->text : std::string(def);
}

bool Lenient::Bool(bool def) const { return node_->kind == Kind::kBool ? node_->b : def; }

namespace {
template <class I>
I ParseWhole(const std::string& t, I def) {
  I v{};
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must parse. For Int, "1.5" or "1e3" gives def; for Uint, "-1" gives def; a
  // value out of range also gives def.
  return (ec == std::errc() && p == t.data() + t.size()) ? v : def;
}
}  // namespace

int64_t Lenient::Int(int64_t def) const {
  return node_->kind == Kind::kNumber ? ParseWhole<int64_t>(node_->text, def) : def;
}

uint64_t Lenient::Uint(uint64_t def) const {
  return node_->kind == Kind::kNumber ? ParseWhole<uint64_t>(node_->text, def) : def;
}

double Lenient::Float(double def) const {
  if (node_->kind != Kind::kNumber) return def;
  double v = 0;
  auto [p, ec] = std::from_chars(node_->text.data(), node_->text.data() + node_->text.size(), v);
  // Unlike Int, exponent and fraction forms parse here: "1e3" gives 1000.
  return (ec == std::errc() && p == node_->text.data() + node_->text.size()) ? v : def;
}

std::string Lenient::NumberText() const { return node_->kind == Kind::kNumber ? node_->text : std::string(); }

namespace {
Value ToValueOf(const Lenient::Node& n) {
  switch (n.kind) {
    case Lenient::Kind::kNull: return nullptr;
    case Lenient::Kind::kBool: return n.b;
    case Lenient::Kind::kString: return n.text;
    case Lenient::Kind::kNumber: {
      // The kept text is parsed again into a number Value; if that fails, the member becomes null.
      Result<Value> v = json::Parse(n.text);
      return v ? *v : Value(nullptr);
    }
    case Lenient::Kind::kArray: {
      Value a = Value::array();
      for (const auto& e : n.items) a.push_back(ToValueOf(e));
      return a;
    }
    case Lenient::Kind::kObject: {
      Value o = Value::object();
      // A repeated key sets the existing member again, so the Value holds one member per key, with
      // the last value.
      for (size_t i = 0; i < n.items.size(); ++i) o[n.keys[i]] = ToValueOf(n.items[i]);
      return o;
    }
  }
  return nullptr;
}
}  // namespace

Value Lenient::ToValue() const { return ToValueOf(*node_); }

}  // namespace tl::json
