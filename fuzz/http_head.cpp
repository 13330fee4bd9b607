// Fuzz target for the request head as the server reads it (the server's
// parser settings and its checks before any body is read): every input ends
// in "more bytes", a refusal with one of the server's statuses, or a request
// whose path is absolute and whose fields carry no line breaks. A small head
// limit is fuzzed as well as the server's own.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "httpapi/server.h"

namespace {

void Check(std::string_view input, const tl::httpapi::ServerOptions& o) {
  using tl::fuzz::Broken;
  auto v = tl::httpapi::ParseRequestHead(input, o);
  if (!v.complete) {
    if (v.status != 0) Broken("incomplete head with a status", input);
    if (input.size() >= o.max_header) Broken("head beyond the limit still incomplete", input);
    return;
  }
  if (v.status != 0) {
    if (v.status != 400 && v.status != 413 && v.status != 431 && v.status != 501) Broken("unexpected status", input);
    return;
  }
  const auto& r = v.request;
  if (r.method.empty()) Broken("accepted without a method", input);
  if (r.path != "*" && (r.path.empty() || r.path.front() != '/')) Broken("accepted a relative path", input);
  for (const auto& [k, val] : r.header.fields()) {
    if (k.empty() || k.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        val.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      Broken("field with a line break", input);
    }
  }
  if (v.chunked && !v.body_follows) Broken("chunked without a body", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = tl::fuzz::Text(data, size);
  Check(input, tl::httpapi::ServerOptions{});
  Check(input, tl::httpapi::ServerOptions{.max_body = 64, .max_header = 256,
                                          .body_budget = std::make_shared<tl::httpapi::BodyBudget>(32)});
  return 0;
}
