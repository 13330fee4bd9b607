// Records carried in frames of the namespace link (heavy: holds a document).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/error.h"
#include "json/json.h"

namespace tl::net {

struct MessagePingPong {
  std::string msg;
};
struct MessageDhnsNewConn {
  std::string connId;
};
struct Message {
  int64_t type = 0;
  json::Value msg;  // any value
};

void to_json(json::Value& v, const MessagePingPong& m);
Status FromJSON(const json::Value& v, MessagePingPong& m);
void to_json(json::Value& v, const MessageDhnsNewConn& m);
Status FromJSON(const json::Value& v, MessageDhnsNewConn& m);
void to_json(json::Value& v, const Message& m);
Status FromJSON(const json::Value& v, Message& m);

}  // namespace tl::net
