// The request and reply as handlers see them. The server reads the whole
// request (body included, within its cap) before a handler runs and sends the
// reply after the handler returns, so handlers never touch the socket.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "core/unique_fd.h"

namespace tl::httpapi {

// Header fields in arrival order; names compare ASCII case-insensitively.
class Headers {
 public:
  // The first value of the field, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Blanks and tabs (HTTP's optional white space) removed from both ends; the
// result views into s.
std::string_view TrimOWS(std::string_view s);

struct Request {
  std::string method;
  std::string target;     // as sent: path and query
  std::string path;       // the target's path, percent-decoded
  std::string raw_query;  // after "?", undecoded
  Headers header;
  std::string body;
  std::string remote_addr;
  // Ends when the handler has returned; handlers pass it to the calls they make.
  Context ctx = Context::Background();
};

// The first value of the URL query parameter name, "" when it is absent.
// Pairs are separated by "&"; key and value are percent-decoded with "+" as
// a blank; a pair holding ";" or a bad escape is skipped, as the web
// interface's own server skips it.
std::string QueryValue(const Request& r, std::string_view name);

// A connection taken over from the server: the socket and the bytes the
// server had already read past the request.
struct Hijacked {
  UniqueFd fd;  // a blocking stream socket
  std::string buffered;
};

class Response {
 public:
  Headers& header() { return header_; }
  const Headers& header() const { return header_; }

  // The first call sets the status; later ones are ignored.
  void WriteHeader(int status);
  // Appends to the body, setting status 200 first when none was set.
  void Write(std::string_view data);

  bool wrote_header() const { return status_ != 0; }
  int status() const { return status_ == 0 ? 200 : status_; }
  const std::string& body() const { return body_; }
  std::string TakeBody() { return std::move(body_); }

  // Takes the connection over: after this the server writes nothing on it and
  // forgets it. Fails when the server cannot hand over (TCP side) or once a
  // reply was started.
  Result<Hijacked> Hijack();
  bool hijacked() const { return hijacked_; }

  // Set by the server that owns the connection.
  void SetHijacker(std::function<Result<Hijacked>()> h) { hijacker_ = std::move(h); }

  // For a handler run where it may not wait (MayWait(r.ctx) false, see
  // ReadyHandler) that cannot answer without waiting: called before the
  // handler has written or done anything, it hands the request on to a
  // handler thread, where it runs again from the start.
  void Defer() { deferred_ = true; }
  bool deferred() const { return deferred_; }

 private:
  Headers header_;
  int status_ = 0;
  std::string body_;
  bool hijacked_ = false;
  bool deferred_ = false;
  std::function<Result<Hijacked>()> hijacker_;
};

using Handler = std::function<void(Request&, Response&)>;

// Run by an I/O thread, before any handler thread is involved, with a request
// whose context may not wait (core/no_wait.h): it answers the requests whose
// reply is at hand (a kept session answer, a cached snapshot) and Defer()s
// every other, which then goes to the server's Handler on a handler thread.
// It spares the ready requests the hand-over between threads.
using ReadyHandler = Handler;

// Looks at a request before its body is read (the body is still empty). It
// answers (writes w and returns true) a request that is refused or answered
// without its body; the server then sends w and closes without reading the
// body. False: read the body and run the handler.
using HeadCheck = std::function<bool(const Request& head, Response& w)>;

// Decides, once the head is in and before more than a first step of a large
// body is read, whether the request may have its body at all: a route that
// refuses every request without a live session says so here, so that a peer
// without one cannot make the server hold its body. Run first where it may
// not wait (MayWait(head.ctx) false), where nullopt means only waiting would
// tell; it then runs again on a handler thread. true: read the body; false:
// w holds the refusal, which is sent before the body is read, and the
// connection closes.
using BodyGate = std::function<std::optional<bool>(const Request& head, Response& w)>;

// Writes a plain-text error reply ("<text>\n", text/plain, nosniff).
void WriteError(Response& w, std::string_view text, int status);

}  // namespace tl::httpapi
