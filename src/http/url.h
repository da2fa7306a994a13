#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::http {

/// Names and values in their order; a name may repeat.
using Parameters = std::vector<std::pair<std::string, std::string>>;

/// Encodes all but ASCII letters, digits, "-._~" and the characters of `keep`.
std::string percent_encode(std::string_view text, std::string_view keep = "");
/// A "%" without two hexadecimal digits stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view text);

/// The form of query strings and of urlencoded bodies, where "+" is a blank.
std::string encode_query(const Parameters& parameters);
Parameters decode_query(std::string_view query);

}  // namespace quorvin::http
