/*
 * Reads the default-route addresses, picks the requested family and reports that address only when
 * the classifier calls it public. A failed read, an unknown version or a missing address fails. A
 * private address yields an empty result rather than an error.
 */
#include "modules/network/publicaddress.h"

#include "net/ip.h"

namespace tl::network::publicaddress {

Result<NetworkCheckPublicNetResponse> Service::CheckPublicAddress(const std::string& ip_version) {
  Result<Snapshot> snap = reader_->Read();
  if (!snap) return Fail(snap.error());
  std::string address;
  if (ip_version == "ipv4") {
    if (snap->ipv4.empty()) return Fail("没有获取到ipv4信息");
    address = snap->ipv4;
  } else if (ip_version == "ipv6") {
    if (snap->ipv6.empty()) return Fail("没有获取到ipv6信息");
    address = snap->ipv6;
  } else {
    return Fail("IPVersion参数错误" + ip_version);
  }
  NetworkCheckPublicNetResponse reply;
  reply.result.emplace();
  // A non-public address still succeeds, with an empty result object.
  if (classifier_->IsPublic(ip_version, address)) reply.result->address = address;
  return reply;
}

Result<Snapshot> defaultNetworkPublicAddressReader::Read() {
  Result<net::DefaultInterfaces> out = source_();
  if (!out) return Fail(out.error());
  return Snapshot{.ipv4 = out->ipv4.ip, .ipv6 = out->ipv6.ip};
}

bool defaultNetworkPublicAddressClassifier::IsPublic(std::string_view ip_version, std::string_view address) {
  // Any version other than "ipv6" gets the IPv4 test.
  return ip_version == "ipv6" ? net::PublicIPV6Check(address) : net::PublicIPV4Check(address);
}

}  // namespace tl::network::publicaddress
