// A minimal HTTP listener on loopback or a unix socket for client tests: it
// records each request's bytes and answers with the next canned reply (an
// empty reply holds the connection open without answering).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tl::net::testing {

class TestServer {
 public:
  struct Tcp {
    std::string address;  // an IPv4 or IPv6 literal the test's own namespace holds
    int port = 0;         // 0: a free one
  };
  // TCP on a given address (IPv6 sockets take only IPv6).
  explicit TestServer(const Tcp& where) {
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (where.address.find(':') != std::string::npos) {
      fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(where.port));
      ::inet_pton(AF_INET6, where.address.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(where.port));
      ::inet_pton(AF_INET, where.address.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Loop(); });
  }
  // Empty path: TCP on 127.0.0.1 with a free port.
  explicit TestServer(std::string unix_path = "") : path_(std::move(unix_path)) {
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (path_.empty()) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    } else {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
      ::unlink(path_.c_str());
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Loop(); });
  }
  ~TestServer() {
    uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(fd_);
    ::close(stop_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int port() const { return port_; }
  bool bound() const { return bound_; }
  std::string hostport() const { return "127.0.0.1:" + std::to_string(port_); }

  void Reply(std::string raw) {
    std::lock_guard lk(mu_);
    replies_.push_back(std::move(raw));
  }
  static std::string Response(int status, const std::string& body, const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
  }
  std::vector<std::string> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  void Loop() {
    std::vector<int> held;
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      ::poll(p, 2, -1);
      if (p[1].revents) break;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req = ReadRequest(c);
      std::string reply;
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
        if (!replies_.empty()) {
          reply = std::move(replies_.front());
          replies_.pop_front();
        }
      }
      if (reply.empty()) {
        held.push_back(c);
        continue;
      }
      [[maybe_unused]] auto w = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
    for (int c : held) ::close(c);
  }
  static std::string ReadRequest(int c) {
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    while (want == std::string::npos || req.size() < want) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      size_t end = req.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        size_t cl = req.find("Content-Length: ");
        size_t body = cl == std::string::npos || cl > end ? 0 : std::stoul(req.substr(cl + 16));
        want = end + 4 + body;
      }
    }
    return req;
  }

  std::string path_;
  int fd_ = -1, stop_ = -1, port_ = 0;
  bool bound_ = true;
  std::mutex mu_;
  std::deque<std::string> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tl::net::testing
