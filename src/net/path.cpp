/*
 * Checks that a path exists by calling stat and ignoring the details.
 */
#include "net/path.h"

#include <sys/stat.h>

namespace tl::net {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tl::net
