// The service's unix-socket endpoints of the namespace link: each takes the
// connection over from the HTTP server after reading the head and never
// answers it. Only the refusals (400 with "Connection: close") are replies.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include "dhns/link.h"
#include "dhns/server.h"
#include "httpapi/http.h"
#include "logger/logger.h"

namespace tl::dhns {

// The connection as the server had it, with the bytes it read past the head
// delivered first. nullopt when the server cannot hand it over.
std::optional<Conn> TakeOver(httpapi::Response& w);

// Control connection: blocks while it lives.
void ServeConnect(DhnsServer& link, logger::Logger& debug, httpapi::Request& r, httpapi::Response& w);
// Reverse connection: hands it to the bus and returns.
void ServeProxy(DhnsServer& link, logger::Logger& debug, httpapi::Request& r, httpapi::Response& w);

// Only the router's own SSH and web interface, the two ports the namespace
// client forwards, on an IPv4 loopback address: "127.x.y.z:22" or
// "127.x.y.z:80", the port written exactly so.
bool ValidForwardTarget(std::string_view target);
inline constexpr auto kForwardDialTimeout = std::chrono::seconds(10);
// Opens the forwarded stream's far end ("127.0.0.1:80").
using ForwardDialer = std::function<Result<exec::UniqueFd>(const std::string& target)>;
// TCP with kForwardDialTimeout.
ForwardDialer DefaultForwardDialer();
// Forward connection: relays the stream to the target until either side ends.
void ServeForward(logger::Logger& debug, const ForwardDialer& dial, httpapi::Request& r, httpapi::Response& w);

}  // namespace tl::dhns
