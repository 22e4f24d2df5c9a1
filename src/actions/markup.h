// Captured markup: when a natural-language instruction rewrites a selection
// that holds images, the selection is read as clipboard "HTML Format" so the
// images survive. These are the pure text operations on that markup, applied
// in this order to a capture: extract_html_fragment; strip_html_element with
// "script", "style", "head"; mark_images; markup_to_text. The AI answer goes
// back through markup_for_paste.
//
// Texts are UTF-8. Tag names match in any letter case (full Unicode
// lower-casing); every cut falls on a character boundary of the markup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace twk::actions {

// "⟦TARNWICK_IMG_{n}⟧" (U+27E6 ... U+27E7), images numbered from 0.
std::string image_placeholder(std::size_t number);

struct ImagePlaceholder {
  std::string placeholder;
  // The image tag exactly as it stood, from its "<" through the first ">" after it.
  std::string tag;

  bool operator==(const ImagePlaceholder&) const = default;
};

struct CapturedMarkup {
  // The fragment after stripping, with every image tag replaced by its placeholder.
  std::string marked_markup;
  std::vector<ImagePlaceholder> images;  // in order of appearance

  bool operator==(const CapturedMarkup&) const = default;
};

// The text between "<!--StartFragment-->" and "<!--EndFragment-->" (first of
// each, case-sensitive), or the whole text when either is missing or the end
// marker begins before the start marker ends.
std::string extract_html_fragment(std::string_view html_format);

// Removes every element named `tag` (given in lower case), from its opening
// tag through the first ">" of the next closing tag; an element without a
// closing tag takes the rest of the markup with it. Elements do not nest:
// the first closing tag ends the element. "<header" is not "<head".
std::string strip_html_element(std::string_view markup, std::string_view tag);

// Replaces each image tag ("<img" followed by white space, "/" or ">") with
// its placeholder and lists the tags. A tag without its ">" stays as text.
CapturedMarkup mark_images(std::string_view markup);

// The plain text the AI request sees: tags dropped (closing p, div, br, li,
// tr and opening br become line breaks), a few entities decoded, lines
// trimmed, blank runs folded to one, blank lines at both ends dropped.
std::string markup_to_text(std::string_view marked_markup);

// HTML for pasting the answer: "&", "<", ">" escaped, line feeds as "<br>\n",
// and each placeholder the answer kept replaced by its image tag.
std::string markup_for_paste(std::string_view answer, const std::vector<ImagePlaceholder>& images);

}  // namespace twk::actions
