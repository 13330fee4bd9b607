/*
 * Matches requests by exact method and path against a table built once at start-up, and answers
 * every request the table does not take. Add puts each route in routes_ (path, then method, then
 * Route), the lower-cased path in folded_ on the path's first method, and the pair in registered_.
 * The first bad or duplicate registration is kept in err_, and every later registration is
 * ignored. Serve, ServeReady, Decide and Admit each look the route up with Find. A miss goes to
 * ServeUnrouted, which tries Redirect, then OPTIONS or 405 from Allowed, then 404.
 */
#include "httpapi/router.h"

#include <algorithm>

#include "core/text.h"
#include "httpapi/session.h"

namespace tl::httpapi {
namespace {

// Escapes the text for the redirect link, whose location sits inside a double-quoted href.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// "/a/" becomes "/a" and "/a" becomes "/a/".
std::string ToggleSlash(const std::string& p) {
  if (!p.empty() && p.back() == '/') return p.substr(0, p.size() - 1);
  return p + "/";
}

}  // namespace

std::string CleanPath(std::string_view p) {
  std::vector<std::string_view> segs;
  size_t i = 0;
  // Using "<=" also visits the empty segment after a trailing "/". For "//a/./b/../c/", segs ends
  // as {a, c}, which gives "/a/c" and then "/a/c/". A ".." at the root is dropped, so "/../x"
  // gives "/x".
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view s = p.substr(i, j - i);
    if (s == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!s.empty() && s != ".") {
      segs.push_back(s);
    }
    i = j + 1;
  }
  std::string out = "/";
  for (size_t k = 0; k < segs.size(); ++k) {
    if (k) out += '/';
    out += segs[k];
  }
  // The size check keeps "/" from becoming "//", so "/./" gives "/".
  if (out.size() > 1 && !p.empty() && p.back() == '/') out += '/';
  return out;
}

namespace {

// A router built without a session checker knows no live session.
class NoSessions final : public SessionChecker {
 public:
  // Known answers false rather than nullopt, so checks through this class can always answer at
  // once and never defer for lack of an answer.
  bool Live(const Context&, std::string_view) override { return false; }
  std::optional<bool> Known(std::string_view) override { return false; }
};

}  // namespace

Router::Router(std::shared_ptr<SessionChecker> sessions)
    : sessions_(sessions ? std::move(sessions) : std::make_shared<NoSessions>()) {}

void Router::Handle(std::string_view method, std::string_view path, Handler h, HeadCheck check, BodyGate gate) {
  Add(method, path, Route{std::move(h), std::move(check), std::move(gate), false});
}

void Router::HandleReady(std::string_view method, std::string_view path, Handler h, HeadCheck check,
                         BodyGate gate) {
  Add(method, path, Route{std::move(h), std::move(check), std::move(gate), true});
}

void Router::Add(std::string_view method, std::string_view path, Route route) {
  // Once an error is kept, every later registration is ignored.
  if (err_) return;
  if (method.empty() || path.empty() || path.front() != '/') {
    err_ = Error("invalid route " + std::string(method) + " " + std::string(path));
    return;
  }
  auto& methods = routes_[std::string(path)];
  if (methods.contains(method)) {
    err_ = Error("duplicate route " + std::string(method) + " " + std::string(path));
    return;
  }
  // An empty method map marks the first registration of this path, so each path appears only once
  // in its folded list.
  if (methods.empty()) folded_[AsciiLower(path)].emplace_back(path);
  methods.emplace(std::string(method), std::move(route));
  registered_.emplace_back(method, path);
}

Status Router::Err() const { return err_ ? Status(Fail(*err_)) : Ok(); }

// Matches exactly: case, repeated slashes and dot segments are handled only by Redirect.
const Router::Route* Router::Find(std::string_view method, const std::string& path) const {
  auto it = routes_.find(path);
  if (it == routes_.end()) return nullptr;
  auto m = it->second.find(method);
  return m == it->second.end() ? nullptr : &m->second;
}

std::string Router::Allowed(const std::string& path) const {
  std::vector<std::string> methods;
  // The target "*" (OPTIONS *) gathers the methods of every path.
  if (path == "*") {
    for (const auto& [p, ms] : routes_) {
      for (const auto& [m, h] : ms) methods.push_back(m);
    }
  } else if (auto it = routes_.find(path); it != routes_.end()) {
    for (const auto& [m, h] : it->second) methods.push_back(m);
  }
  // An unknown path gets no OPTIONS. With GET and POST on "/a" the result is "GET, OPTIONS, POST";
  // sorting and unique also merge an explicit OPTIONS and repeats across paths.
  if (methods.empty()) return "";
  methods.push_back("OPTIONS");
  std::sort(methods.begin(), methods.end());
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  std::string out;
  for (const auto& m : methods) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

std::optional<std::string> Router::Redirect(std::string_view method, const std::string& path) const {
  if (method == "CONNECT" || path == "/") return std::nullopt;
  // The slash toggle with the exact case is tried first.
  if (std::string t = ToggleSlash(path); Find(method, t)) return t;
  // Case and clean-form differences: the registered path whose folded form
  // equals the cleaned request path (or it with the slash toggled).
  std::string clean = CleanPath(path);
  // For example, "/API//Items" with GET on "/api/items" cleans to "/API/Items", folds to
  // "/api/items", and redirects there.
  for (const std::string& cand : {clean, ToggleSlash(clean)}) {
    auto it = folded_.find(AsciiLower(cand));
    if (it == folded_.end()) continue;
    for (const std::string& reg : it->second) {
      if (reg != path && Find(method, reg)) return reg;
    }
  }
  return std::nullopt;
}

void Router::Serve(Request& r, Response& w) const {
  if (const Route* route = Find(r.method, r.path)) {
    route->handler(r, w);
    return;
  }
  ServeUnrouted(r, w);
}

void Router::ServeReady(Request& r, Response& w) const {
  const Route* route = Find(r.method, r.path);
  // Misses and routes that are not ready are deferred, so the handler thread's Serve gives them
  // the full answer.
  if (route == nullptr || !route->ready) return w.Defer();
  route->handler(r, w);
}

bool Router::Decide(const Request& head, Response& w) const {
  // A route without a check returns false, so its body is read. A request no route takes is
  // answered from its head alone.
  if (const Route* route = Find(head.method, head.path)) return route->check && route->check(head, w);
  ServeUnrouted(head, w);
  return true;
}

std::optional<bool> Router::Admit(const Request& head, Response& w) const {
  const Route* route = Find(head.method, head.path);
  // Requests with no route or no gate are admitted.
  if (route == nullptr || !route->gate) return true;
  return route->gate(head, w);
}

void Router::ServeUnrouted(const Request& r, Response& w) const {
  if (auto to = Redirect(r.method, r.path)) {
    std::string loc = *to;
    // The raw query is appended as it was sent, without re-encoding.
    if (!r.raw_query.empty()) loc += "?" + r.raw_query;
    // GET keeps its method under 301; other methods need 308, or clients
    // would retry a POST as GET and meet 405.
    int code = r.method == "GET" ? 301 : 308;
    w.header().Set("Location", loc);
    // Only GET and HEAD get the HTML link body, which names the status that was chosen.
    if (r.method == "GET" || r.method == "HEAD") {
      w.header().Set("Content-Type", "text/html; charset=utf-8");
      w.WriteHeader(code);
      w.Write("<a href=\"" + HtmlEscape(loc) + "\">" + (code == 301 ? "Moved Permanently" : "Permanent Redirect") +
              "</a>.\n\n");
    } else {
      w.WriteHeader(code);
    }
    return;
  }
  std::string allow = Allowed(r.path);
  // OPTIONS on a known path gets 200 with Allow. On an unknown path it falls through to 404.
  if (r.method == "OPTIONS") {
    if (!allow.empty()) {
      w.header().Set("Allow", allow);
      w.WriteHeader(200);
      return;
    }
  } else if (!allow.empty()) {
    w.header().Set("Allow", allow);
    WriteError(w, "Method Not Allowed", 405);
    return;
  }
  WriteError(w, "404 page not found", 404);
}

}  // namespace tl::httpapi
