// Package, section and option records, section lookup and selectors, and
// Parse, which applies the scanner's statements to a new package.
#include <algorithm>
#include <cassert>
#include <string>
#include <unordered_map>

#include "uci/lexer.h"
#include "uci/uci.h"

namespace tl::uci {

// ---------------------------------------------------------------------------
// Errors

Error NewParseError(std::string text) {
  // The message gets the "parse error: " prefix, while the attached ParseError keeps the bare
  // text.
  std::string msg = "parse error: " + text;
  return Error(std::move(msg)).With(std::make_shared<const ParseError>(std::move(text)));
}

Error NewErrConfigAlreadyLoaded(std::string name) {
  std::string msg = name + " already loaded";
  return Error(std::move(msg)).With(std::make_shared<const ErrConfigAlreadyLoaded>(std::move(name)));
}

Error NewErrSectionTypeMismatch(std::string config, std::string section, std::string existing, std::string want) {
  std::string msg = "type mismatch for " + config + "." + section + ", got " + existing + ", want " + want;
  return Error(std::move(msg))
      .With(std::make_shared<const ErrSectionTypeMismatch>(std::move(config), std::move(section), std::move(existing),
                                                           std::move(want)));
}

Error NewErrUnknownOptionType(std::string type) {
  std::string msg = "Unknown Option type " + type;
  return Error(std::move(msg)).With(std::make_shared<const ErrUnknownOptionType>(std::move(type)));
}

// ---------------------------------------------------------------------------
// Records

void Option::MergeValues(const std::vector<std::string>& values) {
  // Only values present before the merge are searched, so duplicates within `values` are all kept.
  // Values {a} merged with {b, b, a} gives {a, b, b}.
  const auto before = static_cast<std::ptrdiff_t>(Values.size());
  for (const auto& v : values) {
    if (std::find(Values.begin(), Values.begin() + before, v) == Values.begin() + before) Values.push_back(v);
  }
}

void Section::Merge(const Option& o) {
  // An option with that name keeps its own Type; only the values are merged.
  if (Option* have = Get(o.Name)) {
    have->MergeValues(o.Values);
  } else {
    Add(o);
  }
}

bool Section::Del(std::string_view name) {
  // Only the first option with that name is removed.
  auto it = std::find_if(Options.begin(), Options.end(), [&](const Option& o) { return o.Name == name; });
  if (it == Options.end()) return false;
  Options.erase(it);
  return true;
}

Option* Section::Get(std::string_view name) {
  for (auto& o : Options) {
    if (o.Name == name) return &o;
  }
  return nullptr;
}

// The non-const Get changes nothing, so the const_cast only reuses its search.
const Option* Section::Get(std::string_view name) const { return const_cast<Section*>(this)->Get(name); }

namespace {

// First section whose display name is `name`, in file order.
std::optional<std::size_t> FindByDisplayName(const Config& cfg, std::string_view name) {
  if (!name.starts_with('@')) {
    // Display names of unnamed sections all start with "@".
    for (std::size_t i = 0; i < cfg.Sections.size(); ++i) {
      // With an empty `name` nothing matches, so Config::Merge always appends an unnamed section.
      if (!cfg.Sections[i].Name.empty() && cfg.Sections[i].Name == name) return i;
    }
    return std::nullopt;
  }
  std::unordered_map<std::string_view, std::size_t> seen;  // sections of each type so far
  for (std::size_t i = 0; i < cfg.Sections.size(); ++i) {
    const Section& s = cfg.Sections[i];
    // n is this section's position among all sections of its type, named ones included. For [named
    // "lan" of type interface, unnamed interface], the second is "@interface[1]".
    std::size_t n = seen[s.Type]++;
    if (!s.Name.empty()) {
      // A named section whose own name starts with "@" is matched literally.
      if (s.Name == name) return i;
    } else if (name == "@" + s.Type + "[" + std::to_string(n) + "]") {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

Section& Config::Merge(Section s) {
  // A matched section keeps its type. The returned reference lives only until Sections next grows.
  if (auto i = FindByDisplayName(*this, s.Name)) {
    Section& have = Sections[*i];
    for (const auto& o : s.Options) have.Merge(o);
    return have;
  }
  Sections.push_back(std::move(s));
  return Sections.back();
}

void Config::Del(std::string_view name) {
  // Matches stored names only, not "@type[n]" selectors.
  auto it = std::find_if(Sections.begin(), Sections.end(), [&](const Section& s) { return s.Name == name; });
  if (it != Sections.end()) Sections.erase(it);
}

std::optional<std::size_t> Config::Find(std::string_view name) const {
  // Names starting with "@" are always read as selectors. If the selector does not parse, the
  // result is nullopt.
  if (name.starts_with('@')) {
    auto sel = UnmangleSectionName(name);
    if (!sel) return std::nullopt;
    auto i = GetUnnamed(*this, *sel);
    if (!i) return std::nullopt;
    return *i;
  }
  for (std::size_t i = 0; i < Sections.size(); ++i) {
    if (Sections[i].Name == name) return i;
  }
  return std::nullopt;
}

Section* Config::Get(std::string_view name) {
  auto i = Find(name);
  return i ? &Sections[*i] : nullptr;
}

const Section* Config::Get(std::string_view name) const { return const_cast<Config*>(this)->Get(name); }

std::string Config::SectionName(std::size_t index) const {
  assert(index < Sections.size());
  if (index >= Sections.size()) return {};  // a caller's mistake; no section has an empty display name
  const Section& s = Sections[index];
  if (!s.Name.empty()) return s.Name;
  // Counts earlier sections of the same type, named ones too, just as FindByDisplayName and
  // GetUnnamed do.
  std::size_t n = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (Sections[i].Type == s.Type) ++n;
  }
  return "@" + s.Type + "[" + std::to_string(n) + "]";
}

// ---------------------------------------------------------------------------
// Selectors

namespace {

// A signed decimal ("+" or "-" allowed) fitting in 64 bits.
Result<int64_t> ParseIndex(std::string_view text) {
  std::string_view digits = text;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Fail("parsing " + QuoteText(text) + ": invalid syntax");
  }
  // Accumulate negatively so that the most negative value fits.
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    // Checks before multiplying that v * 10 - d will not go below INT64_MIN.
    if (v < (INT64_MIN + d) / 10) return Fail("parsing " + QuoteText(text) + ": value out of range");
    v = v * 10 - d;
  }
  if (!neg) {
    // "9223372036854775808" accumulates to INT64_MIN, whose negation does not fit. With a "-" sign
    // it is kept as is.
    if (v == INT64_MIN) return Fail("parsing " + QuoteText(text) + ": value out of range");
    v = -v;
  }
  return v;
}

}  // namespace

Result<Selector> UnmangleSectionName(std::string_view name) {
  // The shortest accepted form is five characters, such as "@a[0]".
  if (name.size() < 5) return Fail("implausible section selector: must be at least 5 characters long");
  if (name[0] != '@') return Fail("invalid syntax: section selector must start with @ sign");
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '@' && i > 0) return Fail("invalid syntax: multiple @ signs found");
    if (c == '[') {
      if (open != std::string_view::npos) return Fail("invalid syntax: multiple open brackets found");
      open = i;
    }
    if (c == ']' && i != name.size() - 1) return Fail("invalid syntax: multiple closed brackets found");
  }
  if (open == std::string_view::npos || open == name.size() - 1) {
    return Fail("invalid syntax: section selector must have format '@type[index]'");
  }
  // The index ends before the last character, whatever that is.
  auto index = ParseIndex(name.substr(open + 1, name.size() - 1 - (open + 1)));
  if (!index) return Fail(Error::Wrap("invalid syntax: index must be numeric", index.error()));
  // "@interface[-1]" gives type "interface" and index -1.
  return Selector{std::string(name.substr(1, open - 1)), *index};
}

Result<std::size_t> GetUnnamed(const Config& cfg, const Selector& sel) {
  int64_t count = 0;
  for (const auto& s : cfg.Sections) {
    if (s.Type == sel.type) ++count;
  }
  // With 3 sections of the type, -1 picks the last (index 2), -3 picks the first, and -4 or 3
  // fail.
  if (sel.index < -count || sel.index >= count) return Fail("invalid name: index out of bounds");
  int64_t want = sel.index < 0 ? sel.index + count : sel.index;
  for (std::size_t i = 0; i < cfg.Sections.size(); ++i) {
    if (cfg.Sections[i].Type != sel.type) continue;
    if (want-- == 0) return i;
  }
  return Fail("invalid name: index out of bounds");  // not reached
}

// ---------------------------------------------------------------------------
// Parse

Status ParseInto(Config& cfg, std::string_view input) {
  // The lexer's name is the package name.
  Scanner scanner(Lexer(cfg.Name, input));
  std::optional<Error> err;
  std::size_t cur = 0;  // current section; the scanner sends options only after a header
  // First section of each plain name, so that a large file does not rescan
  // every earlier section per header. Names starting with "@" take the slow
  // path because they may match an unnamed section's selector.
  std::unordered_map<std::string, std::size_t> named;
  for (std::size_t i = 0; i < cfg.Sections.size(); ++i) {
    // emplace keeps the first index when a name repeats, matching the first-match rule used for
    // headers.
    if (!cfg.Sections[i].Name.empty()) named.emplace(cfg.Sections[i].Name, i);
  }

  scanner.Each([&](Token& t) {
    switch (t.typ) {
      case ScanToken::kPackage:
        err = NewParseError("UCI imports/exports are not yet supported");
        return false;
      case ScanToken::kError:
        err = NewParseError(t.items.empty() ? std::string() : t.items[0].val);
        return false;
      case ScanToken::kSection: {
        std::string& type = t.items[0].val;
        std::string name = t.items.size() > 1 ? std::move(t.items[1].val) : std::string();
        std::optional<std::size_t> found;
        if (!name.empty()) {
          if (name.starts_with('@')) {
            // A selector may name an unnamed section by its "@type[n]" display name. The map holds
            // only stored names, so selectors take this slower path.
            found = FindByDisplayName(cfg, name);
          } else if (auto it = named.find(name); it != named.end()) {
            found = it->second;
          }
        }
        if (found) {
          cur = *found;  // a repeated header adds to the first; its type stays
        } else {
          cur = cfg.Sections.size();
          if (!name.empty()) named.emplace(name, cur);
          // `cur` holds an index, not a reference, so later push_backs cannot leave it dangling.
          cfg.Sections.push_back(Section{std::move(name), std::move(type), {}});
        }
        return true;
      }
      case ScanToken::kOption:
      case ScanToken::kList: {
        Section& sec = cfg.Sections[cur];
        std::string& name = t.items[0].val;
        std::string& value = t.items[1].val;
        Option* opt = sec.Get(name);
        if (t.typ == ScanToken::kOption) {
          if (opt) {
            // `option` replaces every value with this one and leaves the option's type unchanged.
            // "list a 1" followed by "option a 3" gives {3}.
            opt->Values.assign(1, std::move(value));
          } else {
            sec.Add(Option{std::move(name), {std::move(value)}, OptionType::kOption});
          }
        } else if (!opt) {
          sec.Add(Option{std::move(name), {std::move(value)}, OptionType::kList});
        } else if (std::find(opt->Values.begin(), opt->Values.end(), value) == opt->Values.end()) {
          opt->Values.push_back(std::move(value));
        }
        return true;
      }
      // Each returns at the end token without calling the handler, so this case never runs.
      case ScanToken::kEnd: return false;
    }
    return false;
  });
  // Sections read before an error stay in cfg. Only the status reports the failure.
  cfg.tainted = false;
  if (err) return Fail(std::move(*err));
  return Ok();
}

Result<Config> Parse(std::string_view name, std::string_view input) {
  Config cfg{std::string(name), {}, false};
  // On failure the partly filled package is discarded.
  if (auto st = ParseInto(cfg, input); !st) return Fail(std::move(st.error()));
  return cfg;
}

}  // namespace tl::uci
