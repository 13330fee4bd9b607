#include <iostream>
#include <string>
#include <vector>

#include "cmd/commands.h"

int main(int argc, char** argv) {
  // The logger writes straight to the descriptor; flushing after every
  // output keeps command output and log lines in the order they were made.
  std::cout << std::unitbuf;
  std::vector<std::string> args(argv, argv + argc);
  return tl::cmd::Run(args, std::cout);
}
