// Whether the WAN's own IPv4 or IPv6 address is a public one. Nothing is
// asked of the outside: the addresses are those of the default-route
// interfaces as the router reports them, classified by their ranges.
//
//   publicaddress::Service svc(std::make_shared<publicaddress::defaultNetworkPublicAddressReader>(),
//                              std::make_shared<publicaddress::defaultNetworkPublicAddressClassifier>());
//   auto r = svc.CheckPublicAddress("ipv4");  // {"result":{"address":"100.64.1.2"}} or {"result":{}}
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "modules/network/records.h"
#include "net/interfaces.h"

namespace tl::network::publicaddress {

// The addresses of the outbound interfaces; "" for a family without one.
struct Snapshot {
  std::string ipv4;
  std::string ipv6;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<Snapshot> Read() = 0;
};

class Classifier {
 public:
  virtual ~Classifier() = default;
  // ip_version "ipv6" tests an IPv6 address, anything else an IPv4 one.
  virtual bool IsPublic(std::string_view ip_version, std::string_view address) = 0;
};

class Service {
 public:
  Service(std::shared_ptr<Reader> reader, std::shared_ptr<Classifier> classifier)
      : reader_(std::move(reader)), classifier_(std::move(classifier)) {}
  // Reads first, so a failed read is the answer whatever the version.
  // ip_version must be exactly "ipv4" or "ipv6" ("IPVersion参数错误" and the
  // value otherwise); a family without an address fails with
  // "没有获取到ipv4信息" / "没有获取到ipv6信息".
  Result<NetworkCheckPublicNetResponse> CheckPublicAddress(const std::string& ip_version);

 private:
  std::shared_ptr<Reader> reader_;
  std::shared_ptr<Classifier> classifier_;
};

// The source of the outbound interfaces: the router's interface dump by
// default (a background call; "获取当前联网接口失败" when it fails).
using OutboundSource = std::function<Result<net::DefaultInterfaces>()>;

class defaultNetworkPublicAddressReader final : public Reader {
 public:
  explicit defaultNetworkPublicAddressReader(OutboundSource source = net::outboundInterfaces)
      : source_(std::move(source)) {}
  Result<Snapshot> Read() override;

 private:
  OutboundSource source_;
};

// net's public-range tests.
class defaultNetworkPublicAddressClassifier final : public Classifier {
 public:
  bool IsPublic(std::string_view ip_version, std::string_view address) override;
};

}  // namespace tl::network::publicaddress
