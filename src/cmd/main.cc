#include <cstdio>
#include <cstring>

#include "build_info.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
    if (argc >= 3 && std::strcmp(argv[2], "--more") == 0) {
      std::printf("%s %s %s\n", TL_VERSION, TL_REVISION, TL_BUILD_STAMP);
    } else {
      std::printf("%s\n", TL_VERSION);
    }
  }
  return 0;
}
