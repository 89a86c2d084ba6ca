// Text as a listener compares it: each character decomposed by compatibility (NFKD), its
// non-spacing marks dropped and its case folded, so that "Sigur Rós", "SIGUR ROS" and
// "sigur ros" are the same text, and "Édith Piaf" sorts among the Es. The store's searches and
// orders are built on it. It works on UTF-8 as SQLite hands it over, one code point at a time
// (ASCII without a table look-up, other characters through a table built once per block of 256
// code points), and never allocates while it compares.
#pragma once

#include <QString>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text_folding {

// Appends the folded form of the UTF-8 `text` to `out`, as UTF-8. Bytes that are not valid
// UTF-8 are kept as they are.
void append_folded(std::string_view text, std::string& out);
std::string folded(std::string_view text);
QString folded(const QString& text);

// Library order: the folded texts compared code point by code point; texts that fold the same
// but differ ("Abba", "ABBA") are ordered by their bytes, so that they stay apart and in a fixed
// order. Negative, zero or positive as `a` comes before, equals or comes after `b`.
int compare(std::string_view a, std::string_view b);

// True for text that is empty or only white space (a name nobody would recognise).
bool is_blank(std::string_view text);

// The words of a search, each folded. A track matches when every word is found, as a part of
// any word, in at least one of its searched texts.
class SearchWords {
public:
    // The most searched texts one track may have.
    static constexpr std::size_t MAX_FIELDS = 8;

    explicit SearchWords(const QString& text);

    bool empty() const { return _words.empty(); }
    // `fields` (at most MAX_FIELDS) are the searched texts of one track, as UTF-8; an absent one
    // matches nothing.
    // Each field is folded at most once, and only when a word needs it.
    bool matches(std::span<const std::optional<std::string_view>> fields);

private:
    std::vector<std::string> _words;
    // Folded fields of the track being matched, kept to reuse their memory.
    std::vector<std::string> _folded;
};

} // namespace text_folding
