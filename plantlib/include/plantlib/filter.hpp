#pragma once
// The variable filter of the viewer and of plantctl shm: the text typed above the table decides
// which variables are listed, by name or by symbolic text, and both front ends decide it here so
// that the same text lists the same variables.
#include <string>
#include <string_view>
#include <vector>

namespace plantlib {

// UTF-8 text in lower case, code point by code point, with the mapping Python's str.lower gives
// each single code point (Unicode 14): "İ" becomes "i" and a combining dot, every other letter one
// letter. No mapping depends on its neighbours (a final "Σ" becomes "σ", not "ς"), which is what
// Qt's QString::toLower does. EncodingError naming the byte offset for malformed UTF-8.
std::string unicode_lower(std::string_view utf8);

// The pieces of a filter text: lower case, Unicode white space stripped from both ends; cut at
// every "|" when there is one (commas are then ordinary characters), else at every ","; pieces are
// not trimmed (" scale" keeps its blank); empty pieces dropped, a repeated piece kept once, in
// order of first occurrence. An empty or blank text gives no pieces.
std::vector<std::string> filter_pieces(std::string_view text);

// A filter text, cut once, asked about many variables.
class VariableFilter {
public:
    explicit VariableFilter(std::string_view text = {}) : pieces_(filter_pieces(text)) {}

    // True when there are no pieces, or some piece occurs in the lower-case name, or the variable
    // has a symbolic text (symbolic not null) and some piece occurs in its lower case.
    bool matches(std::string_view name, const std::string* symbolic = nullptr) const;
    // The same for texts already turned into lower case with unicode_lower (a caller asking about
    // the same variables again and again makes their lower case once).
    bool matches_lower(std::string_view name_lower, const std::string* symbolic_lower = nullptr) const;

    const std::vector<std::string>& pieces() const noexcept { return pieces_; }
    bool passes_all() const noexcept { return pieces_.empty(); }

private:
    std::vector<std::string> pieces_;
};

}  // namespace plantlib
