// The router's public address as an echo service sees it.
#pragma once

#include <string>

#include "net/http_client.h"

namespace tl::net {

// Plain-HTTP GET http://<echo host setting>/s with the given client. Only a
// 200 reply whose body (at most 4096 bytes, blanks then line feeds trimmed
// from both ends) parses as an IP address counts; otherwise "".
std::string GetDDNSIP(const HttpClient& client);

}  // namespace tl::net
