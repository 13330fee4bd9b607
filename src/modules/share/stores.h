// The sharing area's ports for one call: each use case's store, the share
// path check, and the UCI writer whose package locks the writes hold.
#pragma once

#include <functional>
#include <memory>

#include "modules/share/folders.h"
#include "modules/share/protocol.h"
#include "modules/share/users.h"
#include "ports/uci_writer.h"

namespace tl::share {

struct ShareStores {
  std::unique_ptr<folder::Store> folders;
  std::unique_ptr<folder::PathChecker> paths;
  std::unique_ptr<user::Store> users;
  std::unique_ptr<protocol::Store> protocol;
  std::shared_ptr<ports::UciWriter> uci;
};
using ShareStoresFactory = std::function<ShareStores()>;

// The router's own (share_system.cpp): reads through the process's UCI tree
// (re-reading the file each time), writes as one batch through `uci` with
// the service's reload after it, the share path checked against the real
// file system and the mount table. /etc/config/cordashe is created 0600
// when missing and set back to 0600 after every batch that commits it (a
// commit writes the file anew, 0644).
ShareStoresFactory DefaultShareStores(std::shared_ptr<ports::UciWriter> uci);

}  // namespace tl::share
