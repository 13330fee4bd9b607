// A deliberately plain HTTP client over raw sockets, so tests see exactly the
// bytes the server sends and can send malformed or partial requests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tl::testing {

// Header returns one value stored under the lower-cased name, or "" when there is none.
struct RawReply {
  int status = 0;
  std::string status_line;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Holds one socket and a read buffer, buf_, shared by every read. Bytes received past one reply
// stay buffered for the next Read or for Pending.
class RawConn {
 public:
  // "127.0.0.1:port" or a unix socket path (anything starting with "/").
  explicit RawConn(const std::string& addr) {
    // A failed connect resets fd_ to -1, so ok() reports the failure instead of the constructor
    // throwing.
    if (!addr.empty() && addr[0] == '/') {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::strncpy(sa.sun_path, addr.c_str(), sizeof sa.sun_path - 1);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) Reset();
    } else {
      // Splits at the last ':', so the text before it is the dotted address and the text after it
      // is the port.
      size_t c = addr.rfind(':');
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(c + 1))));
      ::inet_pton(AF_INET, addr.substr(0, c).c_str(), &sa.sin_addr);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) Reset();
    }
  }
  // Copying is deleted because the destructor closes fd_, and two copies would close the same
  // descriptor.
  RawConn(const RawConn&) = delete;
  ~RawConn() { Reset(); }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Loops because send may take only part of the data. MSG_NOSIGNAL makes a closed peer show up as
  // a failed send rather than a SIGPIPE.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one reply (body by Content-Length); nullopt on close or time-out.
  std::optional<RawReply> Read(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // One deadline covers the whole reply, headers and body together, rather than each wait
    // getting the full limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(deadline)) return std::nullopt;
    }
    RawReply r;
    std::string head = buf_.substr(0, end);
    // Removes the head plus its 4-byte blank-line terminator, leaving any body bytes at the front
    // of buf_.
    buf_.erase(0, end + 4);
    size_t pos = head.find("\r\n");
    r.status_line = head.substr(0, pos);
    // The code sits at bytes 9–11 of a line such as "HTTP/1.1 200 OK". Lines shorter than 12 bytes
    // leave status at 0.
    if (r.status_line.size() >= 12) r.status = std::stoi(r.status_line.substr(9, 3));
    // Each pass takes the text between one CRLF and the next. Lines with no ':' are skipped, and
    // the multimap keeps repeated headers.
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string k = line.substr(0, colon), v = line.substr(colon + 1);
        for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace(k, v);
      }
      pos = next;
    }
    // A 100 Continue reply has no body and is returned at once, so the final reply needs another
    // Read.
    if (r.status == 100) return r;
    // Without Content-Length the body is taken as empty, and anything that follows stays in buf_.
    size_t len = r.Header("content-length").empty() ? 0 : std::stoul(r.Header("content-length"));
    while (buf_.size() < len) {
      if (!Fill(deadline)) return std::nullopt;
    }
    r.body = buf_.substr(0, len);
    buf_.erase(0, len);
    return r;
  }

  // True when the peer closes (EOF or reset) within the limit, with nothing
  // further sent.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    size_t before = buf_.size();
    while (Fill(deadline)) {
    }
    return closed_ && buf_.size() == before;
  }

  std::string Pending() const { return buf_; }

  // Sends and reads one reply.
  std::optional<RawReply> RoundTrip(std::string_view req) {
    if (!Send(req)) return std::nullopt;
    return Read();
  }

 private:
  // Polls for at most the time left before the deadline. Fill returns false on time-out, on poll
  // failure or after the socket was reset. Only a recv result of 0 or less marks the peer closed.
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[8192];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string buf_;
};

}  // namespace tl::testing
