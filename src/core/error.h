// Errors as values: Error carries its text, an optional wrapped cause and
// optional typed details (ScopeErr, exit status, parse position ...).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tl {

// Base of typed details attached to an error. Find<D>() looks them up along
// the wrap chain, outermost first.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, Error cause)
      : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // "outer: inner", keeping the cause (and its details) findable.
  static Error Wrap(std::string_view outer, Error cause) {
    std::string t(outer);
    t += ": ";
    t += cause.text();
    return Error(std::move(t), std::move(cause));
  }

  const std::string& text() const { return text_; }
  const char* what() const { return text_.c_str(); }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

  Error& With(std::shared_ptr<const ErrorDetail> d) & {
    detail_ = std::move(d);
    return *this;
  }
  Error&& With(std::shared_ptr<const ErrorDetail> d) && {
    detail_ = std::move(d);
    return std::move(*this);
  }
  const ErrorDetail* detail() const { return detail_.get(); }

  // First detail of type D met from the outside of the chain.
  template <class D>
  const D* Find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* d = dynamic_cast<const D*>(e->detail())) return d;
    }
    return nullptr;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline Status Ok() { return {}; }

// An error that carries a reply code and a scope word. Its text is the
// wrapped error's text only.
struct ScopeErr : ErrorDetail {
  ScopeErr(int64_t c, std::string s) : code(c), scope(std::move(s)) {}
  int64_t code;
  std::string scope;
  int64_t Code() const { return code; }
  const std::string& Scope() const { return scope; }
};

inline Error NewScopeErr(Error cause, int64_t code, std::string scope) {
  std::string text = cause.text();
  return Error(std::move(text), std::move(cause))
      .With(std::make_shared<const ScopeErr>(code, std::move(scope)));
}

}  // namespace tl
