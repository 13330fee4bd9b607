/*
 * Parses the launcher's command line into LauncherOptions in one left-to-right pass: flags are
 * read until "--" or the first word that does not start with '-', and everything after that
 * becomes the command. Defaults are then filled in and the flags are checked against each other.
 * The value lambda and the loop share the index i, so a flag that takes a value also moves the
 * loop past that value.
 */
#include "options.h"

#include <string_view>

namespace tl::sandbox {

const char kLauncherUsage[] =
    "usage: tl-sandbox [--root DIR] [--fixture NAME|DIR]... [--net] [--cwd DIR]\n"
    "                  [--setenv NAME=VALUE]... [--bin DIR] [--] COMMAND [ARG...]\n"
    "       tl-sandbox --root DIR [--fixture NAME|DIR]... --prepare-only\n"
    "       tl-sandbox --root DIR --enter [--cwd DIR] [--setenv NAME=VALUE]... [--] COMMAND [ARG...]\n"
    "Runs COMMAND as the only program of a simulated router (see tests/sandbox/README.md).\n";

Result<LauncherOptions> ParseLauncherOptions(int argc, char** argv) {
  LauncherOptions o;
  o.bin_dir = TL_SANDBOX_BIN_DIR;
  int i = 1;
  // Consumes the next word by advancing the shared index, so the loop's ++i then lands past the
  // value. A flag given as the last word, such as a trailing "--root", fails here.
  auto value = [&](std::string_view flag) -> Result<std::string> {
    if (i + 1 >= argc) return Fail(std::string(flag) + " needs a value");
    return std::string(argv[++i]);
  };
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    // An empty word or a word without a leading dash ends the options, so in "tl-sandbox ls -l"
    // the "-l" stays with the command.
    if (a.empty() || a[0] != '-') break;
    if (a == "--net") {
      o.net = true;
    } else if (a == "--prepare-only") {
      o.prepare_only = true;
    } else if (a == "--enter") {
      o.enter = true;
    } else if (a == "--root" || a == "--fixture" || a == "--bin" || a == "--cwd" || a == "--setenv") {
      auto v = value(a);
      if (!v) return Fail(v.error());
      if (a == "--root") {
        o.root = *v;
      } else if (a == "--fixture") {
        // A bare name is one of the fixtures kept with the sandbox.
        std::filesystem::path p(*v);
        // A name without '/' is looked up among the fixtures: "router" becomes
        // TL_SANDBOX_FIXTURES/router. "./router" has a slash and is kept as given, relative to the
        // current directory.
        o.fixtures.push_back(v->find('/') == std::string::npos ? std::filesystem::path(TL_SANDBOX_FIXTURES) / p : p);
      } else if (a == "--bin") {
        o.bin_dir = *v;
      } else if (a == "--cwd") {
        o.cwd = *v;
      } else {
        // "=x" and "PATH" are refused, while "A=" passes and sets A to an empty value.
        if (v->find('=') == std::string::npos || v->front() == '=') return Fail("--setenv wants NAME=VALUE");
        o.env.push_back(*v);
      }
    } else {
      return Fail("unknown option " + std::string(a));
    }
  }
  // i now points at the first word of the command. After "--" it was already stepped past the
  // separator.
  o.command.assign(argv + i, argv + argc);
  // The default fixture is used only when no --fixture was given.
  if (o.fixtures.empty()) o.fixtures.push_back(std::filesystem::path(TL_SANDBOX_FIXTURES) / "router");
  if ((o.enter || o.prepare_only) && o.root.empty()) return Fail("--enter and --prepare-only need --root");
  if (o.enter && o.prepare_only) return Fail("--enter and --prepare-only exclude each other");
  if (!o.prepare_only && o.command.empty()) return Fail("no command given");
  // The default "/" passes this check, so only an explicit relative --cwd fails.
  if (!o.cwd.is_absolute()) return Fail("--cwd must be an absolute path");
  return o;
}

}  // namespace tl::sandbox
