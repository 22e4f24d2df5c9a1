// Small text helpers used across subsystems.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace twk {

// Trims ASCII and Unicode white space at both ends (as the spec's "trimmed").
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// ASCII-only case mapping; other bytes unchanged.
std::string ascii_lower(std::string_view s);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);

std::vector<std::string_view> split(std::string_view s, char sep);

// Replaces every "{}" in order with the arguments (the spec's message templates).
std::string format_braces(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace twk
