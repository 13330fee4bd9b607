#include "core/version.h"

// Generated at configure time; only this file sees it, so a new revision
// recompiles one source file.
#include "build_info.h"

namespace tl {

std::string_view Version() { return TL_VERSION; }
std::string_view Revision() { return TL_REVISION; }
std::string_view BuildStamp() { return TL_BUILD_STAMP; }

}  // namespace tl
