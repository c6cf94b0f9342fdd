#pragma once
// What is done to a text before it is spoken: the viewer's message is cut to the length limit,
// and the rendered text loses hidden notes, links and the streamer's blocked words.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qb::engine {

// At most `n` characters, cut back to the last space when the cut falls inside a word, trailing
// white space removed; a text that fits is returned unchanged.
std::string truncate_text(std::string_view text, std::size_t n);

// Removes "[[…]]" notes, link words and blocked words or phrases (matched without case,
// separators or look-alike spellings), collapses white space and shortens runs of one character
// to three. May answer the empty text.
std::string sanitize_speech_text(std::string_view text, const std::vector<std::string>& blocked_words);

}  // namespace qb::engine
