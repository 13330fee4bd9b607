// A read-only JSON document for loosely shaped replies (ubus, system tools):
// typed getters give the default for a missing or mistyped member instead of
// failing, and numbers keep their exact decimal text until a getter reads
// them, so large counters never pass through a double.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/json.h"

namespace tl::json {

class Lenient {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // A null document (every getter gives its default).
  Lenient();
  // Errors as Parse: "unexpected end of JSON input" for empty input.
  static Result<Lenient> Parse(std::string_view text);

  Kind kind() const;
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsObject() const { return kind() == Kind::kObject; }
  bool IsArray() const { return kind() == Kind::kArray; }

  // Member (the last of equal keys) or element; null when missing.
  Lenient Get(std::string_view key) const;
  Lenient At(size_t index) const;
  // Get along a path of keys.
  Lenient Path(std::initializer_list<std::string_view> keys) const;
  bool Has(std::string_view key) const;
  // Elements of an array, values of an object; empty otherwise.
  std::vector<Lenient> Items() const;
  // Keys of an object in document order.
  std::vector<std::string> Keys() const;
  size_t Size() const;

  std::string String(std::string_view def = "") const;  // strings only
  bool Bool(bool def = false) const;                    // true/false only
  // Numbers whose text is a whole number in range; otherwise def.
  int64_t Int(int64_t def = 0) const;
  uint64_t Uint(uint64_t def = 0) const;
  double Float(double def = 0) const;
  // The number's text as it stood in the input ("" for a non-number).
  std::string NumberText() const;

  // The value as a document (numbers converted at this point).
  Value ToValue() const;

  struct Node;

 private:
  Lenient(std::shared_ptr<const Node> root, const Node* node) : root_(std::move(root)), node_(node) {}
  std::shared_ptr<const Node> root_;
  const Node* node_ = nullptr;
};

}  // namespace tl::json
