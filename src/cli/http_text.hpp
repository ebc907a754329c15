#pragma once
// The text of HTTP requests that the browser server reads by hand: the
// query string, the cookie header and the media type.
#include <optional>
#include <string>
#include <string_view>

namespace narrafon {

// One round of query-string decoding ('+' is a space, as URLSearchParams
// reads it); nullopt for a broken escape.
std::optional<std::string> url_decode(std::string_view s);

// The decoded value of the first `name` in the target's query string.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// The value of the cookie `name` in a Cookie header; empty when absent.
std::string_view cookie_value(std::string_view header, std::string_view name);

// "application/json", with any parameters, in any letter case.
bool is_json_type(std::string_view type);

}  // namespace narrafon
