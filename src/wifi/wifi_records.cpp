/*
 * Serialises and parses the shared wireless records and holds the guest name test. Each record has
 * a to_json that writes fixed key names in a fixed order and a FromJSON that reads the same keys
 * back. The listing's output can therefore be sent back unchanged as an edit.
 */
#include "wifi/wifi_records.h"

#include "json/record.h"

namespace tl::wifi {

// For example "guest2g" is a guest network, while "Guest2g" and "wifi2g_guest" are not.
bool IsGuestName(std::string_view section) { return section.starts_with("guest"); }

void to_json(json::Value& v, const WirelessIfaceInfo& r) {
  // The select lists use Field so they appear even when empty; every other key uses OmitEmpty, so
  // a channel of 0 or an unset "disabled" is left out of the output.
  json::ObjectWriter(v)
      .OmitEmpty("band", r.band)
      .OmitEmpty("channel", r.channel)
      .OmitEmpty("device", r.device)
      .OmitEmpty("disabled", r.disabled)
      .Field("encryptSelects", r.encrypt_selects)
      .OmitEmpty("encryption", r.encryption)
      .OmitEmpty("hidden", r.hidden)
      .OmitEmpty("htmode", r.htmode)
      .OmitEmpty("hwmode", r.hwmode)
      .Field("hwmodeSelects", r.hwmode_selects)
      .OmitEmpty("ifaceIndex", r.iface_index)
      .OmitEmpty("ifaceName", r.iface_name)
      .OmitEmpty("ifname", r.ifname)
      .OmitEmpty("isGuest", r.is_guest)
      .OmitEmpty("key", r.key)
      .OmitEmpty("ssid", r.ssid)
      .OmitEmpty("txpower", r.txpower)
      .OmitEmpty("network", r.network);
}

Status FromJSON(const json::Value& v, WirelessIfaceInfo& r) {
  json::ObjectReader in(v);
  // The keys mirror to_json one for one; renaming a key on only one side breaks the round trip of
  // a listed network into an edit.
  in.Get("band", r.band)
      .Get("channel", r.channel)
      .Get("device", r.device)
      .Get("disabled", r.disabled)
      .Get("encryptSelects", r.encrypt_selects)
      .Get("encryption", r.encryption)
      .Get("hidden", r.hidden)
      .Get("htmode", r.htmode)
      .Get("hwmode", r.hwmode)
      .Get("hwmodeSelects", r.hwmode_selects)
      .Get("ifaceIndex", r.iface_index)
      .Get("ifaceName", r.iface_name)
      .Get("ifname", r.ifname)
      .Get("isGuest", r.is_guest)
      .Get("key", r.key)
      .Get("ssid", r.ssid)
      .Get("txpower", r.txpower)
      .Get("network", r.network);
  // The status is read only after the whole chain, so one result covers every key.
  return in.status();
}

void to_json(json::Value& v, const WirelessListIfaceResponseResult& r) {
  json::ObjectWriter(v).Field("ifaces", r.ifaces);
}

void to_json(json::Value& v, const WirelessEnableIfaceRequest& r) {
  // A false "enable" is left out, so the output then holds only "ifaceName".
  json::ObjectWriter(v).OmitEmpty("enable", r.enable).OmitEmpty("ifaceName", r.iface_name);
}

Status FromJSON(const json::Value& v, WirelessEnableIfaceRequest& r) {
  json::ObjectReader in(v);
  in.Get("enable", r.enable).Get("ifaceName", r.iface_name);
  return in.status();
}

void to_json(json::Value& v, const WirelessSetDevicePowerRequest& r) {
  json::ObjectWriter(v).OmitEmpty("device", r.device).OmitEmpty("txpower", r.txpower);
}

// "txpower" is read as a percent; each family converts it to its own stored form.
Status FromJSON(const json::Value& v, WirelessSetDevicePowerRequest& r) {
  json::ObjectReader in(v);
  in.Get("device", r.device).Get("txpower", r.txpower);
  return in.status();
}

}  // namespace tl::wifi
