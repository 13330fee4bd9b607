/*
 * Builds ubus argument vectors and runs them through Run, capturing standard output and standard
 * error. The call-text forms split the text at blanks into arguments. The invoke forms first check
 * the object and the method, then pass each of them as a single argument, with the message
 * JSON-encoded. The parsed variants hand the captured output to the lenient JSON parser.
 */
#include "exec/ubus.h"

#include "exec/process.h"

namespace tl::exec {
namespace {

// A timeout_seconds of 0 becomes a zero RunOptions time-out, so the context alone bounds the run.
Result<std::string> RunUbus(const Context& ctx, std::vector<std::string> argv, unsigned timeout_seconds) {
  RunOptions o;
  o.out = Stdio::kPipe;
  o.err = Stdio::kPipe;
  o.timeout = std::chrono::seconds(timeout_seconds);
  RunResult r = Run(ctx, argv, o);
  // A failed run returns only its error, and any output captured is dropped.
  if (!r.status) return Fail(r.status.error());
  return std::move(r.out);
}

// ubus reads its options with getopt, so an object or method that looks like
// an option would change what it does.
Status CheckName(std::string_view what, std::string_view name) {
  if (name.empty() || name[0] == '-') return Fail("invalid ubus " + std::string(what) + " \"" + std::string(name) + "\"");
  return Ok();
}

}  // namespace

// Each blank ends one argument, so "a  b" gives "a", "" and "b", and a call with no blank adds a
// single argument.
std::vector<std::string> UbusArgv(std::string_view call) {
  std::vector<std::string> argv{"ubus", "-S", "call"};
  for (;;) {
    size_t sp = call.find(' ');
    argv.emplace_back(call.substr(0, sp));
    if (sp == std::string_view::npos) break;
    call.remove_prefix(sp + 1);
  }
  return argv;
}

// The call-text form has no time-out of its own.
Result<std::string> UbusOutput(const Context& ctx, std::string_view call) { return RunUbus(ctx, UbusArgv(call), 0); }

Result<json::Lenient> UbusCall(const Context& ctx, std::string_view call) {
  Result<std::string> out = UbusOutput(ctx, call);
  if (!out) return Fail(out.error());
  return json::Lenient::Parse(*out);
}

Result<std::string> UbusInvokeOutput(const Context& ctx, std::string_view object, std::string_view method,
                                     unsigned timeout_seconds) {
  if (auto s = CheckName("object", object); !s) return Fail(s.error());
  if (auto s = CheckName("method", method); !s) return Fail(s.error());
  return RunUbus(ctx, {"ubus", "-S", "call", std::string(object), std::string(method)}, timeout_seconds);
}

Result<std::string> UbusInvokeOutput(const Context& ctx, std::string_view object, std::string_view method,
                                     const json::Value& message, unsigned timeout_seconds) {
  if (auto s = CheckName("object", object); !s) return Fail(s.error());
  if (auto s = CheckName("method", method); !s) return Fail(s.error());
  // An encoding failure ends the call before ubus is started.
  Result<std::string> msg = json::Encode(message);
  if (!msg) return Fail(msg.error());
  return RunUbus(ctx, {"ubus", "-S", "call", std::string(object), std::string(method), std::move(*msg)},
                 timeout_seconds);
}

Result<json::Lenient> UbusInvoke(const Context& ctx, std::string_view object, std::string_view method,
                                 const json::Value& message, unsigned timeout_seconds) {
  Result<std::string> out = UbusInvokeOutput(ctx, object, method, message, timeout_seconds);
  if (!out) return Fail(out.error());
  return json::Lenient::Parse(*out);
}

}  // namespace tl::exec
