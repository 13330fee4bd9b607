// The pieces of the service's unix-socket endpoints of the namespace link.
// Each endpoint takes the connection over from the HTTP server after reading
// the head and never answers it; only refusals (400 with "Connection:
// close", before the take-over) are replies.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dhns/link.h"
#include "httpapi/http.h"

namespace tl::dhns {

// The connection as the server had it, with the bytes it read past the head
// delivered first. nullopt when the server cannot hand it over.
std::optional<Conn> TakeOver(httpapi::Response& w);

// 400 with the text and "Connection: close".
void RefuseLink(httpapi::Response& w, std::string_view text);

// Only the router's own SSH and web interface, the two ports the namespace
// client forwards, on an IPv4 loopback address: "127.x.y.z:22" or
// "127.x.y.z:80", the address in its plain dotted form and the port written
// exactly so.
bool ValidForwardTarget(std::string_view target);

inline constexpr auto kForwardDialTimeout = std::chrono::seconds(10);
// Opens the forwarded stream's far end ("127.0.0.1:80").
using ForwardDialer = std::function<Result<UniqueFd>(const std::string& target)>;
// TCP with kForwardDialTimeout.
ForwardDialer DefaultForwardDialer();

// Dials target and relays bytes both ways until either side ends; the
// local connection closes on return. A failed dial is returned (local is
// then closed unanswered).
Status ForwardTo(Conn local, const std::string& target, const ForwardDialer& dial);

}  // namespace tl::dhns
