#include "httpapi/session.h"

namespace tl::httpapi {

Status UbusSessionChecker::AskUbus(const Context& ctx, std::string_view sid) {
  return Fail("session service not reachable");
}

}  // namespace tl::httpapi
