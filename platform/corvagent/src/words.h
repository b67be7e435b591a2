// A configuration line split into words: blanks separate them, '#' at the
// start of a word begins a comment, and double quotes hold a value with
// blanks or '#' (inside them \" is a quote and \\ a backslash).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cva {

struct Word {
    std::string text;
    bool quoted = false;
    size_t begin = 0, end = 0; // where it stands in the line, quotes included
};

// Zeroes every byte a string may hold (its whole buffer, also what a move
// out of it left behind) and empties it.
void WipeString(std::string &s);

// Words of a line that may hold secrets: wiped when it goes.
struct Words {
    std::vector<Word> list;
    Words() = default;
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;
    ~Words();
    size_t size() const { return list.size(); }
    const std::string &operator[](size_t i) const { return list[i].text; }
};

// Splits line into words; false with error (never quoting the line: it may
// hold a secret) when a quote is not closed, a quoted value runs into the
// next word, or a '#' is glued to a value (which would be cut short).
bool SplitWords(std::string_view line, Words &words, std::string &error);

// text as one word of the configuration: quoted when it needs to be.
std::string QuoteWord(const std::string &text);

} // namespace cva
