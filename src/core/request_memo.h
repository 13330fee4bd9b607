// Answers of the system that one request needs several times (the LAN
// status, the neighbour list), read once for that request. The use case that
// serves a request puts a memo on the context it reads with; a reader that
// finds one asks the system at the first call and hands every later call of
// the same request that answer. The memo ends with the request's contexts,
// so a configuration changed between two requests is always seen, and
// without a memo every call reads afresh as before.
//
//   Context reading = WithRequestMemo(ctx);
//   Result<Status> st = ReadOncePerRequest<Result<Status>>(reading, "ubus network.interface.lan status",
//                                                          [&] { return ReadLanStatus(reading); });
//
// Only reads go through it: a use case that writes keeps its memo to the
// reads before the write.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "core/context.h"

namespace tl {

class RequestMemo {
 public:
  // The answer under key (and type T), read with `read` at the first call.
  // The read runs without the lock (it may itself consult the memo); two
  // callers racing on a key both read and the first answer stays.
  template <class T, class Read>
  T Get(std::string_view key, Read&& read) {
    const Key k{std::type_index(typeid(T)), std::string(key)};
    {
      std::lock_guard lk(mu_);
      if (auto it = answers_.find(k); it != answers_.end()) return std::any_cast<const T&>(it->second);
    }
    T got = std::forward<Read>(read)();
    std::lock_guard lk(mu_);
    auto it = answers_.try_emplace(k, std::move(got)).first;
    return std::any_cast<const T&>(it->second);
  }

 private:
  using Key = std::pair<std::type_index, std::string>;
  std::mutex mu_;
  std::map<Key, std::any> answers_;
};

struct RequestMemoKey {
  using Value = RequestMemo;
};

// ctx with a fresh memo, or ctx itself when it already carries one (the
// request's outermost use case decides the memo's life).
inline Context WithRequestMemo(const Context& ctx) {
  if (ctx.Value<RequestMemoKey>() != nullptr) return ctx;
  return Context::WithValue<RequestMemoKey>(ctx, std::make_shared<RequestMemo>());
}

// read() through the memo ctx carries, or afresh without one.
template <class T, class Read>
T ReadOncePerRequest(const Context& ctx, std::string_view key, Read&& read) {
  RequestMemo* memo = ctx.Value<RequestMemoKey>();
  if (memo == nullptr) return std::forward<Read>(read)();
  return memo->Get<T>(key, std::forward<Read>(read));
}

}  // namespace tl
