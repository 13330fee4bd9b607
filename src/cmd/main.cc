#include <iostream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "cmd/startup.h"

int main(int argc, char** argv) {
  // The logger writes straight to the descriptor; flushing after every
  // output keeps command output and log lines in the order they were made.
  std::cout << std::unitbuf;
  // The start-up order is part of the program's behaviour (the vendor table
  // load and the debug switches), so it runs here, explicitly, before the
  // command line is looked at.
  if (tl::Status s = tl::cmd::StartUp(tl::service::DefaultStartUpOptions()); !s) {
    std::cerr << "start-up failed: " << s.error().text() << '\n';
    return 2;
  }
  std::vector<std::string> args(argv, argv + argc);
  return tl::cmd::Run(args, std::cout);
}
