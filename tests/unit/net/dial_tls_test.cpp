#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "common/temp_dir.h"
#include "common/tls_server.h"
#include "net/dial.h"

namespace tl::net {
namespace {

using namespace std::chrono_literals;

// The handshake counts only with a certificate the trusted roots vouch for;
// the roots are the file SSL_CERT_FILE names, as a test's process sets it.
TEST(DialTLS, TrustsOnlyTheSystemsRoots) {
  // The dial closes right after the handshake, so the listener's canned
  // reply meets a closed socket; as in `serve`, that must not kill us.
  struct IgnorePipe {
    sighandler_t old = ::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { ::signal(SIGPIPE, old); }
  } ignore_pipe;  // outlives the listener's thread
  tl::testing::TlsServer tls;
  auto untrusted = DialTLS(tls.hostport(), 5s);
  EXPECT_FALSE(untrusted);

  tl::testing::TempDir dir;
  const std::string ca = dir.Put("ca.pem", tls.certificate_pem());
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  auto trusted = DialTLS(tls.hostport(), 5s);
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_TRUE(trusted) << trusted.error().text();

  auto closed = DialTLS("127.0.0.1:1", 2s);  // nothing listens
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text().rfind("dial tls 127.0.0.1:1: ", 0), 0u) << closed.error().text();
}

}  // namespace
}  // namespace tl::net
