#include "cmd/startup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "common/temp_dir.h"
#include "devices/vendor_table.h"

namespace tl::cmd {
namespace {

namespace fs = std::filesystem;

// Start-up and a command that looks no vendor up leave the vendor table
// unloaded; a background load (the service's) that is still running does not
// hold up the end of a short command, and the process tears down cleanly
// under the loader. The table file is a FIFO nobody writes, so a load blocks
// for good. The program runs in a child process: start-up is once per
// process, and exit is what is tested.
TEST(StartUp, LoadsNoVendorTableAndEndsAtOnceWhileALoadIsHeld) {
  tl::testing::TempDir tmp("tl-startup");
  const fs::path dir = tmp.path();
  const std::string fifo = (dir / "manuf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    service::StartUpOptions opts = service::DefaultStartUpOptions();
    opts.vendor_table_path = fifo;
    if (!cmd::StartUp(opts)) std::_Exit(3);
    if (devices::ProcessVendorTable().LoadStarted()) std::_Exit(4);
    std::vector<std::string> args{"tessalune", "version"};
    int rc = cmd::Run(args, std::cout);
    if (devices::ProcessVendorTable().LoadStarted()) std::_Exit(5);
    devices::StartVendorTableLoad();  // as the service does; blocks on the FIFO
    while (!devices::ProcessVendorTable().LoadStarted()) ::usleep(1000);
    if (devices::ProcessVendorTable().Ready()) std::_Exit(6);
    std::cout.flush();
    std::exit(rc);  // the ordinary teardown, with the loader blocked
  }
  ::close(out[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto left_ms = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, ms.count()));
  };
  std::string text;
  for (;;) {
    pollfd p{.fd = out[0], .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, left_ms()) <= 0) break;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && left_ms() > 0) ::usleep(10000);
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }

  ASSERT_NE(done, 0) << "the program did not end while the vendor table load was held";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "0.15.0-test20260928\n");
}

}  // namespace
}  // namespace tl::cmd
