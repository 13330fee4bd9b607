#include "dhns/server.h"

#include <array>
#include <nlohmann/json.hpp>

#include "net/frame.h"

namespace tl::dhns {

struct DhnsServer::Control {
  explicit Control(Conn c) : conn(std::move(c)) {}
  Conn conn;
  Signal reader_done;  // the writer stops taking messages at once
};

DhnsServer::DhnsServer(DhnsServerOptions o) : opts_(std::move(o)) {
  client_ = std::make_unique<const ConnHttpClient>(
      [this](WaitClock::time_point deadline) { return DialDhns(deadline); }, kClientRequestTimeout);
  bus_ = std::jthread([this] { ConnBus(); });
  if (opts_.ticker) {
    ticker_ = std::jthread([this] {
      auto next = WaitClock::now() + kBusTick;
      while (!die_.WaitUntil(next)) {
        // Like a ticker's channel: a tick the bus has not taken yet is not
        // doubled.
        auto now = opts_.clock.Mono();
        (void)ticks_.TryPush(now);
        next += kBusTick;
      }
    });
  }
}

DhnsServer::~DhnsServer() {
  Stop();
  ticker_ = {};
  bus_ = {};
}

void DhnsServer::Stop() { die_.Raise(); }

logger::PlainLogger& DhnsServer::Log() const { return opts_.log ? *opts_.log : logger::Plain(); }

void DhnsServer::Tick() { (void)ticks_.Push(opts_.clock.Mono(), &die_); }

void DhnsServer::HandleConn(Conn conn) {
  auto c = std::make_shared<Control>(std::move(conn));
  {
    std::unique_lock lk(mu_);
    if (last_conn_) {
      lk.unlock();
      return;  // c closes unanswered
    }
    last_conn_ = c;
  }
  Log().Print("new dhns connect in");
  std::jthread writer([this, c] { Writer(c); });
  std::array<char, kFrameBuffer> buf;
  for (;;) {
    c->conn->SetReadDeadline(std::chrono::steady_clock::now() + kLinkReadTimeout);
    Result<net::Frame> f = net::ReadMessage(*c->conn, buf);
    if (!f) {
      Log().Println("dhns server read err=", f.error().text());
      break;
    }
    if (f->type == kMsgPing && !pong_.Push(true, &die_)) break;
  }
  // The writer goes before the slot is given up: left running, it could take
  // the pong meant for the next control connection and write it to this one.
  c->reader_done.Raise();
  writer.join();
  CloseConn(c);
}

void DhnsServer::Writer(const std::shared_ptr<Control>& c) {
  static const auto kPong = std::make_shared<const json::Value>(json::Value{{"msg", "pong"}});
  for (;;) {
    std::optional<Message> m;
    bool end = false;
    WaitAny({&c->reader_done, &die_, &write_msgs_, &pong_}, [&] {
      // Checked first: a message not taken stays for the next connection.
      if (c->reader_done.raised() || die_.raised()) return end = true;
      if ((m = write_msgs_.TryPop())) return true;
      if (pong_.TryPop()) {
        m = Message{kMsgPong, kPong};
        return true;
      }
      return false;
    });
    if (end) return;
    c->conn->SetWriteDeadline(std::chrono::steady_clock::now() + kLinkWriteTimeout);
    if (!net::WriteMessage(*c->conn, m->type, *m->msg)) {
      CloseConn(c);
      return;
    }
  }
}

void DhnsServer::CloseConn(const std::shared_ptr<Control>& c) {
  {
    std::lock_guard lk(mu_);
    if (last_conn_ != c) return;
    last_conn_.reset();
  }
  Log().Print("dhns server conn closed");
  c->conn->Shutdown();
}

Result<Conn> DhnsServer::DialDhns() { return DialDhns(std::nullopt); }

Result<Conn> DhnsServer::DialDhns(std::optional<WaitClock::time_point> deadline) {
  Result<std::string> id = opts_.new_id();
  if (!id) return Fail(id.error());
  auto item = std::make_shared<ConnItem>();
  item->id = *id;
  const Error closed("dhns server closed");
  auto gave_up = [&] { return Fail(die_.raised() ? closed : net::TimeoutError()); };
  if (!regist_.Push(item, &die_, deadline)) return gave_up();
  auto body = std::make_shared<const json::Value>(json::Value{{"connId", *id}});
  if (!write_msgs_.Push(Message{kMsgNewConn, std::move(body)}, &die_, deadline)) return gave_up();
  std::optional<Conn> c = item->conn.Pop(&die_, deadline);
  if (c) return std::move(*c);
  if (item->conn.closed() && !die_.raised()) return Fail(net::UnexpectedEofError());
  return gave_up();
}

Status DhnsServer::PutDhnsConn(std::string id, Conn conn) {
  if (!notify_.Push(ConnItemObj{std::move(id), std::move(conn)}, &die_)) return Fail("dhns server closed");
  return Ok();
}

void DhnsServer::ConnBus() {
  for (;;) {
    std::optional<ConnItemObj> arrived;
    std::optional<std::shared_ptr<ConnItem>> item;
    std::optional<MonoTime> tick;
    bool end = false;
    WaitAny({&die_, &notify_, &regist_, &ticks_}, [&] {
      if (die_.raised()) return end = true;
      // Registrations first: a request is registered before its message goes
      // out, so its reverse connection never meets a bus that has not seen
      // it yet.
      if ((item = regist_.TryPop())) return true;
      if ((arrived = notify_.TryPop())) return true;
      return (tick = ticks_.TryPop()).has_value();
    });
    if (end) return;
    if (item) ConnBusRegister(std::move(*item));
    if (arrived) ConnBusArrived(std::move(*arrived));
    if (tick) ConnBusExpire(opts_.clock.Mono());
  }
}

void DhnsServer::ConnBusArrived(ConnItemObj obj) {
  auto it = map_.find(obj.id);
  if (it == map_.end()) return;  // not pending: obj.conn closes here
  std::shared_ptr<ConnItem> item = *it->second;
  age_.erase(it->second);
  map_.erase(it);
  Conn c = std::move(obj.conn);
  (void)item->conn.TryPush(c);  // room for one, and only the bus pushes
  item->conn.Close();
}

void DhnsServer::ConnBusRegister(std::shared_ptr<ConnItem> item) {
  if (map_.contains(item->id)) {
    item->conn.Close();  // its caller fails; the first request is untouched
    return;
  }
  item->last_time = opts_.clock.Mono();
  age_.push_back(item);
  map_.emplace(item->id, std::prev(age_.end()));
}

void DhnsServer::ConnBusExpire(MonoTime now) {
  const auto limit = now - kReverseExpiry;
  while (!age_.empty() && age_.front()->last_time < limit) {
    std::shared_ptr<ConnItem> item = age_.front();
    age_.pop_front();
    map_.erase(item->id);
    item->conn.Close();
  }
}

std::shared_ptr<DhnsServer> NewDhnsServer(DhnsServerOptions o) { return std::make_shared<DhnsServer>(std::move(o)); }

}  // namespace tl::dhns
