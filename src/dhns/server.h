// The service's side of the namespace link: the control connection (pings
// answered, requests for reverse connections sent), the connection bus that
// matches arriving reverse connections to the requests waiting for them, and
// an HTTP client whose every new connection is such a reverse connection.
//
//   auto link = NewDhnsServer();
//   // connect endpoint, on the connection it took over:
//   link->HandleConn(std::move(conn));        // returns when it ends
//   // proxy endpoint:
//   link->PutDhnsConn(id, std::move(conn));
//   // anyone who wants to talk to the namespace client:
//   link->Client().Get(ctx, "http://localhost/api/dhns/alive/");
//
// One control connection at a time: a later one is closed unanswered while
// the first lives. The queues and their sizes are part of the behaviour:
// outgoing messages (8) wait for the next control connection when none is
// up, and a reverse request nobody answers fails 10-15 s after it was made.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/chan.h"
#include "core/clock.h"
#include "core/error.h"
#include "dhns/link.h"
#include "json/json.h"
#include "logger/plain.h"
#include "dhns/http_client.h"

namespace tl::dhns {

struct DhnsServerOptions {
  // The bus's clock (its monotonic side) for registration stamps and expiry.
  Clock clock;
  // Off: no ticker task; the caller drives the bus with Tick().
  bool ticker = true;
  // Makes each reverse request's id (tests give duplicates).
  std::function<Result<std::string>()> new_id = NewV4UUID;
  // The link's own lines; nullptr is the process's plain logger.
  logger::PlainLogger* log = nullptr;
};

inline constexpr size_t kPongQueue = 1;
inline constexpr size_t kWriteQueue = 8;
inline constexpr size_t kRegisterQueue = 8;
inline constexpr size_t kNotifyQueue = 8;
inline constexpr auto kBusTick = std::chrono::seconds(5);
inline constexpr auto kReverseExpiry = std::chrono::seconds(10);
inline constexpr auto kLinkReadTimeout = std::chrono::seconds(60);
inline constexpr auto kLinkWriteTimeout = std::chrono::seconds(5);
inline constexpr auto kClientRequestTimeout = std::chrono::seconds(30);

class DhnsServer {
 public:
  explicit DhnsServer(DhnsServerOptions o = {});
  DhnsServer(const DhnsServer&) = delete;
  DhnsServer& operator=(const DhnsServer&) = delete;
  // Raises the shutdown signal and waits for the bus and the ticker. Only
  // tests get here: in the service the link lives as long as the process.
  ~DhnsServer();

  // Serves one control connection until it fails or is silent for 60 s.
  // Returns at once, closing conn unanswered, while another is being served.
  void HandleConn(Conn conn);

  // A new reverse connection: asks the namespace client for one over the
  // control connection (queued until one is up) and waits for it. Fails with
  // "unexpected EOF" when none arrived before the bus dropped the request.
  Result<Conn> DialDhns();
  // The same, giving up (with "i/o timeout") at the deadline; a connection
  // that arrives later is closed.
  Result<Conn> DialDhns(std::optional<WaitClock::time_point> deadline);

  // Hands an arrived reverse connection to the bus, which gives it to the
  // request waiting for id or closes it.
  Status PutDhnsConn(std::string id, Conn conn);

  // HTTP client over reverse connections: 30 s per request; the URL's host
  // is only a label ("http://localhost/api/dhns/alive/").
  const ConnHttpClient& Client() const { return *client_; }

  // One tick of the bus's 5 s ticker (tests that turned the ticker off);
  // waits while an earlier tick is still untaken, so none is lost.
  void Tick();
  // Raises the shutdown signal: every wait of the link gives up.
  void Stop();

  // Outgoing messages waiting for the writer of a control connection.
  size_t QueuedMessages() const { return write_msgs_.size(); }

 private:
  // Only msg is the frame body; type goes into the header.
  struct Message {
    uint16_t type = 0;
    std::shared_ptr<const json::Value> msg;
  };
  struct ConnItem {
    std::string id;
    MonoTime last_time{};
    BoundedQueue<Conn> conn{1};  // the hand-over
  };
  struct ConnItemObj {
    std::string id;
    Conn conn;
  };
  struct Control;  // one control connection

  logger::PlainLogger& Log() const;
  void CloseConn(const std::shared_ptr<Control>& c);
  void Writer(const std::shared_ptr<Control>& c);
  void ConnBus();
  void ConnBusArrived(ConnItemObj obj);
  void ConnBusRegister(std::shared_ptr<ConnItem> item);
  void ConnBusExpire(MonoTime now);

  DhnsServerOptions opts_;
  std::mutex mu_;  // guards last_conn_ only
  std::unique_ptr<const ConnHttpClient> client_;
  std::shared_ptr<Control> last_conn_;
  BoundedQueue<bool> pong_{kPongQueue};
  BoundedQueue<Message> write_msgs_{kWriteQueue};
  BoundedQueue<std::shared_ptr<ConnItem>> regist_{kRegisterQueue};
  BoundedQueue<ConnItemObj> notify_{kNotifyQueue};
  BoundedQueue<MonoTime> ticks_{1};
  Signal die_;
  // Owned by the bus task alone.
  std::list<std::shared_ptr<ConnItem>> age_;
  std::unordered_map<std::string, std::list<std::shared_ptr<ConnItem>>::iterator> map_;
  std::jthread bus_;
  std::jthread ticker_;
};

// Builds the link server and starts its bus.
std::shared_ptr<DhnsServer> NewDhnsServer(DhnsServerOptions o = {});

}  // namespace tl::dhns
