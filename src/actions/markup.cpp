#include "actions/markup.h"

#include <array>
#include <utility>

#include "actions/text_case.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace twk::actions {
namespace {

constexpr std::string_view kStartFragment = "<!--StartFragment-->";
constexpr std::string_view kEndFragment = "<!--EndFragment-->";
constexpr std::string_view kImageOpen = "<img";
constexpr std::string_view kPlaceholderPrefix = "\u27e6TARNWICK_IMG_";
constexpr std::string_view kPlaceholderSuffix = "\u27e7";
constexpr std::size_t kNoNumber = static_cast<std::size_t>(-1);

// The image number written by image_placeholder: decimal, no leading zero.
std::size_t parse_image_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits.front() == '0')) return kNoNumber;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kNoNumber;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// True for a list as mark_images makes it: placeholder i is numbered i and no
// tag holds anything that a later replacement could find again.
bool canonical_placeholders(const std::vector<ImagePlaceholder>& images) {
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string_view p = images[i].placeholder;
    if (p.size() <= kPlaceholderPrefix.size() + kPlaceholderSuffix.size() || !p.starts_with(kPlaceholderPrefix) ||
        !p.ends_with(kPlaceholderSuffix)) {
      return false;
    }
    const std::string_view digits =
        p.substr(kPlaceholderPrefix.size(), p.size() - kPlaceholderPrefix.size() - kPlaceholderSuffix.size());
    if (parse_image_number(digits) != i) return false;
    if (images[i].tag.find(kPlaceholderPrefix) != std::string::npos) return false;
  }
  return true;
}

// What may follow a tag name: tab, line feed, carriage return, space, "/", ">".
bool is_boundary(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, pos)) {
    out.append(s, pos, at - pos).append(to);
    pos = at + from.size();
  }
  out.append(s, pos);
  s = std::move(out);
}

}  // namespace

std::string image_placeholder(std::size_t number) {
  return std::string(kPlaceholderPrefix) + std::to_string(number) + std::string(kPlaceholderSuffix);
}

std::string extract_html_fragment(std::string_view html_format) {
  const std::size_t start = html_format.find(kStartFragment);
  const std::size_t end = html_format.find(kEndFragment);
  if (start != std::string_view::npos && end != std::string_view::npos && end >= start + kStartFragment.size()) {
    const std::size_t from = start + kStartFragment.size();
    return std::string(html_format.substr(from, end - from));
  }
  return std::string(html_format);
}

std::string strip_html_element(std::string_view markup, std::string_view tag) {
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag);
  const LoweredText lowered(markup);
  std::string out;
  out.reserve(markup.size());
  std::size_t pos = 0;
  while (true) {
    const auto found = lowered.find(open, pos);
    if (!found) {
      out.append(markup.substr(pos));
      return out;
    }
    const std::size_t at = found->begin;
    const std::size_t after = found->end;
    if (after < markup.size() && !is_boundary(markup[after])) {
      // A longer name that begins with the tag ("<header" for head): keep it.
      out.append(markup.substr(pos, after - pos));
      pos = after;
      continue;
    }
    out.append(markup.substr(pos, at - pos));
    const auto closing = lowered.find(close, at);
    if (!closing) return out;
    const std::size_t gt = markup.find('>', closing->begin);
    if (gt == std::string_view::npos) return out;
    pos = gt + 1;
  }
}

CapturedMarkup mark_images(std::string_view markup) {
  const LoweredText lowered(markup);
  CapturedMarkup result;
  std::string& out = result.marked_markup;
  out.reserve(markup.size());
  std::size_t pos = 0;
  while (true) {
    const auto found = lowered.find(kImageOpen, pos);
    if (!found) break;
    const std::size_t at = found->begin;
    const std::size_t after = found->end;
    if (after >= markup.size() || !is_boundary(markup[after])) {
      // "<imgx", or "<img" at the very end: plain text.
      out.append(markup.substr(pos, after - pos));
      pos = after;
      continue;
    }
    const std::size_t gt = markup.find('>', at);
    if (gt == std::string_view::npos) break;  // an unfinished tag stays as text
    out.append(markup.substr(pos, at - pos));
    std::string placeholder = image_placeholder(result.images.size());
    out.append(placeholder);
    result.images.push_back({std::move(placeholder), std::string(markup.substr(at, gt + 1 - at))});
    pos = gt + 1;
  }
  out.append(markup.substr(pos));
  return result;
}

std::string markup_to_text(std::string_view marked_markup) {
  // 1. Drop the tags; a few of them become line breaks.
  std::string text;
  text.reserve(marked_markup.size());
  std::size_t i = 0;
  while (i < marked_markup.size()) {
    const char c = marked_markup[i];
    if (c != '<') {
      text.push_back(c);
      ++i;
      continue;
    }
    const std::size_t gt = marked_markup.find('>', i + 1);
    if (gt == std::string_view::npos) break;  // an unfinished tag drops the rest
    const std::string body = unicode_lower(marked_markup.substr(i + 1, gt - i - 1));
    const bool closing = !body.empty() && body.front() == '/';
    std::string_view name = body;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    for (std::size_t k = 0; k < name.size();) {
      const std::size_t at = k;
      const char32_t cp = utf8::decode(name, k);
      if (cp == '/' || is_white_space(cp)) {
        name = name.substr(0, at);
        break;
      }
    }
    const bool breaks_line =
        closing ? (name == "p" || name == "div" || name == "br" || name == "li" || name == "tr") : name == "br";
    if (breaks_line) text.push_back('\n');
    i = gt + 1;
  }

  // 2. Entities, in this order, each over the whole text ("&amp;lt;" ends as "<").
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntities{{
      {"&nbsp;", " "},
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
  }};
  for (const auto& [entity, replacement] : kEntities) replace_all(text, entity, replacement);

  // 3. Tidy the lines: trim each, no blank lines at either end, blank runs become one.
  std::vector<std::string_view> lines;
  {
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    }
  }
  std::vector<std::string_view> kept;
  for (std::string_view line : lines) {
    line = trim(line);
    // A blank line is kept only after a non-blank one: runs of blanks become one.
    if (!line.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();

  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back('\n');
    out.append(kept[k]);
  }
  return out;
}

std::string markup_for_paste(std::string_view answer, const std::vector<ImagePlaceholder>& images) {
  std::string html(answer);
  replace_all(html, "&", "&amp;");
  replace_all(html, "<", "&lt;");
  replace_all(html, ">", "&gt;");
  replace_all(html, "\n", "<br>\n");
  // Placeholders hold none of the escaped characters, so they came through
  // as they were. Each image in list order replaces every occurrence of its
  // placeholder; for the list that mark_images makes (placeholder i numbered
  // i, no tag holding a placeholder) one pass over the text does the same
  // without a pass per image, which matters for pages with thousands of them.
  if (!canonical_placeholders(images)) {
    for (const auto& image : images) replace_all(html, image.placeholder, image.tag);
    return html;
  }
  std::string out;
  out.reserve(html.size() + images.size() * 16);
  std::size_t pos = 0;
  for (std::size_t at = html.find(kPlaceholderPrefix); at != std::string::npos;
       at = html.find(kPlaceholderPrefix, pos)) {
    out.append(html, pos, at - pos);
    std::size_t digits_end = at + kPlaceholderPrefix.size();
    while (digits_end < html.size() && html[digits_end] >= '0' && html[digits_end] <= '9') ++digits_end;
    const std::size_t number_at = at + kPlaceholderPrefix.size();
    const std::string_view digits(html.data() + number_at, digits_end - number_at);
    const std::size_t n = parse_image_number(digits);
    if (n < images.size() && html.compare(digits_end, kPlaceholderSuffix.size(), kPlaceholderSuffix) == 0) {
      out.append(images[n].tag);
      pos = digits_end + kPlaceholderSuffix.size();
    } else {
      out.append(kPlaceholderPrefix);
      pos = number_at;
    }
  }
  out.append(html, pos);
  return out;
}

}  // namespace twk::actions
