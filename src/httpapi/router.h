// A method-and-path router over a static table: exact matches only, with the
// usual courtesies: a same-method redirect when the path differs from a
// registered one only by a trailing slash, by case or by an unclean form
// ("//", ".", ".."), the query kept; automatic OPTIONS answers; 405 with the
// allowed methods when the path exists for other methods only; else 404.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "httpapi/http.h"

namespace tl::httpapi {

class SessionChecker;

class Router {
 public:
  // sessions answers the session check of the routes registered through the
  // JSON wrapper (json_api.h) or an area's own wrapper; null: no session is
  // live, every such route refuses.
  explicit Router(std::shared_ptr<SessionChecker> sessions = nullptr);
  const std::shared_ptr<SessionChecker>& Sessions() const { return sessions_; }
  // Registering a method and path twice, or a path that does not begin with
  // "/", is a start-up fault: the first such error is kept in Err() and the
  // later registration is dropped, so callers register a whole table and
  // check once.
  // check, when given, looks at the route's requests before their body is
  // read (see HeadCheck); gate admits their large bodies (see BodyGate).
  void Handle(std::string_view method, std::string_view path, Handler h, HeadCheck check = nullptr,
              BodyGate gate = nullptr);
  // The same for a handler that honours MayWait(r.ctx) (see ReadyHandler):
  // it is also run as the ready handler, and defers what it cannot answer
  // without waiting.
  void HandleReady(std::string_view method, std::string_view path, Handler h, HeadCheck check = nullptr,
                   BodyGate gate = nullptr);
  Status Err() const;
  // Every method and path taken, in the order registered (route-table tests
  // compare it with the table).
  const std::vector<std::pair<std::string, std::string>>& Registered() const { return registered_; }

  void Serve(Request& r, Response& w) const;
  // Answers, from its head alone, a request that no route takes (the
  // redirect, OPTIONS, 405 and 404 replies of Serve, byte for byte) or that
  // its route's check refuses; false when the route wants the body.
  bool Decide(const Request& head, Response& w) const;
  // The route's body gate; requests of routes without one are admitted.
  std::optional<bool> Admit(const Request& head, Response& w) const;

  // The router as the server's handler and head check; the router must
  // outlive the server.
  Handler AsHandler() const {
    return [this](Request& r, Response& w) { Serve(r, w); };
  }
  HeadCheck AsHeadCheck() const {
    return [this](const Request& r, Response& w) { return Decide(r, w); };
  }
  BodyGate AsBodyGate() const {
    return [this](const Request& r, Response& w) { return Admit(r, w); };
  }
  // Runs the routes registered with HandleReady; defers every other request.
  ReadyHandler AsReadyHandler() const {
    return [this](Request& r, Response& w) { ServeReady(r, w); };
  }
  void ServeReady(Request& r, Response& w) const;

 private:
  // The methods registered for path plus OPTIONS, sorted, comma-joined.
  std::string Allowed(const std::string& path) const;
  std::optional<std::string> Redirect(std::string_view method, const std::string& path) const;
  struct Route {
    Handler handler;
    HeadCheck check;
    BodyGate gate;
    bool ready = false;
  };
  void Add(std::string_view method, std::string_view path, Route route);
  const Route* Find(std::string_view method, const std::string& path) const;
  // Every reply for a request no route takes.
  void ServeUnrouted(const Request& r, Response& w) const;

  const std::shared_ptr<SessionChecker> sessions_;
  std::unordered_map<std::string, std::map<std::string, Route, std::less<>>> routes_;
  // Lower-cased path -> registered paths, for the case-insensitive redirect.
  std::unordered_map<std::string, std::vector<std::string>> folded_;
  std::optional<Error> err_;
  std::vector<std::pair<std::string, std::string>> registered_;
};

// path.Clean with a leading "/" forced and a trailing "/" kept: "//a/./b/../c/"
// becomes "/a/c/".
std::string CleanPath(std::string_view p);

}  // namespace tl::httpapi
