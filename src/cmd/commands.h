// The program's command line: the command table and its dispatch.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "cmd/operations.h"

namespace tl::cmd {

// Runs the program over its argument list (program name first), printing to
// out, and returns the process exit status: 0 whenever it returns, failures
// included (they are printed as "run command failed, err= <text>"). Commands
// reach other areas through ops; the second form uses ProgramOperations().
int Run(std::span<const std::string> args, std::ostream& out, Operations& ops);
int Run(std::span<const std::string> args, std::ostream& out);

}  // namespace tl::cmd
