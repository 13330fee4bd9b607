// The namespace link's wire pieces shared by both ends: message types, the
// connection ids, the request head that opens every link connection, and the
// two-way copy of a forwarded stream.
//
// Every connection is opened by the namespace client on the service's unix
// socket and starts with one HTTP/1.1 request head. The service never
// answers a head it accepts: it takes the connection over, and every later
// byte belongs to the link (frames, HTTP on a reverse connection, or a raw
// forwarded stream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/stream.h"

namespace tl::dhns {

// Frame types.
inline constexpr uint16_t kMsgPing = 1;     // client -> service {"msg":"ping"}
inline constexpr uint16_t kMsgPong = 2;     // service -> client {"msg":"pong"}
inline constexpr uint16_t kMsgNewConn = 10; // service -> client {"connId":id}

// Both ends read frames into this much; a longer frame ends the connection.
inline constexpr size_t kFrameBuffer = 4096;

inline constexpr std::string_view kConnectPath = "/api/dhns/connect/";
inline constexpr std::string_view kProxyPath = "/api/dhns/proxy/";
inline constexpr std::string_view kForwardPath = "/api/dhns/forward/";
inline constexpr std::string_view kProxyIdHeader = "Proxyid";
inline constexpr std::string_view kTargetAddrHeader = "TargetAddr";
inline constexpr std::string_view kDefaultUnixSocket = "/var/run/tessalune/local.sock";

using Conn = std::unique_ptr<net::FdStream>;

// A random (version 4) UUID in lower-case canonical text, 36 characters.
Result<std::string> NewV4UUID();

// The head that opens a link connection: request line, empty Host, the
// user agent, "BufferLen" (the head's own length in bytes, three digits) and
// the identifying header, then the empty line.
std::string ConnectHead(std::string_view path, std::string_view name, std::string_view value);

// Dials the unix socket and writes the head (5 s write deadline, then
// cleared). No reply is read: the connection is ready for the link.
Result<Conn> ConnectLink(const std::string& unix_socket, std::string_view path, std::string_view name,
                         std::string_view value);

// Dials a unix stream socket.
Result<Conn> DialUnix(const std::string& path);

// Copies bytes both ways until either direction ends (end of stream or an
// error), then shuts both connections down. There is no half-close: the
// peers see the whole connection end. Returns when both directions stopped.
void CopyBothWays(net::FdStream& a, net::FdStream& b);

}  // namespace tl::dhns
