// A TLS listener on loopback (or an address of the test's own namespace)
// with a self-signed certificate made at start, for clients that must refuse
// it (certificate checks on) or accept it (checks off, or trusting
// certificate_pem()):
//
//   tl::testing::TlsServer tls;                   // 127.0.0.1, a free port
//   std::string url = "https://" + tls.hostport() + "/hook";
//   ... client call ...
//   tls.handshakes_failed();                      // refused by the client
//   tls.Requests();                               // what came through
//
// Every connection that completes the handshake gets the canned reply (the
// next queued one, else "200 OK" with an empty body), then is closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tl::testing {

// A ':' anywhere in address selects IPv6, for both the socket and the bracketed hostport().
struct TlsServerOptions {
  std::string address = "127.0.0.1";  // IPv4 or IPv6 literal
  int port = 0;                        // 0: a free one
};

// Owns the key, certificate, TLS context, listening socket, an eventfd and one thread that serves
// connections one at a time; the constructor starts that thread and the destructor stops and joins
// it.
class TlsServer {
 public:
  using Options = TlsServerOptions;
  TlsServer() : TlsServer(Options{}) {}
  // The certificate comes first because the context loads cert_ and key_; listen() runs before the
  // thread starts, so a client may connect as soon as the constructor returns, and the backlog
  // holds it until Loop accepts.
  explicit TlsServer(const Options& o) : address_(o.address) {
    MakeCertificate();
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(ctx_.get(), cert_.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), key_.get());
    // Written by the destructor to wake Loop's poll; fd_ alone would keep it blocked.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (address_.find(':') != std::string::npos) {
      fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(o.port));
      ::inet_pton(AF_INET6, address_.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(o.port));
      ::inet_pton(AF_INET, address_.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    // With port 0 the kernel picks the port at bind; getsockname reads it back in network order,
    // and ntohs turns it into the number tests use.
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Loop(); });
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  ~TlsServer() {
    uint64_t one = 1;
    // Adding 1 makes the eventfd readable, so poll returns and Loop exits, which join needs.
    [[maybe_unused]] auto r = ::write(stop_, &one, sizeof one);
    // Joined before the descriptors close, so the thread never polls a closed fd_ or stop_.
    thread_.join();
    ::close(fd_);
    ::close(stop_);
  }

  int port() const { return port_; }
  std::string hostport() const {
    // An IPv6 literal is bracketed as in a URL: "::1" on port 8443 gives "[::1]:8443".
    return (address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
  }
  // The certificate, for a client told to trust it.
  std::string certificate_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert_.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    // BIO_get_mem_data gives the length; the PEM text is copied out before the BIO is freed.
    return std::string(data, static_cast<size_t>(n));
  }

  // Queues a whole raw HTTP response (status line, headers, body); queued replies go to later
  // handshaken connections first in, first out, each once; mu_ guards them against Serve on the
  // server thread.
  void Reply(std::string raw) {
    std::lock_guard lk(mu_);
    replies_.push_back(std::move(raw));
  }
  // Requests read after a completed handshake, in order.
  std::vector<std::string> Requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Counts connections whose SSL_accept did not succeed, such as a client refusing the
  // certificate.
  int handshakes_failed() const { return failed_.load(); }

 private:
  struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
  };
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };

  void MakeCertificate() {
    key_.reset(EVP_EC_gen("P-256"));
    cert_.reset(X509_new());
    X509* x = cert_.get();
    // Version value 2 is X.509 v3, which the subjectAltName extension below needs.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from an hour ago to a day ahead, so a small clock difference does not make it not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key_.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(address_.c_str()), -1,
                               -1, 0);
    // Issuer set to the subject and, below, signed with its own key: self-signed.
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    std::string san = "IP:" + address_;
    // An address that is not an IP literal makes the extension null, and the certificate then goes
    // out without it.
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str())) {
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(x, key_.get(), EVP_sha256());
  }

  void Loop() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      ::poll(p, 2, -1);
      // The stop event wins over a pending connection, so shutdown does not serve one more client.
      if (p[1].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{2, 0};  // a client that stalls never holds the loop long
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // Served inline: one connection at a time, the next waiting in the backlog.
      Serve(c);
      ::close(c);
    }
  }

  void Serve(int c) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), c);
    if (SSL_accept(ssl.get()) != 1) {
      // Clears the thread's OpenSSL error queue so a failed handshake's errors do not show up in
      // the next connection's calls.
      ERR_clear_error();
      ++failed_;
      return;
    }
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    // Reads until the header block and its Content-Length body have arrived, or the peer closes,
    // errors or hits the two-second timeout (n <= 0).
    while (want == std::string::npos || req.size() < want) {
      int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      size_t end = req.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        size_t cl = req.find("Content-Length: ");
        // "Content-Length: " is 16 characters, so stoul starts at the digits and stops at "\r"; a
        // header only counts before the blank line, and the match is case-sensitive. Headers
        // ending at 100 with "Content-Length: 12" give want = 100 + 4 + 12 = 116.
        size_t body = cl == std::string::npos || cl > end ? 0 : std::stoul(req.substr(cl + 16));
        want = end + 4 + body;
      }
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    {
      std::lock_guard lk(mu_);
      // Recorded even when the read stopped early, so a partial request still shows in Requests().
      requests_.push_back(req);
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    // Return values are ignored; the error queue is cleared afterwards for the same reason as
    // after a failed handshake.
    SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(ssl.get());
    ERR_clear_error();
  }

  std::string address_;
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, X509Free> cert_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  int fd_ = -1, stop_ = -1, port_ = 0;
  std::atomic<int> failed_{0};
  std::mutex mu_;
  std::deque<std::string> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tl::testing
