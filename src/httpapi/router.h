// A method-and-path router over a static table: exact matches only, with the
// usual courtesies: a same-method redirect when the path differs from a
// registered one only by a trailing slash, by case or by an unclean form
// ("//", ".", ".."), the query kept; automatic OPTIONS answers; 405 with the
// allowed methods when the path exists for other methods only; else 404.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "httpapi/http.h"

namespace tl::httpapi {

class Router {
 public:
  // Registering a method and path twice, or a path that does not begin with
  // "/", is a start-up fault: the first such error is kept in Err() and the
  // later registration is dropped, so callers register a whole table and
  // check once.
  void Handle(std::string_view method, std::string_view path, Handler h);
  Status Err() const;

  void Serve(Request& r, Response& w) const;

  // The router as the server's handler; the router must outlive the server.
  Handler AsHandler() const {
    return [this](Request& r, Response& w) { Serve(r, w); };
  }

 private:
  // The methods registered for path plus OPTIONS, sorted, comma-joined.
  std::string Allowed(const std::string& path) const;
  std::optional<std::string> Redirect(std::string_view method, const std::string& path) const;
  const Handler* Find(std::string_view method, const std::string& path) const;

  std::unordered_map<std::string, std::map<std::string, Handler, std::less<>>> routes_;
  // Lower-cased path -> registered paths, for the case-insensitive redirect.
  std::unordered_map<std::string, std::vector<std::string>> folded_;
  std::optional<Error> err_;
};

// path.Clean with a leading "/" forced and a trailing "/" kept: "//a/./b/../c/"
// becomes "/a/c/".
std::string CleanPath(std::string_view p);

}  // namespace tl::httpapi
