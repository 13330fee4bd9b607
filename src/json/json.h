// JSON as the service writes and reads it. nlohmann's ordered_json is the
// document type (members keep insertion order); text goes through our own
// encoder so replies match what the web interface expects byte for byte.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tl::json {

using Value = nlohmann::ordered_json;

// Compact text: members in document order, no blanks, "<" ">" "&" as
// \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 as \ufffd,
// numbers in their shortest round-trip form (plain decimal for
// 1e-6 <= |x| < 1e21, exponent form otherwise). NaN and infinities fail.
// No trailing line feed.
Result<std::string> Encode(const Value& v);

// Compact JSON text laid out one member or element per line, each level
// indented by one more `indent`, ": " after keys; empty objects and lists
// stay "{}" and "[]". The text of strings and numbers is kept byte for byte.
// No trailing line feed. The input must be valid compact JSON (what Encode
// gives).
std::string Indent(std::string_view compact, std::string_view indent);

// How much of the input a parse takes.
enum class Mode {
  kWhole,       // only white space may follow the value
  kFirstValue,  // the first value; whatever follows is never read
};

// One JSON value. Errors: "unexpected end of JSON input" for empty or
// truncated input, "invalid character 'c' at offset N" otherwise.
Result<Value> Parse(std::string_view text, Mode mode = Mode::kWhole);

}  // namespace tl::json
