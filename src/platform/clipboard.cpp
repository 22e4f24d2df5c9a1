#include "platform/clipboard.h"

#include <cstdio>
#include <cstdlib>

namespace twk::platform {
namespace {

constexpr std::string_view kStartFragment = "<!--StartFragment-->";
constexpr std::string_view kEndFragment = "<!--EndFragment-->";

std::string ten_digits(std::size_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010zu", n);
  return buf;
}

std::optional<std::size_t> header_offset(std::string_view block, std::string_view name) {
  const std::size_t at = block.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + name.size();
  if (i >= block.size() || block[i] != ':') return std::nullopt;
  ++i;
  std::size_t value = 0;
  std::size_t digits = 0;
  while (i < block.size() && block[i] >= '0' && block[i] <= '9' && digits < 12) {
    value = value * 10 + static_cast<std::size_t>(block[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

std::string make_cf_html(std::string_view fragment) {
  // The header's length does not depend on the offsets (ten digits each).
  const std::string head_template =
      "Version:0.9\r\nStartHTML:0000000000\r\nEndHTML:0000000000\r\n"
      "StartFragment:0000000000\r\nEndFragment:0000000000\r\n";
  const std::string prefix = "<html>\r\n<body>\r\n" + std::string(kStartFragment);
  const std::string suffix = std::string(kEndFragment) + "\r\n</body>\r\n</html>";
  const std::size_t start_html = head_template.size();
  const std::size_t start_fragment = start_html + prefix.size();
  const std::size_t end_fragment = start_fragment + fragment.size();
  const std::size_t end_html = end_fragment + suffix.size();
  std::string out = "Version:0.9\r\nStartHTML:" + ten_digits(start_html) + "\r\nEndHTML:" + ten_digits(end_html) +
                    "\r\nStartFragment:" + ten_digits(start_fragment) + "\r\nEndFragment:" + ten_digits(end_fragment) +
                    "\r\n";
  out += prefix;
  out += fragment;
  out += suffix;
  return out;
}

std::optional<std::string> cf_html_fragment(std::string_view block) {
  while (!block.empty() && block.back() == '\0') block.remove_suffix(1);
  const auto start = header_offset(block, "StartFragment");
  const auto end = header_offset(block, "EndFragment");
  if (!start || !end || *start > *end || *end > block.size()) return std::nullopt;
  return std::string(block.substr(*start, *end - *start));
}

}  // namespace twk::platform
