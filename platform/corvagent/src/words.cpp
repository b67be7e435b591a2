/*
 * Splits a configuration line into words and quotes a text so that it can be split back unchanged,
 * while leaving no stray copies of secrets in memory. SplitWords collects each word in a scratch
 * string, copies it into the list and wipes the scratch; Words wipes the list's strings when
 * destroyed. Buffers are reserved up front because a reallocation would free memory still holding
 * text.
 */
#include "words.h"

namespace cva {

void WipeString(std::string &s) {
    // Growing to the capacity does not reallocate, and brings the bytes past the old end within
    // reach of the loop.
    s.resize(s.capacity());
    // Volatile keeps the compiler from dropping writes to a string about to be emptied.
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

Words::~Words() {
    for (auto &w : list) WipeString(w.text);
}

namespace {
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
} // namespace

bool SplitWords(std::string_view line, Words &words, std::string &error) {
    size_t i = 0;
    // Room made once: growing would free buffers with parts of a secret.
    words.list.reserve(line.size() / 2 + 1);
    while (true) {
        while (i < line.size() && Blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') return true;
        Word w;
        w.text.reserve(line.size());
        w.begin = i;
        if (line[i] == '"') {
            w.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // Other backslashes stay as they are: "a\d" in quotes keeps both characters.
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
                w.text += c;
            }
            if (!closed) {
                WipeString(w.text);
                error = "a quoted value is not closed (a '\"' is missing)";
                return false;
            }
            if (i < line.size() && !Blank(line[i]) && line[i] != '#') {
                WipeString(w.text);
                error = "a quoted value must be followed by a blank";
                return false;
            }
        } else {
            while (i < line.size() && !Blank(line[i])) {
                if (line[i] == '#') {
                    // Once part of the value: refused rather than cut short.
                    WipeString(w.text);
                    error = "a '#' inside a value: write the value in double quotes, or put a blank before "
                            "the comment";
                    return false;
                }
                w.text += line[i++];
            }
        }
        w.end = i;
        words.list.push_back(Word{});
        // Filled in place: a moved short string would leave a copy behind.
        Word &dst = words.list.back();
        dst.text.reserve(w.text.size());
        dst.text.assign(w.text);
        dst.quoted = w.quoted;
        dst.begin = w.begin;
        dst.end = w.end;
        WipeString(w.text);
    }
}

// A quote after the first character or a backslash needs no quoting by itself, as SplitWords takes
// both literally in a bare word. An empty text becomes "", or it would vanish as a word.
std::string QuoteWord(const std::string &text) {
    bool plain = !text.empty() && text[0] != '"';
    for (char c : text)
        if (Blank(c) || c == '#') plain = false;
    if (plain) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace cva
