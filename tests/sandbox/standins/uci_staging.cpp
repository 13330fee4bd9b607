/*
 * Replays staged uci changes onto an in-memory uci::Config, and converts each change to and from
 * the one-line JSON kept in the delta file and the text "uci changes" prints. ApplyChange
 * validates first and then edits cfg.Sections in place. A refusal carries a ChangeRefusedDetail
 * that tells not-found from invalid. EncodeChange and DecodeChange share kOpNames, so the op words
 * they write and read agree.
 */
#include "sandbox/standins/uci_staging.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace tl::sandbox {

namespace {

// Op words of the JSON lines. Renaming one would leave lines already staged undecodable, since
// DecodeChange refuses a word it does not know.
constexpr std::pair<ChangeOp, std::string_view> kOpNames[] = {
    {ChangeOp::kAdd, "add"},           {ChangeOp::kSetSection, "set-section"}, {ChangeOp::kSet, "set"},
    {ChangeOp::kAddList, "add_list"},  {ChangeOp::kDelList, "del_list"},       {ChangeOp::kDelete, "delete"},
    {ChangeOp::kRename, "rename"},     {ChangeOp::kReorder, "reorder"},
};

// The detail's flag is true for "Entry not found" and false for "Invalid argument", so callers
// pick the uci message without parsing text.
Error StagedNotFound() { return Error("Entry not found").With(std::make_shared<const ChangeRefusedDetail>(true)); }
Error StagedInvalid() { return Error("Invalid argument").With(std::make_shared<const ChangeRefusedDetail>(false)); }

}  // namespace

// Empty names are refused. Comparing unsigned bytes keeps every non-ASCII byte out, so "wan_2"
// passes and "wan-2" fails.
bool UciName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Status ApplyChange(uci::Config& cfg, const Change& c) {
  if (c.op == ChangeOp::kAdd) {
    if (!uci::IdentWritable(c.value)) return Fail(StagedInvalid());
    cfg.Add(uci::Section{"", c.value, {}});
    return Ok();
  }
  std::optional<std::size_t> at = cfg.Find(c.section);
  if (c.op == ChangeOp::kSetSection) {
    if (!uci::IdentWritable(c.value)) return Fail(StagedInvalid());
    if (at) {
      cfg.Sections[*at].Type = c.value;
    } else if (c.section.starts_with('@')) {
      return Fail(StagedNotFound());
    } else if (!UciName(c.section)) {
      return Fail(StagedInvalid());
    } else {
      cfg.Add(uci::Section{c.section, c.value, {}});
    }
    return Ok();
  }
  if (!at) return Fail(StagedNotFound());
  uci::Section& sec = cfg.Sections[*at];
  if (!c.option.empty() && !UciName(c.option)) return Fail(StagedInvalid());
  // opt points into sec and is used only before sec changes shape. It is null when the option is
  // missing or none was given.
  uci::Option* opt = c.option.empty() ? nullptr : sec.Get(c.option);
  switch (c.op) {
    case ChangeOp::kSet:
      if (c.option.empty() || !uci::ValueWritable(c.value)) return Fail(StagedInvalid());
      // An empty value removes the option, and is no error when it is missing.
      if (c.value.empty()) {
        sec.Del(c.option);
      } else if (opt) {
        *opt = uci::Option{c.option, {c.value}, uci::OptionType::kOption};  // a list becomes one value
      } else {
        sec.Add(uci::Option{c.option, {c.value}, uci::OptionType::kOption});
      }
      return Ok();
    case ChangeOp::kAddList:
      if (c.option.empty() || c.value.empty() || !uci::ValueWritable(c.value)) return Fail(StagedInvalid());
      if (!opt) {
        sec.Add(uci::Option{c.option, {c.value}, uci::OptionType::kList});
      } else {
        // A single-valued option becomes a list that keeps its old value and gains the new one,
        // unless that value is already there.
        opt->Type = uci::OptionType::kList;
        // The file cannot hold a value twice in one list: it would read back once.
        if (std::find(opt->Values.begin(), opt->Values.end(), c.value) == opt->Values.end()) opt->AddValue(c.value);
      }
      return Ok();
    case ChangeOp::kDelList:
      if (c.option.empty()) return Fail(StagedInvalid());
      if (!opt) return Fail(StagedNotFound());
      // Removes every copy of the value. A value not in the list changes nothing and still
      // succeeds, and an emptied list drops the option.
      std::erase(opt->Values, c.value);
      if (opt->Values.empty()) sec.Del(c.option);
      return Ok();
    case ChangeOp::kDelete:
      if (c.option.empty()) {
        cfg.Sections.erase(cfg.Sections.begin() + static_cast<std::ptrdiff_t>(*at));
      } else if (!sec.Del(c.option)) {
        return Fail(StagedNotFound());
      }
      return Ok();
    case ChangeOp::kRename:
      if (!UciName(c.value)) return Fail(StagedInvalid());
      if (c.option.empty()) {
        sec.Name = c.value;
      } else if (opt) {
        opt->Name = c.value;
      } else {
        return Fail(StagedNotFound());
      }
      return Ok();
    case ChangeOp::kReorder: {
      long pos = 0;
      auto [p, e] = std::from_chars(c.value.data(), c.value.data() + c.value.size(), pos);
      // The position must be a whole decimal number with nothing after it, and no option may be
      // given: "2" passes, while "", "2x", "-1" and "+2" are refused.
      if (e != std::errc() || p != c.value.data() + c.value.size() || pos < 0 || !c.option.empty()) {
        return Fail(StagedInvalid());
      }
      // The section is moved out before its slot is erased, because erasing shifts the vector
      // under sec. With [a, b, c], moving a to 5 erases it (size 2), clamps 5 to 2 and inserts at
      // the end: [b, c, a].
      uci::Section moved = std::move(sec);
      cfg.Sections.erase(cfg.Sections.begin() + static_cast<std::ptrdiff_t>(*at));
      std::size_t to = std::min(static_cast<std::size_t>(pos), cfg.Sections.size());
      cfg.Sections.insert(cfg.Sections.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
      return Ok();
    }
    default:
      return Fail(StagedInvalid());
  }
}

std::string EncodeChange(const Change& c) {
  std::string_view op;
  for (auto [o, name] : kOpNames) {
    if (o == c.op) op = name;
  }
  nlohmann::ordered_json j{{"op", op}, {"section", c.section}, {"option", c.option}, {"value", c.value}};
  // A compact dump keeps the change on one line, with line feeds in values escaped. Non-ASCII text
  // stays UTF-8, and invalid UTF-8 is replaced instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Change> DecodeChange(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Change c;
  std::string op = j.value("op", "");
  auto it = std::find_if(std::begin(kOpNames), std::end(kOpNames), [&](auto& p) { return p.second == op; });
  if (it == std::end(kOpNames)) return std::nullopt;
  c.op = it->first;
  c.section = j.value("section", "");
  c.option = j.value("option", "");
  c.value = j.value("value", "");
  return c;
}

std::string DescribeChange(std::string_view package, const Change& c) {
  std::string path = std::string(package) + "." + c.section + (c.option.empty() ? "" : "." + c.option);
  switch (c.op) {
    // kAdd has no section name, so it is shown as the last section of its type: package "network"
    // and type "interface" give "network.@interface[-1]=interface".
    case ChangeOp::kAdd: return std::string(package) + ".@" + c.value + "[-1]=" + c.value;
    case ChangeOp::kSetSection: return path + "=" + c.value;
    case ChangeOp::kSet: return path + "=" + uci::QuoteValue(c.value);
    case ChangeOp::kAddList: return path + "+=" + uci::QuoteValue(c.value);
    case ChangeOp::kDelList: return path + "-=" + uci::QuoteValue(c.value);
    case ChangeOp::kDelete: return "-" + path;
    case ChangeOp::kRename: return path + "@" + c.value;
    case ChangeOp::kReorder: return path + "^" + c.value;
  }
  return path;
}

}  // namespace tl::sandbox
