#include <nlohmann/json.hpp>

#include "exec/ubus.h"
#include "httpapi/session.h"

namespace tl::httpapi {

Status UbusSessionChecker::AskUbus(const Context& ctx, std::string_view sid) {
  // The message is built by the JSON writer and passed as one argument:
  // nothing of the id reaches a shell or is split.
  json::Value msg = json::Value::object();
  msg["ubus_rpc_session"] = std::string(sid);
  Result<std::string> out = exec::UbusInvokeOutput(ctx, "session", "get", msg, 2);
  if (!out) return Fail(out.error());
  Result<json::Value> v = json::Parse(*out);
  if (!v) return Fail(Error::Wrap("session get", v.error()));
  if (!v->is_object()) return Fail("session get: not an object");
  return Ok();
}

}  // namespace tl::httpapi
