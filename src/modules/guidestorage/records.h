// The guide's storage pages: so far the global folders.
#pragma once

#include "json/envelope.h"
#include "ownconfig/ownconfig_records.h"

namespace tl::guidestorage {

using GlobalFoldersResponse = json::FlatReply<ownconfig::GlobalFolders>;

}  // namespace tl::guidestorage
