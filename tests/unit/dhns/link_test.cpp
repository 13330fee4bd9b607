/*
 * Checks the wire pieces of the link: the request head ConnectLink writes for each of the three
 * endpoints, the form and spread of generated connection ids, and the MuxListener hand-over of raw
 * connections. The head test plays the service with a bare unix listener and reads until the
 * client closes, so the whole head is measured as it was sent.
 */
#include "dhns/link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <regex>
#include <set>

#include "dhns/mux_listener.h"
#include "httpapi/server.h"
#include "link_fixture.h"

namespace tl::dhns {
namespace {

using namespace std::chrono_literals;

TEST(DhnsLinkHead, BufferLenCountsTheHeadAsSent) {
  struct Case {
    std::string_view path, name, value;
  };
  // Thirty-six characters, the length of a dashed UUID, so the proxy case carries an id of the
  // usual size.
  const std::string id(36, 'a');
  for (const Case& c : {Case{kConnectPath, kProxyIdHeader, ""}, Case{kProxyPath, kProxyIdHeader, id},
                        Case{kForwardPath, kTargetAddrHeader, "127.0.0.1:80"}}) {
    tl::testing::TempDir dir("tl-dhns");
    auto l = httpapi::Listener::Unix(dir.file("s"));
    ASSERT_TRUE(l.has_value());
    auto sent = std::async(std::launch::async, [&] {
      Result<Conn> conn = ConnectLink(dir.file("s"), c.path, c.name, c.value);
      EXPECT_TRUE(conn.has_value());
    });
    // Blocks until the async client connects; sent.get() comes after it, so the head read below is
    // complete.
    UniqueFd peer(::accept(l->fd(), nullptr, nullptr));
    sent.get();  // the client closed its side after writing
    net::FdStream in(std::move(peer));
    std::string head = testing::ReadAll(in);
    std::smatch m;
    // The head must carry its own total size as exactly three digits, counting the BufferLen line
    // and the closing blank line.
    ASSERT_TRUE(std::regex_search(head, m, std::regex("\r\nBufferLen: (\\d{3})\r\n"))) << head;
    EXPECT_EQ(std::stoul(m[1]), head.size());
    EXPECT_TRUE(head.starts_with("GET " + std::string(c.path) + " HTTP/1.1\r\nHost: \r\nUser-Agent: ")) << head;
    EXPECT_NE(head.find("\r\n" + std::string(c.name) + ": " + std::string(c.value) + "\r\n"), std::string::npos);
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
    // The header name must be written with a capital L; a lower-case spelling must not appear.
    EXPECT_EQ(head.find("Bufferlen"), std::string::npos);
  }
}

TEST(DhnsLinkHead, ConnIdsAreRandomVersionFourUuids) {
  std::set<std::string> seen;
  // Version nibble 4 and variant digit 8, 9, a or b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 64; ++i) {
    Result<std::string> id = NewV4UUID();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  // All 64 ids must differ.
  EXPECT_EQ(seen.size(), 64u);
}

// Returns one end of a socketpair whose other end is closed, just a valid fd to hand over.
UniqueFd SocketEnd() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ::close(sv[1]);
  return UniqueFd(sv[0]);
}

TEST(MuxListener, HandsOverWithoutBufferAndClosesOnce) {
  MuxListener l;
  EXPECT_EQ(l.Addr(), "pipe");
  auto put = std::async(std::launch::async, [&] { return l.PutConn(SocketEnd()); });
  // PutConn blocks until Accept takes the connection; nothing is buffered.
  EXPECT_EQ(put.wait_for(100ms), std::future_status::timeout);  // waits for Accept
  Result<UniqueFd> got = l.Accept();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->valid());
  EXPECT_TRUE(put.get().has_value());

  // A sender still waiting when the listener closes gets EOF.
  auto waiting = std::async(std::launch::async, [&] { return l.PutConn(SocketEnd()); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(l.Close().has_value());
  Status s = waiting.get();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "EOF");

  // A second Close fails with "already die", and after closing both Accept and PutConn report EOF.
  Status again = l.Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "already die");
  EXPECT_EQ(l.Accept().error().text(), "EOF");
  EXPECT_EQ(l.PutConn(SocketEnd()).error().text(), "EOF");
}

}  // namespace
}  // namespace tl::dhns
