// Field helpers for records: to_json / FromJSON of each record are a few
// declarative lines. Include this only in .cpp files (it pulls in nlohmann).
// Writers append members in the order they are written and never search for
// a key, so each key is written once per record (debug builds check it).
//
//   void to_json(json::Value& v, const Rec& r) {
//     json::ObjectWriter(v).OmitEmpty("error", r.error).Field("success", r.success);
//   }
//   Status FromJSON(const json::Value& v, Rec& r) {
//     json::ObjectReader in(v);
//     in.Get("name", r.name);
//     return in.status();
//   }
#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/json.h"

namespace tl::json {

// ---- "left out when empty": "", 0, false, null, empty list or map ----
template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null() || ((v.is_array() || v.is_object() || v.is_string()) && v.empty()) ||
           (v.is_string() && v.template get_ref<const std::string&>().empty()) ||
           (v.is_boolean() && !v.template get<bool>()) ||
           (v.is_number_integer() && v.template get<int64_t>() == 0) ||
           (v.is_number_unsigned() && v.template get<uint64_t>() == 0) ||
           (v.is_number_float() && v.template get<double>() == 0.0);
  } else if constexpr (requires { v.has_value(); *v; }) {  // optional: absent is null
    return !v.has_value();
  } else if constexpr (requires { v.get(); v == nullptr; }) {  // smart pointers
    return v == nullptr;
  } else if constexpr (requires { v.empty(); v.begin(); }) {  // lists and maps
    return v.empty();
  } else {
    return false;  // a present nested record is written, {} when all its keys are left out
  }
}

// ---- conversion of a field value ----
template <class T>
Value ToValue(const T& v);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// The members of an object, to which writers append: the document type's
// own insert searches the members for the key first, which makes filling an
// object of n members quadratic.
inline Value::object_t::Container& Members(Value& object) {
  return object.get_ref<Value::object_t&>();
}

// Appends a member the caller knows is not there yet (a map's distinct keys,
// a record's fields), without searching for it.
inline void AppendMember(Value& object, std::string key, Value v) {
  auto& members = Members(object);
#ifndef NDEBUG
  for (const auto& m : members) {
    if (m.first == key) std::abort();  // a record that writes one key twice
  }
#endif
  members.emplace_back(std::move(key), std::move(v));
}
}  // namespace detail

template <class T>
Value ToValue(const T& v) {
  if constexpr (detail::IsOptional<T>::value || detail::IsSharedPtr<T>::value) {
    return v ? ToValue(*v) : Value(nullptr);
  } else if constexpr (detail::IsVector<T>::value) {
    Value a = Value::array();
    a.get_ref<Value::array_t&>().reserve(v.size());
    for (const auto& e : v) a.push_back(ToValue(e));
    return a;
  } else if constexpr (detail::IsStringMap<T>::value) {
    // std::map iterates in ascending byte order with distinct keys: one pass
    // of appends, no search.
    Value o = Value::object();
    auto& members = detail::Members(o);
    members.reserve(v.size());
    for (const auto& [k, e] : v) members.emplace_back(k, ToValue(e));
    return o;
  } else {
    return Value(v);  // primitives, Value, and records through their to_json
  }
}

class ObjectWriter {
 public:
  explicit ObjectWriter(Value& out) : out_(out) {
    if (!out_.is_object()) out_ = Value::object();
  }
  // Always written.
  template <class T>
  ObjectWriter& Field(std::string_view key, const T& v) {
    detail::AppendMember(out_, std::string(key), ToValue(v));
    return *this;
  }
  // Left out when empty.
  template <class T>
  ObjectWriter& OmitEmpty(std::string_view key, const T& v) {
    if (!IsEmpty(v)) Field(key, v);
    return *this;
  }
  // The members of an embedded record, in its order.
  template <class T>
  ObjectWriter& Embed(const T& rec) {
    Value inner = ToValue(rec);
    if (inner.is_object()) {
      for (auto& [k, e] : detail::Members(inner)) detail::AppendMember(out_, k, std::move(e));
    }
    return *this;
  }

 private:
  Value& out_;
};

// ---- decoding ----
std::string TypeName(const Value& v);  // "string", "number", "object", ...
bool KeyMatches(std::string_view json_key, std::string_view field);  // exact or ASCII case-insensitive

class ObjectReader;

// Reads v into out. A JSON null leaves out unchanged (an optional becomes
// empty, a list is cleared). `field` names the place for messages.
template <class T>
Status Read(const Value& v, T& out, std::string_view field);

namespace detail {
Error Mismatch(const Value& v, std::string_view field, std::string_view want);
template <class I>
Status ReadInt(const Value& v, I& out, std::string_view field, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
      out = static_cast<I>(u);
      return Ok();
    }
  } else if (v.is_number_integer()) {
    auto s = v.template get<int64_t>();
    if (s >= static_cast<int64_t>(std::numeric_limits<I>::min()) &&
        (s < 0 || static_cast<uint64_t>(s) <= static_cast<uint64_t>(std::numeric_limits<I>::max()))) {
      out = static_cast<I>(s);
      return Ok();
    }
  }
  return Fail(Mismatch(v, field, name));
}
}  // namespace detail

class ObjectReader {
 public:
  // A non-object (other than null) is a type error reported by status().
  explicit ObjectReader(const Value& v, std::string_view where = "");
  // The member matching key exactly or case-insensitively (the last one in
  // document order wins); absent keys leave out unchanged. The first error is
  // kept and decoding goes on, so the record is filled as far as it can be.
  template <class T>
  ObjectReader& Get(std::string_view key, T& out) {
    if (const Value* m = Find(key)) {
      Status s = Read(*m, out, key);
      if (!s && !err_) err_ = s.error();
    }
    return *this;
  }
  const Value* Find(std::string_view key) const;
  Status status() const { return err_ ? Status(Fail(*err_)) : Ok(); }

 private:
  const Value& v_;
  std::optional<Error> err_;
};

template <class T>
Status Read(const Value& v, T& out, std::string_view field) {
  if constexpr (detail::IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    typename T::value_type inner{};
    Status s = Read(v, inner, field);
    out = std::move(inner);
    return s;
  } else {
    if (v.is_null()) {
      if constexpr (detail::IsVector<T>::value || detail::IsStringMap<T>::value) out.clear();
      return Ok();
    }
    if constexpr (std::is_same_v<T, Value>) {
      out = v;
      return Ok();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return Fail(detail::Mismatch(v, field, "string"));
      out = v.template get<std::string>();
      return Ok();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return Fail(detail::Mismatch(v, field, "bool"));
      out = v.template get<bool>();
      return Ok();
    } else if constexpr (std::is_integral_v<T>) {
      return detail::ReadInt(v, out, field, std::is_signed_v<T> ? "int" : "uint");
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) return Fail(detail::Mismatch(v, field, "float"));
      out = v.template get<T>();
      return Ok();
    } else if constexpr (detail::IsVector<T>::value) {
      if (!v.is_array()) return Fail(detail::Mismatch(v, field, "list"));
      out.clear();
      std::optional<Error> first;
      for (const auto& e : v) {
        typename T::value_type item{};
        Status s = Read(e, item, field);
        if (!s && !first) first = s.error();
        out.push_back(std::move(item));
      }
      return first ? Status(Fail(*first)) : Ok();
    } else if constexpr (detail::IsStringMap<T>::value) {
      if (!v.is_object()) return Fail(detail::Mismatch(v, field, "object"));
      std::optional<Error> first;
      for (auto it = v.begin(); it != v.end(); ++it) {
        typename T::mapped_type item{};
        Status s = Read(it.value(), item, field);
        if (!s && !first) first = s.error();
        out[it.key()] = std::move(item);
      }
      return first ? Status(Fail(*first)) : Ok();
    } else {
      if (!v.is_object()) return Fail(detail::Mismatch(v, field, "object"));
      return FromJSON(v, out);  // the record's own reader, found by ADL
    }
  }
}

// Decodes text into a record: parse errors and type errors come back as the
// status, with the record filled as far as it got.
template <class T>
Status Decode(std::string_view text, T& out, Mode mode = Mode::kWhole) {
  Result<Value> v = Parse(text, mode);
  if (!v) return Fail(v.error());
  return Read(*v, out, "");
}

}  // namespace tl::json
