// Staged changes of the uci stand-in. What "uci set/add/delete ..." does to a
// package waits in <delta dir>/<package> (one JSON line per change) until
// "uci commit" replays the changes, in order, over the committed file and
// writes the result through the UCI library's writer. Readers of /etc/config
// see only committed files; the stand-in's own get/show see the replay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "uci/uci.h"

namespace tl::sandbox {

enum class ChangeOp { kAdd, kSetSection, kSet, kAddList, kDelList, kDelete, kRename, kReorder };

struct Change {
  ChangeOp op = ChangeOp::kSet;
  std::string section;  // a name or "@type[index]" as given, resolved when applied (empty for kAdd)
  std::string option;   // empty for changes of a whole section
  // kSet, kAddList, kDelList: the value; kAdd, kSetSection: the section type;
  // kRename: the new name; kReorder: the position.
  std::string value;
};

// Why a change does not apply, as uci words it: "Entry not found" or
// "Invalid argument".
struct ChangeRefusedDetail : ErrorDetail {
  explicit ChangeRefusedDetail(bool nf) : not_found(nf) {}
  bool not_found;
};

// Applies one change to the package, refusing what uci refuses: a missing
// section or option (deleting one included), a section or option name that is
// not letters, digits and "_", a type or value the library cannot write so
// that it reads back.
Status ApplyChange(uci::Config& cfg, const Change& change);

// One JSON line, and back (nothing for a line that is not a change).
std::string EncodeChange(const Change& change);
std::optional<Change> DecodeChange(std::string_view line);

// The change as "uci changes" lists it, without the line feed.
std::string DescribeChange(std::string_view package, const Change& change);

// Names uci accepts for sections and options: letters, digits and "_".
bool UciName(std::string_view name);

}  // namespace tl::sandbox
