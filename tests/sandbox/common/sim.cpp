#include "sandbox/common/sim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/read_file.h"
#include "sandbox/common/io.h"

namespace tl::sandbox {
namespace fs = std::filesystem;

fs::path SimDir() {
  const char* env = std::getenv("TL_SIM_DIR");
  // TL_SIM_DIR, when set and not empty, replaces /sim.
  return (env != nullptr && *env != '\0') ? fs::path(env) : fs::path("/sim");
}

Status Record(const nlohmann::ordered_json& entry) {
  // Outside a sandbox there is no /sim, and a stand-in run there by mistake
  // must not make one on the host.
  std::error_code ec;
  if (!fs::is_directory(SimDir(), ec)) return Fail(SimDir().string() + " is missing: not inside a sandbox");
  fs::path dir = SimDir() / "rec";
  // Errors here are ignored; the open below reports a missing directory.
  fs::create_directory(dir, ec);
  fs::path path = dir / "calls.jsonl";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return Fail(ErrnoError("open " + path.string()));
  // Arguments are not always UTF-8; the log must still be one JSON line each.
  std::string line = entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(ErrnoError("lock " + path.string()));
  }
  return WriteAll(fd.get(), line);
}

Result<std::optional<std::string>> PopQueueLine(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    // A missing queue file means nothing is queued, not an error.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(ErrnoError("open " + path.string()));
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(ErrnoError("lock " + path.string()));
  }
  // The file is read by path while the lock on fd is held; other callers of PopQueueLine take the
  // same lock first.
  auto text = tl::ReadFile(path);
  if (!text) return Fail("read " + path.string());
  std::string_view rest(*text);
  std::string_view first;
  // Blank lines are skipped, and the first non-empty line is taken.
  while (!rest.empty() && first.empty()) {
    size_t nl = rest.find('\n');
    first = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  // A file holding only blank lines gives no line and is left unchanged.
  if (first.empty()) return std::optional<std::string>();
  std::string taken(first);
  // Truncating and then writing the rest at offset 0 drops the taken line and any blank lines
  // before it.
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), rest.data(), rest.size(), 0) < 0) {
    return Fail(ErrnoError("rewrite " + path.string()));
  }
  return std::optional<std::string>(std::move(taken));
}

namespace {

Result<int> ParseStatus(std::string_view text, const fs::path& from) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int v = 0;
  auto [p, e] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Only a whole number from 0 to 255 is accepted; "256" or "1x" fails.
  if (e != std::errc() || p != text.data() + text.size() || v < 0 || v > 255) {
    return Fail("bad exit status \"" + std::string(text) + "\" in " + from.string());
  }
  return v;
}

// An exit status out of a queue line.
Result<std::optional<int>> PopQueue(const fs::path& path) {
  auto line = PopQueueLine(path);
  if (!line) return Fail(line.error());
  if (!*line) return std::optional<int>();
  auto st = ParseStatus(**line, path);
  if (!st) return Fail(st.error());
  return std::optional<int>(*st);
}

bool SafeToolPath(std::string_view tool) {
  if (tool.empty()) return false;
  for (const auto& part : fs::path(tool)) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

// A file name for an answer key: "/" and NUL read "_", at most 200 bytes.
std::string KeyOf(std::string k) {
  for (char& c : k) {
    if (c == '/' || c == '\0') c = '_';
  }
  // No arguments at all give the key "_".
  if (k.empty()) k = "_";
  if (k.size() > 200) k.resize(200);
  return k;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ' ';
    joined += args[i];
  }
  return joined;
}

Result<fs::path> AnswerDir(std::string_view tool) {
  while (!tool.empty() && tool.front() == '/') tool.remove_prefix(1);
  if (!SafeToolPath(tool)) return Fail("bad tool name \"" + std::string(tool) + "\"");
  return SimDir() / "answers" / fs::path(tool);
}

}  // namespace

namespace {

// The answer stored under `base` (<dir>/<key>): the exit status of a queue
// line, else of the status file; with `need_status`, none when neither
// sets one.
Result<std::optional<Answer>> ReadAnswer(const fs::path& base, bool need_status) {
  auto file = [&](const char* ext) { return fs::path(base.string() + ext); };
  auto queued = PopQueue(file(".queue"));
  if (!queued) return Fail(queued.error());
  Answer a;
  // A queued status wins over the .status file; with neither, status keeps Answer's default unless
  // need_status asks for none.
  if (*queued) {
    a.status = **queued;
  } else if (auto text = tl::ReadFile(file(".status"))) {
    auto st = ParseStatus(*text, file(".status"));
    if (!st) return Fail(st.error());
    a.status = *st;
  } else if (need_status) {
    return std::optional<Answer>();
  }
  // A missing .out or .err counts as empty.
  a.out = tl::ReadFile(file(".out")).value_or("");
  a.err = tl::ReadFile(file(".err")).value_or("");
  return std::optional<Answer>(std::move(a));
}

}  // namespace

Result<std::optional<Answer>> LookUpExactAnswer(std::string_view tool, const std::vector<std::string>& args) {
  auto dir = AnswerDir(tool);
  if (!dir) return Fail(dir.error());
  // Only the full-argument key is tried, and an answer without a status counts as none.
  return ReadAnswer(*dir / KeyOf(Joined(args)), true);
}

Result<Answer> LookUpAnswer(std::string_view tool, const std::vector<std::string>& args) {
  auto answer_dir = AnswerDir(tool);
  if (!answer_dir) return Fail(answer_dir.error());
  const fs::path& dir = *answer_dir;
  std::vector<std::string> keys{KeyOf(Joined(args))};
  // Example: args {"get","x.y"} try "get x.y", then "get", then "default"; a single argument tries
  // only itself and "default".
  if (args.size() > 1) keys.push_back(KeyOf(args[0]));
  keys.push_back("default");

  std::error_code ec;
  for (const auto& key : keys) {
    fs::path base = dir / key;
    auto file = [&](const char* ext) { return fs::path(base.string() + ext); };
    // A key counts as soon as any of its four files exists; the first such key wins even if it has
    // only .out.
    if (!fs::exists(file(".status"), ec) && !fs::exists(file(".queue"), ec) && !fs::exists(file(".out"), ec) &&
        !fs::exists(file(".err"), ec)) {
      continue;
    }
    auto a = ReadAnswer(base, false);
    if (!a) return Fail(a.error());
    return std::move(**a);
  }
  // When no key has any file, a default Answer is returned.
  return Answer{};
}

Status RecordCall(std::string_view tool, const std::vector<std::string>& args) {
  nlohmann::ordered_json entry;
  entry["tool"] = tool;
  entry["argv"] = args;
  return Record(entry);
}

int PrintAnswer(std::string_view tool, const std::vector<std::string>& args) {
  auto answer = LookUpAnswer(tool, args);
  if (!answer) {
    // A lookup error prints "<tool>: <message>" and gives 125, the same status GuardedMain uses.
    std::fprintf(stderr, "%s: %s\n", std::string(tool).c_str(), answer.error().what());
    return 125;
  }
  (void)WriteAll(STDOUT_FILENO, answer->out);
  (void)WriteAll(STDERR_FILENO, answer->err);
  return answer->status;
}

}  // namespace tl::sandbox
