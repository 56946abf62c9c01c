// JSON as the launcher reads and writes it: decode only the first value of a
// bounded input, look keys up without regard to letter case, and encode
// strings the way the page and the settings file expect (always valid UTF-8,
// with <, > and & escaped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace brisval::jsonio {

using Json = nlohmann::ordered_json;

// Decodes the first JSON value of `input`; anything after it is ignored. An
// empty input, or one cut before the value ends, is an error.
Result<Json> decodeFirstValue(std::string_view input);

// A JSON string literal for `text`, quotes included: ", \ and control
// characters escaped, <, >, & and U+2028/U+2029 written as \u escapes, and
// every byte that is not part of valid UTF-8 replaced by \ufffd.
std::string quote(std::string_view text);

// Typed fields of an object, keys matched without regard to ASCII letter
// case (an exact match wins; otherwise the last matching key in the input).
// A field of the wrong type leaves `out` unchanged and sets `typeError`;
// a missing field or null leaves `out` unchanged.
void readString(const Json& object, std::string_view key, std::string& out, bool& typeError);
void readInt(const Json& object, std::string_view key, std::int64_t& out, bool& typeError);
const Json* findKey(const Json& object, std::string_view key);

}  // namespace brisval::jsonio
