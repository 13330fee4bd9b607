#include "modules/nas/routes.h"

#include <string>

#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::nas {
namespace {

std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

template <class T>
Result<json::Value> Boxed(Result<T> r) {
  if (!r) return Fail(r.error());
  return json::ToValue(*r);
}

}  // namespace

// In the order of the NAS route table; the rows still to come keep their
// places.
void RegisterRoutes(httpapi::Router& router, Backend& b) {
  Backend* be = &b;
  using httpapi::Request;
  httpapi::GetJSON(router, Path("/nas/disk/status/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetNasDiskStatus(ctx)); });
}

}  // namespace tl::nas
