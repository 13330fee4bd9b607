/*
 * Reads and writes options of section main of the tessalune UCI package by building `uci` command
 * lines and handing them to the Store to run in a shell. Every write shell-quotes the whole
 * path=value argument and ends with a commit. When a write fails, the staged changes of the
 * options it touched are reverted. Reads parse `uci show` output back into values. The kFolders
 * table ties each folder option to its GlobalFolders member, so reading and writing the folders
 * walk the same list in the same order.
 */
#include "ownconfig/config_store.h"

#include <algorithm>

#include "core/text.h"
#include "exec/shell.h"
#include "pkg/path_pattern.h"

namespace tl::ownconfig {
namespace {

// Fixed failure texts handed to callers in place of the underlying command's error.
constexpr std::string_view kSetFailed = "设置失败";
constexpr std::string_view kGetFailed = "获取信息失败";
constexpr std::string_view kDeleteFailed = "删除失败";
constexpr std::string_view kNoValue = "没有对应的值";
constexpr std::string_view kCommit = "uci commit tessalune";

// Every key lives in section main, e.g. "dl_dir" becomes "tessalune.main.dl_dir".
std::string Path(std::string_view key) { return "tessalune.main." + std::string(key); }

// Drops the uncommitted changes to one option; used after a failed write.
std::string Revert(std::string_view key) { return "uci revert " + exec::ShellQuote(Path(key)); }

// The folder options in the order they are written.
struct FolderOption {
  std::string_view option;
  // A pointer to member, so one table entry both names the uci option and reaches the field it
  // fills or reads.
  std::string GlobalFolders::*field;
};
constexpr FolderOption kFolders[] = {
    {"main_dir", &GlobalFolders::home},     {"conf_dir", &GlobalFolders::configs},
    {"pub_dir", &GlobalFolders::public_dir}, {"dl_dir", &GlobalFolders::downloads},
    {"tmp_dir", &GlobalFolders::caches},
};

}  // namespace

// E.g. "dl_dir" passes, while "a.b", "x=y" and "" fail.
bool ValidKey(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Example: "tessalune.main.x='a' 'b c'" gives ["a", "b c"]. Everything up to the first '=' is
// skipped, then blanks and line feeds separate words.
std::vector<std::string> ParseShowValues(std::string_view output) {
  std::vector<std::string> values;
  size_t eq = output.find('=');
  // No '=' at all yields no values, which Get reports as no value.
  if (eq == std::string_view::npos) return values;
  std::string_view s = output.substr(eq + 1);
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) ++i;
    if (i >= s.size()) break;
    std::string word;
    bool any = false;
    while (i < s.size() && s[i] != ' ' && s[i] != '\n') {
      // A quoted run is copied without its quotes and may hold blanks or line feeds; an unclosed
      // quote runs to the end.
      if (s[i] == '\'') {
        size_t end = s.find('\'', i + 1);
        if (end == std::string_view::npos) end = s.size();
        word.append(s.substr(i + 1, end - i - 1));
        i = end + 1;
        any = true;
      } else if (s[i] == '\\' && i + 1 < s.size()) {
        word += s[i + 1];
        i += 2;
        any = true;
      } else {
        word += s[i++];
        any = true;
      }
    }
    // any is also set by an empty pair '', so an empty quoted value is kept as one empty string.
    if (any) values.push_back(std::move(word));
  }
  return values;
}

Status Service::Set(const Context& ctx, const std::string& key, const std::string& type,
                    const std::vector<std::string>& values) {
  // The package file is checked before the key, so a missing file reports EnsureConfig's own error
  // rather than the set failure.
  if (Status s = store_.EnsureConfig(ctx); !s) return s;
  if (!ValidKey(key)) return Fail(std::string(kSetFailed));
  if (std::ranges::any_of(values, [](const std::string& v) { return HasControlByte(v); })) {
    return Fail(std::string(kSetFailed));
  }
  std::vector<std::string> lines;
  // For type "list" each value is appended with add_list to what the list already holds; any other
  // type, the empty one included, issues uci set per value. With no values only the commit runs.
  const std::string verb = type == "list" ? "uci add_list " : "uci set ";
  for (const std::string& v : values) lines.push_back(verb + exec::ShellQuote(Path(key) + "=" + v));
  lines.emplace_back(kCommit);
  // The batch stops at the first failing line, so the commit does not run after a failed set.
  if (Status s = store_.RunChecked(ctx, lines); !s) {
    // Nothing half-applied stays staged for a later commit to pick up.
    store_.RunIgnored(ctx, {Revert(key)});
    return Fail(std::string(kSetFailed));
  }
  return Ok();
}

Result<ConfigValue> Service::Get(const Context& ctx, const std::string& key) {
  if (!ValidKey(key)) return Fail(std::string(kGetFailed));
  // Get does not check the package file first; any failure of the show command becomes the get
  // failure.
  auto out = store_.Output(ctx, "uci show " + exec::ShellQuote(Path(key)));
  if (!out) return Fail(std::string(kGetFailed));
  std::vector<std::string> values = ParseShowValues(*out);
  if (values.empty()) return Fail(std::string(kNoValue));
  // The type is inferred from the count, so a list holding one value reads back as "option".
  ConfigValue v{.key = key, .type = values.size() == 1 ? "option" : "list", .values = std::move(values)};
  return v;
}

Status Service::Delete(const Context& ctx, const std::string& key) {
  if (!ValidKey(key)) return Fail(std::string(kDeleteFailed));
  std::vector<std::string> lines;
  // An absent option adds no delete line, so deleting it runs only the commit and succeeds.
  if (store_.HasOption(key)) lines.push_back("uci delete " + exec::ShellQuote(Path(key)));
  lines.emplace_back(kCommit);
  if (!store_.RunChecked(ctx, lines)) return Fail(std::string(kDeleteFailed));
  return Ok();
}

Result<GlobalFolders> Service::GetGlobalFolders(const Context& ctx) {
  if (Status s = store_.EnsureConfig(ctx); !s) return Fail(s.error());
  // Lists every option of section main with the "tessalune.main." prefix cut, giving lines such as
  // dl_dir='/mnt/dl'.
  auto out = store_.Output(ctx, R"(uci show tessalune.main | grep -F 'tessalune.main.' | sed 's/^tessalune\.main\.//g')");
  if (!out) return Fail(std::string(kGetFailed));
  // \S+ inside the quotes means a value holding a blank, or an empty value, does not match and its
  // field stays empty. Options outside kFolders are skipped, and a repeated option keeps its last
  // match.
  auto matches = pkg::matchAllWithStr(*out, R"((\S+)='(\S+)')");
  // Fails only when no option line matched at all; a section holding other options but no folders
  // succeeds with every field empty.
  if (matches.empty()) return Fail(std::string(kNoValue));
  GlobalFolders f;
  for (const auto& m : matches) {
    for (const FolderOption& o : kFolders) {
      if (m[1] == o.option) f.*o.field = m[2];
    }
  }
  return f;
}

Status Service::SetGlobalFolders(const Context& ctx, const GlobalFolders& f) {
  if (Status s = store_.EnsureConfig(ctx); !s) return s;
  // All five values are checked before any command runs, so a refused value changes nothing.
  for (const FolderOption& o : kFolders) {
    if (HasControlByte(f.*o.field)) return Fail(std::string(kSetFailed));
  }
  std::vector<std::string> lines;
  // All five options are written on every call, empty fields included, in kFolders order.
  for (const FolderOption& o : kFolders) lines.push_back("uci set " + exec::ShellQuote(Path(o.option) + "=" + f.*o.field));
  lines.emplace_back(kCommit);
  if (Status s = store_.RunChecked(ctx, lines); !s) {
    std::vector<std::string> revert;
    // Every folder option is reverted, since any of the five set lines may be the one that failed.
    for (const FolderOption& o : kFolders) revert.push_back(Revert(o.option));
    store_.RunIgnored(ctx, revert);
    return Fail(std::string(kSetFailed));
  }
  return Ok();
}

}  // namespace tl::ownconfig
