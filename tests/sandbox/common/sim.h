// Shared plumbing of the stand-ins for the router's tools: where the
// simulator's state lives, the call log every stand-in appends to, and the
// settable answers of the recorders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"

namespace tl::sandbox {

// "/sim" inside the sandbox. TL_SIM_DIR points elsewhere so that tests can run
// a stand-in on the host against a directory of their own.
std::filesystem::path SimDir();

// Appends one JSON line to <sim>/rec/calls.jsonl under an exclusive lock, so
// that calls of concurrent stand-ins keep their order and never interleave.
Status Record(const nlohmann::ordered_json& entry);

// Takes the first non-empty line of a queue file under an exclusive lock and
// writes the rest back; none when the file is missing or holds no line.
Result<std::optional<std::string>> PopQueueLine(const std::filesystem::path& path);

// What a recorder answers: exit status and the two output streams.
struct Answer {
  int status = 0;
  std::string out;
  std::string err;
};

// Looks up the answer of `tool` for `args` under <sim>/answers/<tool>/ (see
// tests/sandbox/README.md): the key is the arguments joined by blanks, then
// the first argument alone, then "default". A "<key>.queue" file hands out one
// exit status per call before "<key>.status" applies.
Result<Answer> LookUpAnswer(std::string_view tool, const std::vector<std::string>& args);

// The answer for exactly the key "arguments joined by blanks" (no fall-back
// to the first argument or "default"), and only when it sets an exit status:
// a "<key>.queue" line, else "<key>.status". None when neither applies.
Result<std::optional<Answer>> LookUpExactAnswer(std::string_view tool, const std::vector<std::string>& args);

// Appends {"tool": tool, "argv": args} to the call log.
Status RecordCall(std::string_view tool, const std::vector<std::string>& args);

// Writes the looked-up answer's output to standard output and error and
// returns its exit status; 125 with a message when no answer can be read.
int PrintAnswer(std::string_view tool, const std::vector<std::string>& args);

}  // namespace tl::sandbox
