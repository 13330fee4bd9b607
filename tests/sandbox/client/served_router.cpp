/*
 * Runs the built serve program inside a networked sandbox and talks to it with curl, which is also
 * run inside that sandbox. Start creates the sandbox, writes the option files and the session, and
 * launches serve through /usr/bin/env with serve_env. It then polls "/" until any HTTP status
 * comes back. Every request method builds curl arguments and passes them to Curl, which runs curl
 * through the sandbox's Enter and turns its output into an HttpReply with ParseCurl. Stop signals
 * the stored serve process and waits for it to end.
 */
#include "sandbox/client/served_router.h"

#include <signal.h>

#include <thread>

namespace tl::sandbox {
namespace {

using namespace std::chrono_literals;

// curl prints the status on a line of its own after the body.
Result<HttpReply> ParseCurl(const RunResult& r) {
  // A non-zero curl exit is an error, not a reply; Start's polling relies on this to retry until
  // serve listens.
  if (r.status != 0) return Fail("curl exit status " + std::to_string(r.status) + ": " + r.err);
  // The "-w \n%{http_code}" format puts the code after the last newline, so the body may hold
  // newlines itself: "ok\n\n200" gives body "ok\n" and status 200.
  size_t nl = r.out.rfind('\n');
  if (nl == std::string::npos) return Fail("curl printed no status: " + r.out);
  HttpReply reply;
  reply.body = r.out.substr(0, nl);
  try {
    // stoi throws when the text after the newline starts with no number; that case fails the same
    // way as a missing newline.
    reply.status = std::stoi(r.out.substr(nl + 1));
  } catch (const std::exception&) {
    return Fail("curl printed no status: " + r.out);
  }
  return reply;
}

}  // namespace

Result<ServedRouter> ServedRouter::Start(ServedRouterOptions options) {
  // The sandbox gets its own network so serve can bind its fixed address; LOGGER_DISCARD= is put
  // in the sandbox's environment.
  auto sb = Sandbox::Create(
      {.fixtures = options.fixtures, .net = true, .env = {"LOGGER_DISCARD="}, .disks = options.disks});
  if (!sb) return Fail(sb.error());
  // Files and the session are written before serve is launched below, so they exist from serve's
  // first moment.
  for (const auto& [path, data] : options.files) {
    if (Status s = sb->WriteFile(path, data); !s) return Fail(s.error());
  }
  if (!options.session.empty()) {
    if (Status s = sb->AddSession(options.session); !s) return Fail(s.error());
  }
  // The options are moved into the router; from here on `o` refers to the router's copy, because
  // `options` has been moved from.
  ServedRouter router(std::move(*sb), std::move(options));
  const ServedRouterOptions& o = router.options_;
  // env puts the serve_env assignments in front of the command, so they reach serve alone.
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), o.serve_env.begin(), o.serve_env.end());
  // An empty binary option selects TL_SERVED_BINARY.
  argv.insert(argv.end(), {o.binary.empty() ? std::string(TL_SERVED_BINARY) : o.binary, "serve", "--addr", o.addr});
  if (!o.unix_path.empty()) argv.insert(argv.end(), {"--unix", o.unix_path});
  auto p = router.sandbox_.Start(argv);
  if (!p) return Fail(p.error());
  // Kept in serve_ so that, if polling gives up and the router is dropped, the process object is
  // destroyed before the sandbox (members go in reverse order).
  router.serve_.emplace(std::move(*p));
  // Any HTTP answer means it listens (no route at "/": 404).
  for (int i = 0; i < 200; ++i) {
    // 200 tries 50 ms apart, about 10 s plus the time of each request; a curl failure or status 0
    // counts as not listening yet.
    if (auto r = router.Request("GET", "/", "", {}); r && r->status != 0) return router;
    std::this_thread::sleep_for(50ms);
  }
  return Fail("serve never listened on " + o.addr);
}

Result<HttpReply> ServedRouter::Curl(std::vector<std::string> args, std::string_view body) const {
  // -s turns off curl's progress output; --max-time limits the whole transfer to request_timeout
  // seconds.
  std::vector<std::string> argv = {"curl", "-s", "-w", "\n%{http_code}", "--max-time",
                                   std::to_string(options_.request_timeout.count())};
  // With a body, "--data-binary @-" makes curl read it from standard input, which Enter feeds;
  // curl then sends POST unless -X names another method.
  if (!body.empty()) argv.insert(argv.end(), {"--data-binary", "@-"});
  argv.insert(argv.end(), args.begin(), args.end());
  // Enter is allowed 10 s more than curl's own limit, so curl's timeout normally fires first and
  // is reported through its exit status.
  auto r = sandbox_.Enter(argv, body, options_.request_timeout + 10s);
  if (!r) return Fail(r.error());
  return ParseCurl(*r);
}

Result<HttpReply> ServedRouter::Request(std::string_view method, std::string_view path, std::string_view body,
                                        const std::vector<std::string>& headers) const {
  std::vector<std::string> args = {"-X", std::string(method)};
  for (const auto& h : headers) args.insert(args.end(), {"-H", h});
  // The path is appended as given, so it must start with "/".
  args.push_back("http://" + options_.addr + std::string(path));
  return Curl(std::move(args), body);
}

Result<HttpReply> ServedRouter::AuthedGet(std::string_view path) const {
  // Only AuthedGet and AuthedPost add the session header; Request adds no header of its own.
  return Request("GET", path, "", {"X-Forwarded-Sid: " + options_.session});
}

Result<HttpReply> ServedRouter::AuthedPost(std::string_view path, std::string_view body) const {
  return Request("POST", path, body, {"X-Forwarded-Sid: " + options_.session});
}

Result<HttpReply> ServedRouter::UnixRequest(std::string_view method, std::string_view path,
                                            std::string_view body) const {
  // Without a configured socket, no curl is run at all.
  if (options_.unix_path.empty()) return Fail("serve has no unix socket");
  // "localhost" only fills the URL; --unix-socket makes curl connect to the socket instead.
  return Curl({"-X", std::string(method), "--unix-socket", options_.unix_path, "http://localhost" + std::string(path)},
              body);
}

Result<RunResult> ServedRouter::Stop(std::chrono::milliseconds timeout) {
  // A second Stop fails here, because the first one reset serve_.
  if (!serve_) return Fail("serve is not running");
  if (Status s = serve_->Signal(SIGTERM); !s) return Fail(s.error());
  auto r = serve_->Wait(timeout);
  // serve_ is reset whatever Wait returned, so a serve that did not end in time is still given up.
  serve_.reset();
  return r;
}

}  // namespace tl::sandbox
