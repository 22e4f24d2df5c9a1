// Feeds any bytes through the captured-markup steps in the order a rich
// capture uses them, and through the instruction and error-text tests.
// Checks that well-formed input stays well-formed (no cut inside a
// character) and that every listed image tag really stood in the markup.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "actions/errors.h"
#include "actions/intent.h"
#include "actions/markup.h"
#include "base/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace twk::actions;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool well_formed = twk::utf8::valid(input);

  std::string markup = extract_html_fragment(input);
  check(input.find(markup) != std::string::npos);
  for (const char* tag : {"script", "style", "head"}) {
    markup = strip_html_element(markup, tag);
    if (well_formed) check(twk::utf8::valid(markup));
  }
  const CapturedMarkup captured = mark_images(markup);
  for (std::size_t i = 0; i < captured.images.size(); ++i) {
    const auto& image = captured.images[i];
    check(image.placeholder == image_placeholder(i));
    check(image.tag.size() >= 5 && image.tag.front() == '<' && image.tag.back() == '>');
    check(markup.find(image.tag) != std::string::npos);
  }
  const std::string text = markup_to_text(captured.marked_markup);
  const std::string html = markup_for_paste(text, captured.images);
  if (well_formed) {
    check(twk::utf8::valid(captured.marked_markup));
    check(twk::utf8::valid(text));
    check(twk::utf8::valid(html));
  }

  (void)refers_to_existing_text(input);
  (void)mentions_whole_text(input);
  (void)user_error_message(classify_service_error(input));
  return 0;
}
