// What the radio families and the wireless operations reach outside the
// process: UCI reads through the process's tree (committed values only),
// shell batches that stop at their first failing line, `ubus` calls in
// argument form, the package locks, the guest key setting and the "service"
// debug log. The default one is NewSystemWifiSystem; tests hand in
// tests/fakes/wifi/fake_wifi_system.h.
//
//   ports::PackageLock held = sys.Lock({"wireless"});
//   sys.LoadConfig("wireless");                       // what uci sees now
//   if (Status s = RunReverting(ctx, sys, lines, {"wireless"}); !s) return s;
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "json/json.h"
#include "ports/uci_writer.h"

namespace tl::wifi {

struct BatchOutcome {
  std::string out;  // standard output, also on failure
  Status status;
};

class WifiSystem {
 public:
  virtual ~WifiSystem() = default;

  // ---- UCI reads ----
  // Re-reads the package from disk (a failure leaves the old copy).
  virtual Status LoadConfig(std::string_view package) = 0;
  // The option's last value and true; "" and false when the section or the
  // option is missing (a missing section makes the tree re-read the package).
  virtual std::pair<std::string, bool> GetLast(std::string_view package, std::string_view section,
                                               std::string_view option) = 0;
  virtual bool HasSection(std::string_view package, std::string_view section) = 0;
  // The option holds at least one value.
  virtual bool HasOption(std::string_view package, std::string_view section, std::string_view option) = 0;
  // Names of the sections of that type, in file order; an error when the
  // package cannot be read.
  virtual Result<std::vector<std::string>> Sections(std::string_view package, std::string_view type) = 0;

  // ---- commands ----
  // The lines in one `bash`; the first failing line ends it and is the
  // outcome (the runner's error text).
  virtual Status Run(const Context& ctx, const std::vector<std::string>& lines) = 0;
  // As Run, keeping standard output.
  virtual BatchOutcome Output(const Context& ctx, const std::vector<std::string>& lines) = 0;
  // `ubus call <object> <method> <message>`, the message one argument; the
  // reply's text.
  virtual Result<std::string> Ubus(const Context& ctx, std::string_view object, std::string_view method,
                                   const json::Value& message) = 0;

  // ---- the rest ----
  // The named packages' locks, taken together in ascending name order.
  virtual ports::PackageLock Lock(std::vector<std::string_view> packages) = 0;
  // The key of a new guest network when none is given (a setting).
  virtual std::string GuestKey() = 0;
  // A debug line of the "service" facility.
  virtual void Debug(std::string_view text) = 0;
};

// The router's own: the process's UCI tree, exec:: runners, the process-wide
// package locks, the "settings" section of /etc/config/tessalune.
std::shared_ptr<WifiSystem> NewSystemWifiSystem();

// The setting that holds the default guest key, and its default.
inline constexpr std::string_view kGuestKeySetting = "wifi_guest_key";
inline constexpr std::string_view kGuestKeyDefault = "mersalty";

// Runs the lines (Run); when they fail, the staged changes of every named
// package are dropped ("uci revert <package>") so that no later commit of it
// applies half of them, and the batch's error is returned. Call it with the
// packages' locks held.
Status RunReverting(const Context& ctx, WifiSystem& sys, const std::vector<std::string>& lines,
                    const std::vector<std::string>& packages);
// Appends "uci del wireless.'<section>'.<option>" when the option is there
// (uci fails on a missing one, and the batch would stop).
void AppendDeleteIfSet(std::vector<std::string>& out, WifiSystem& sys, std::string_view section,
                       std::string_view option);
// The hidden line of a network: set it, or delete it when the section has it.
void AppendHiddenLine(std::vector<std::string>& out, WifiSystem& sys, std::string_view section, bool hidden);

// The width lines of a network's edit. With no width (the forced 2.4 GHz
// width the listing reports for a radio with "noscan"): "noscan" set on the
// section and the radio's width left. Otherwise the section's "noscan"
// deleted when there (2.4 GHz only), then the radio's "htmode".
void AppendWidthLines(std::vector<std::string>& out, WifiSystem& sys, std::string_view section,
                      std::string_view radio, bool band_2g, const std::optional<std::string>& htmode);
// The end of a network's edit: its network, the commit, then `reload` while
// the network stays (a section without one is in "lan"), the network restart
// when it moves.
void AppendNetworkAndReload(std::vector<std::string>& out, WifiSystem& sys, std::string_view section,
                            const std::string& network, std::string_view reload);

// Output with the same revert on failure.
BatchOutcome OutputReverting(const Context& ctx, WifiSystem& sys, const std::vector<std::string>& lines,
                             const std::vector<std::string>& packages);

}  // namespace tl::wifi
