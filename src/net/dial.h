// Outgoing TCP connections with a time-out for the whole attempt (look-up
// and connect), for checks that only ask "does it answer" and for streams
// relayed to a local service.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace tl::net {

// addr is "host:port" ("[v6]:port" for IPv6). Each resolved address is
// tried in turn within the one time-out. Errors read
// "dial tcp <addr>: <reason>" ("i/o timeout" when the time ran out, with
// StreamDetail kTimeout).
Result<UniqueFd> DialTCP(std::string_view addr, std::chrono::milliseconds timeout);

// A TLS connection to "host:port" ("[v6]:port"), the certificate checked
// against the system's trusted roots (the file SSL_CERT_FILE names, when
// set) and the host name; connect and handshake together within the
// time-out. The connection is closed at once: only "can it be reached".
Status DialTLS(std::string_view host_port, std::chrono::milliseconds timeout);

// "host:53" when text has no port of its own; a bare IPv6 address is
// bracketed.
std::string WithDefaultPort(std::string_view text, int port);

}  // namespace tl::net
