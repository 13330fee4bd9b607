#include "httpapi/http.h"

#include <algorithm>

namespace tl::httpapi {

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

void Response::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void Response::Write(std::string_view data) {
  WriteHeader(200);
  body_.append(data);
}

Result<Hijacked> Response::Hijack() {
  if (hijacked_) return Fail("connection already hijacked");
  if (!hijacker_) return Fail("connection cannot be hijacked");
  if (wrote_header()) return Fail("reply already started");
  auto r = hijacker_();
  if (r) hijacked_ = true;
  return r;
}

void WriteError(Response& w, std::string_view text, int status) {
  w.header().Del("Content-Length");
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

}  // namespace tl::httpapi
