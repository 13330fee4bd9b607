/*
 * Binds the SMART Backend's calls to paths under kRoutePrefix. GET routes ignore the body. POST
 * routes decode the body into their request record before the Backend is called, and every reply
 * goes through Boxed. The list and the test start are each served twice, once under a "/u/" path,
 * by the same handler.
 */
#include "modules/smart/routes.h"

#include <string>

#include "httpapi/decode.h"
#include "httpapi/json_api.h"
#include "json/record.h"

namespace tl::smart {
namespace {

// Joins the prefix and the tail, so "/smart/list/" gives "/cgi-bin/luci/orvane/smart/list/".
std::string Path(std::string_view tail) { return std::string(kRoutePrefix) + std::string(tail); }

using httpapi::Boxed;

}  // namespace

// The SMART route table, in its order.
void RegisterRoutes(httpapi::Router& router, Backend& b) {
  // Every handler captures this raw pointer, so the Backend must outlive the router's use of them.
  Backend* be = &b;
  using httpapi::Request;
  using httpapi::WithDecodedBody;
  // Built once and registered under both list paths, so the two paths cannot drift apart.
  auto list = [be](const Context& ctx, Request&) { return Boxed(be->GetSmartList(ctx)); };
  auto test = WithDecodedBody<SmartTestRequest>(
      [be](const Context& ctx, const auto& req) { return be->PostSmartTest(ctx, req.device_path, req.type); });
  httpapi::GetJSON(router, Path("/smart/list/"), list);
  httpapi::GetJSON(router, Path("/u/smart/list/"), list);
  httpapi::GetJSON(router, Path("/smart/log/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSmartLog(ctx)); });
  httpapi::GetJSON(router, Path("/smart/config/"),
                   [be](const Context& ctx, Request&) { return Boxed(be->GetSmartConfig(ctx)); });
  httpapi::PostJSON(router, Path("/smart/config/"),
                    WithDecodedBody<SmartConfigRequest>(
                        [be](const Context& ctx, const auto& req) { return be->PostSmartConfig(ctx, req); }));
  // Both test paths share this one decoded handler, as the list paths do.
  httpapi::PostJSON(router, Path("/smart/test/"), test);
  httpapi::PostJSON(router, Path("/u/smart/test/"), test);
  httpapi::PostJSON(router, Path("/smart/test/result/"),
                    WithDecodedBody<SmartTestResultRequest>([be](const Context& ctx, const auto& req) {
                      return be->PostSmartTestResult(ctx, req.device_path, req.type);
                    }));
  httpapi::PostJSON(router, Path("/smart/attribute/result/"),
                    WithDecodedBody<SmartAttributeResultRequest>([be](const Context& ctx, const auto& req) {
                      return be->PostSmartAttributeResult(ctx, req.device_path);
                    }));
  httpapi::PostJSON(router, Path("/smart/extend/result/"),
                    WithDecodedBody<SmartExtendResultRequest>([be](const Context& ctx, const auto& req) {
                      return be->PostSmartExtendResult(ctx, req.device_path);
                    }));
}

}  // namespace tl::smart
