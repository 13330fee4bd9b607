/*
 * Builds and runs batches of uci command lines for the families. The Append helpers add lines to a
 * caller's vector, reading the current tree only to decide whether a delete or a restart is
 * needed. RunReverting and OutputReverting then run the batch and, on failure, revert every listed
 * package, so staged but uncommitted changes are dropped.
 */
#include "wifi/wifi_system.h"

#include "wifi/commands.h"

namespace tl::wifi {
namespace {

// Runs also when the request was cancelled: the staged lines must not
// outlive it.
void Revert(WifiSystem& sys, const std::vector<std::string>& packages) {
  Context background = Context::Background();
  for (const std::string& p : packages) {
    // A revert failure is only logged, and the caller still gets the batch's own error.
    if (Status s = sys.Run(background, {"uci revert " + p}); !s) {
      sys.Debug("uci revert " + p + " failed: " + s.error().text());
    }
  }
}

}  // namespace

Status RunReverting(const Context& ctx, WifiSystem& sys, const std::vector<std::string>& lines,
                    const std::vector<std::string>& packages) {
  Status s = sys.Run(ctx, lines);
  if (!s) Revert(sys, packages);
  return s;
}

void AppendDeleteIfSet(std::vector<std::string>& out, WifiSystem& sys, std::string_view section,
                       std::string_view option) {
  // Deleting only options that exist keeps the batch free of deletes of absent options.
  if (sys.HasOption("wireless", section, option)) {
    out.push_back("uci del " + UciPath("wireless", section) + "." + std::string(option));
  }
}

void AppendHiddenLine(std::vector<std::string>& out, WifiSystem& sys, std::string_view section, bool hidden) {
  if (hidden) {
    out.push_back("uci set " + UciPath("wireless", section) + ".hidden=1");
  } else {
    AppendDeleteIfSet(out, sys, section, "hidden");
  }
}

void AppendWidthLines(std::vector<std::string>& out, WifiSystem& sys, std::string_view section,
                      std::string_view radio, bool band_2g, const std::optional<std::string>& htmode) {
  // No width means the forced width: noscan is set and the radio's "htmode" is left as it is.
  if (!htmode) {
    out.push_back("uci set " + UciPath("wireless", section) + ".noscan=1");
    return;
  }
  // Only 2.4 GHz clears noscan when a width is chosen; on 5 GHz noscan is never touched here.
  if (band_2g) AppendDeleteIfSet(out, sys, section, "noscan");
  out.push_back(UciSetQuoted("wireless", radio, "htmode", *htmode));
}

void AppendNetworkAndReload(std::vector<std::string>& out, WifiSystem& sys, std::string_view section,
                            const std::string& network, std::string_view reload) {
  out.push_back(UciSetQuoted("wireless", section, "network", network));
  out.push_back("uci commit wireless");
  // This reads the stored value, before the queued set runs; unset counts as "lan", so a request
  // of "lan" on a network without the option only reloads, while "wan" restarts the network.
  auto [current, has_network] = sys.GetLast("wireless", section, "network");
  if (!has_network) current = "lan";
  out.push_back(network == current ? std::string(reload) : "/etc/init.d/network restart");
}

BatchOutcome OutputReverting(const Context& ctx, WifiSystem& sys, const std::vector<std::string>& lines,
                             const std::vector<std::string>& packages) {
  // This does the same as RunReverting but also returns the batch's output to the caller.
  BatchOutcome r = sys.Output(ctx, lines);
  if (!r.status) Revert(sys, packages);
  return r;
}

}  // namespace tl::wifi
