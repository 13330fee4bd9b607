// Hosts and addresses the program talks to that a router may need to change
// (echo service, check sites, DNS servers ...): options of the section
// "settings" of /etc/config/tessalune (the section of that name, else the
// first of that type), read once at start. Each caller names its option and
// the default used when the option is absent or empty; a list option gives
// its last value.
//
//   config settings 'settings'
//       option echo_host '127.0.0.1:8080'
#pragma once

#include <string>
#include <string_view>

#include "core/replaceable.h"

namespace tl::net {

// The file read; tests point it elsewhere (then call ReloadSettings()). A
// process step: the process's one settings file, read by free functions.
extern Replaceable<std::string()> SettingsFile;

// (Re)reads the file now. A missing or unreadable file means all defaults.
void ReloadSettings();

// The option's value, or def. Reads the file on first use.
std::string Setting(std::string_view option, std::string_view def);

// Options owned here.
inline constexpr std::string_view kEchoHostSetting = "echo_host";
inline constexpr std::string_view kEchoHostDefault = "ip.kelvaro.net";
// The two public DNS servers whose TCP port 53 answers "the internet is
// reachable" (the online check, the namespace client's check and the
// recovery controller's). An address, or "address:port".
inline constexpr std::string_view kDnsCheckFirstSetting = "dns_check_first";
inline constexpr std::string_view kDnsCheckFirstDefault = "223.5.5.5";
inline constexpr std::string_view kDnsCheckSecondSetting = "dns_check_second";
inline constexpr std::string_view kDnsCheckSecondDefault = "119.29.29.29";

// The two domestic web sites whose names the online check looks up, and the
// foreign site ("host" or "host:port", 443 when none) whose TLS handshake
// the foreign check tries.
inline constexpr std::string_view kCheckNameFirstSetting = "check_name_first";
inline constexpr std::string_view kCheckNameFirstDefault = "www.kelvaro.cn";
inline constexpr std::string_view kCheckNameSecondSetting = "check_name_second";
inline constexpr std::string_view kCheckNameSecondDefault = "mirrors.kelvaro.cn";
inline constexpr std::string_view kForeignHostSetting = "foreign_host";
inline constexpr std::string_view kForeignHostDefault = "www.kelvaro.net";

}  // namespace tl::net
