// Instruction intent: word tests that tell an instruction that changes
// existing text ("make it shorter", "translate this") from one that asks for
// something new ("write a poem", "what is..."), by fixed vocabularies in
// English, Albanian, Spanish, Italian, Portuguese, French and German.
//
// Matching: the instruction is trimmed and fully lower-cased; words are the
// runs of non-white-space characters; a word matches a list entry only whole
// and byte for byte (punctuation stays part of the word: "this," is not
// "this"); phrases are plain substring tests. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace twk::actions {

// True when the instruction asks to change text that is already there.
bool refers_to_existing_text(std::string_view instruction);

// True only when the instruction names the whole text ("all of it", "the
// email", "everything").
bool mentions_whole_text(std::string_view instruction);

// The position of the first word that is a generation verb, or nothing.
// The words are expected lower case.
std::optional<std::size_t> asks_for_new_content(const std::vector<std::string_view>& words);

// One lower-case word.
bool is_question_word(std::string_view word);

// A number one to ten in one of the languages, or ASCII digits only (at
// least one; other digit scripts do not count).
bool is_number_word(std::string_view word);

}  // namespace twk::actions
