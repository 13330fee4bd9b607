/*
 * Maps the namespace link's frame records to JSON objects and back, one key per field: "msg",
 * "connId", and "type" with a free "msg" value.
 */
#include "net/messages.h"

#include "json/record.h"

namespace tl::net {

void to_json(json::Value& v, const MessagePingPong& m) { json::ObjectWriter(v).Field("msg", m.msg); }
Status FromJSON(const json::Value& v, MessagePingPong& m) {
  json::ObjectReader in(v);
  in.Get("msg", m.msg);
  return in.status();
}

void to_json(json::Value& v, const MessageDhnsNewConn& m) { json::ObjectWriter(v).Field("connId", m.connId); }
Status FromJSON(const json::Value& v, MessageDhnsNewConn& m) {
  json::ObjectReader in(v);
  in.Get("connId", m.connId);
  return in.status();
}

void to_json(json::Value& v, const Message& m) { json::ObjectWriter(v).Field("type", m.type).Field("msg", m.msg); }
// msg is kept as whatever JSON value arrived; type tells readers its shape.
Status FromJSON(const json::Value& v, Message& m) {
  json::ObjectReader in(v);
  in.Get("type", m.type).Get("msg", m.msg);
  return in.status();
}

}  // namespace tl::net
