// The anchor of bench_http_load: a bare Boost.Beast server that answers every
// request with one fixed JSON body and "Connection: close", from 16
// long-lived threads, each blocking in accept on the one listening socket.
// No routing, no session check, no handler hop: what a server on the same
// library and sockets can do at best.
//
//   tl-bench-beast-baseline <port file> <body file>
// Listens on 127.0.0.1 with a free port, writes the port to <port file>
// once it accepts, and serves until killed.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tl-bench-beast-baseline <port file> <body file>\n";
    return 2;
  }
  std::stringstream body;
  body << std::ifstream(argv[2]).rdbuf();
  const std::string reply = body.str();

  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor.listen(SOMAXCONN);
  const int listen_fd = acceptor.native_handle();
  {
    std::ofstream port(std::string(argv[1]) + ".tmp");
    port << acceptor.local_endpoint().port() << "\n";
  }
  std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);

  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        beast::error_code ec;
        tcp::socket sock(ioc);
        sock.assign(tcp::v4(), fd, ec);
        if (ec) {
          ::close(fd);
          continue;
        }
        beast::flat_buffer buf;
        http::request<http::string_body> req;
        http::read(sock, buf, req, ec);
        if (!ec) {
          http::response<http::string_body> res(http::status::ok, req.version());
          res.set(http::field::content_type, "application/json");
          res.keep_alive(false);
          res.body() = reply;
          res.prepare_payload();
          http::write(sock, res, ec);
        }
        sock.shutdown(tcp::socket::shutdown_both, ec);
        sock.close(ec);
      }
    });
  }
  for (auto& t : threads) t.join();
}
