/*
 * Converts the network area's records to and from JSON. Each FromJSON chains Get calls on one
 * ObjectReader and returns that reader's status, so a failure anywhere in the chain becomes the
 * result. Each to_json writes keys through an ObjectWriter: Field always writes its key, and
 * OmitEmpty drops the key when the value is empty.
 */
#include "modules/network/records.h"

#include "json/record.h"

namespace tl::network {

Status FromJSON(const json::Value& v, NetworkCheckPublicNetRequest& r) {
  json::ObjectReader in(v);
  // The version text is copied as read; nothing here checks its value.
  in.Get("ipVersion", r.ip_version);
  return in.status();
}

void to_json(json::Value& v, const NetworkCheckPublicNetResponseResult& r) {
  // A result with an empty address serialises as {}.
  json::ObjectWriter(v).OmitEmpty("address", r.address);
}

void to_json(json::Value& v, const NetworkHomeBoxEnableResponseResult& r) {
  json::ObjectWriter(v).OmitEmpty("port", r.port);
}

Status FromJSON(const json::Value& v, NetworkInterfaceConfig& r) {
  json::ObjectReader in(v);
  // All four keys are read in one chain, so the one status covers every key.
  in.Get("devices", r.devices).Get("firewallType", r.firewall_type).Get("name", r.name).Get("proto", r.proto);
  return in.status();
}

void to_json(json::Value& v, const NetworkInterfaceConfig& r) {
  // devices is written even when empty, so the reply always carries a list; the three texts vanish
  // when empty.
  json::ObjectWriter(v)
      .Field("devices", r.devices)
      .OmitEmpty("firewallType", r.firewall_type)
      .OmitEmpty("name", r.name)
      .OmitEmpty("proto", r.proto);
}

Status FromJSON(const json::Value& v, NetworkInterfaceSetConfigRequest& r) {
  json::ObjectReader in(v);
  in.Get("configs", r.configs);
  return in.status();
}

void to_json(json::Value& v, const NetworkPortInfo& r) {
  // interfaceNames is the only key written with Field, so it always appears; the two packet keys
  // are spelled with underscores, unlike the rest.
  json::ObjectWriter(v)
      .OmitEmpty("duplex", r.duplex)
      .Field("interfaceNames", r.interface_names)
      .OmitEmpty("linkSpeed", r.link_speed)
      .OmitEmpty("linkState", r.link_state)
      .OmitEmpty("macAddress", r.mac_address)
      .OmitEmpty("master", r.master)
      .OmitEmpty("name", r.name)
      .OmitEmpty("rx_packets", r.rx_packets)
      .OmitEmpty("tx_packets", r.tx_packets);
}

void to_json(json::Value& v, const NetworkInterfaceInfo& r) {
  json::ObjectWriter(v)
      .Field("deviceNames", r.device_names)
      .OmitEmpty("firewallType", r.firewall_type)
      .OmitEmpty("ipv4Addr", r.ipv4_addr)
      .OmitEmpty("ipv6Addr", r.ipv6_addr)
      .OmitEmpty("name", r.name)
      .OmitEmpty("portName", r.port_name)
      .Field("ports", r.ports)
      .OmitEmpty("proto", r.proto);
}

void to_json(json::Value& v, const NetworkInterfaceStatusResponseResult& r) {
  json::ObjectWriter(v).Field("interfaces", r.interfaces);
}

void to_json(json::Value& v, const NetworkPortListResponseResult& r) { json::ObjectWriter(v).Field("ports", r.ports); }

void to_json(json::Value& v, const NetworkInterfaceGetConfigResponseResult& r) {
  json::ObjectWriter(v).Field("devices", r.devices).Field("interfaces", r.interfaces);
}

}  // namespace tl::network
