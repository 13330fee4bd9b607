// A scratch directory for running stand-ins on the host: configuration and
// delta directories for uci, and the simulator directory (TL_SIM_DIR) with
// its call log and answers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "core/read_file.h"
#include "sandbox/client/sandbox.h"

namespace tl::sandbox {

class StandInEnv {
 public:
  StandInEnv() {
    for (const char* d : {"conf", "delta", "sim"}) std::filesystem::create_directories(dir_ / d);
  }

  std::filesystem::path Path(const std::string& rel) const { return dir_ / rel; }
  void Write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(Path(rel).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << text;
  }
  std::string Read(const std::string& rel) const { return tl::ReadFile(Path(rel)).value_or("<missing>"); }

  RunResult Run(const std::string& standin, std::vector<std::string> args, std::string_view input = {}) const {
    std::vector<std::string> argv{StandIn(standin).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunProgram(argv, input, {"TL_SIM_DIR=" + Path("sim").string()});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? *r : RunResult{};
  }
  RunResult Uci(std::vector<std::string> args, std::string_view input = {}) const {
    args.insert(args.begin(), {"-c", Path("conf").string(), "-P", Path("delta").string()});
    return Run("uci", std::move(args), input);
  }

 private:
  // Held by pointer so the environment can be returned by value.
  std::unique_ptr<tl::testing::TempDir> tmp_ = std::make_unique<tl::testing::TempDir>("tl-standin-test");
  std::filesystem::path dir_ = tmp_->path();
};

}  // namespace tl::sandbox
