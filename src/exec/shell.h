// The one way to place a value into shell text (or a uci batch line, whose
// tokenizer reads the same form): single quotes, each ' written as '\''.
// Nothing inside is expanded, not $(...), backquotes, globs or newlines.
#pragma once

#include <string>
#include <string_view>

namespace tl::exec {

std::string ShellQuote(std::string_view s);

}  // namespace tl::exec
