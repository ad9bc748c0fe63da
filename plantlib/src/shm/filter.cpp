// The variable filter and the letter case it compares in.
#include "plantlib/filter.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "plantlib/cp1250.hpp"
#include "text/utf8.hpp"

namespace plantlib {

namespace {

struct LowerPair {
    char32_t from, to;
};
// A character whose lower case is a sequence: only the first n entries of to are used.
struct LowerMulti {
    char32_t from;
    char32_t to[3];
    std::size_t n;
};

#include "text/lower_table.inc"

// The binary search needs lower_pairs sorted by from. A character found in neither table is its
// own lower case and goes out unchanged.
void append_lower(std::string& out, char32_t c) {
    const auto pair = std::lower_bound(std::begin(lower_pairs), std::end(lower_pairs), c,
                                       [](const LowerPair& p, char32_t v) { return p.from < v; });
    if (pair != std::end(lower_pairs) && pair->from == c) {
        text::append_utf8(out, pair->to);
        return;
    }
    for (const LowerMulti& m : lower_multis)
        if (m.from == c) {
            for (std::size_t i = 0; i < m.n; ++i) text::append_utf8(out, m.to[i]);
            return;
        }
    text::append_utf8(out, c);
}

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

}  // namespace

std::string unicode_lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* const begin = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = begin + utf8.size();
    for (const unsigned char* p = begin; p < end;) {
        if (*p < 0x80) {
            // Every ASCII character is its own lower case but the 26 capitals.
            out += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
            ++p;
            continue;
        }
        // The call itself has to move p past the character, since nothing else on this path does.
        const long c = text::decode_utf8(p, end);
        if (c < 0) {
            // validate_utf8 names the offending byte and its offset in the library's usual words.
            validate_utf8(utf8);
            throw EncodingError("malformed UTF-8 at byte " + std::to_string(p - begin));
        }
        append_lower(out, static_cast<char32_t>(c));
    }
    return out;
}

// A '|' anywhere makes it the only separator, so "a,b|c" gives "a,b" and "c". Only the whole text
// is trimmed, not each piece.
std::vector<std::string> filter_pieces(std::string_view text) {
    const std::string lower = unicode_lower(text);
    // Valid UTF-8 now: unicode_lower refuses anything else.
    const std::string_view s = text::trim(lower);
    std::vector<std::string> pieces;
    if (s.empty()) return pieces;
    const char sep = s.find('|') != std::string_view::npos ? '|' : ',';
    for (std::size_t start = 0;;) {
        const std::size_t cut = s.find(sep, start);
        const std::string_view piece =
            s.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
        // Empty and repeated pieces are dropped: "a,,A" gives just "a", since the text was lowered
        // first. An empty piece would be found in every name and make the filter match everything.
        if (!piece.empty() && std::find(pieces.begin(), pieces.end(), piece) == pieces.end())
            pieces.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        // When the text ends in a separator, start equals s.size() here; substr allows that and
        // yields an empty piece, which is dropped.
        start = cut + 1;
    }
    return pieces;
}

// Without pieces every name matches, and it is not even decoded; otherwise a name that is
// malformed UTF-8 makes unicode_lower throw.
bool VariableFilter::matches(std::string_view name, const std::string* symbolic) const {
    if (pieces_.empty()) return true;
    if (!symbolic) return matches_lower(unicode_lower(name));
    const std::string symbolic_lower = unicode_lower(*symbolic);
    return matches_lower(unicode_lower(name), &symbolic_lower);
}

// Both names must already have gone through unicode_lower, because the search compares bytes. The
// pieces are alternatives: one of them found anywhere in either name is enough.
bool VariableFilter::matches_lower(std::string_view name_lower, const std::string* symbolic_lower) const {
    if (pieces_.empty()) return true;
    for (const std::string& piece : pieces_)
        if (contains(name_lower, piece) || (symbolic_lower && contains(*symbolic_lower, piece))) return true;
    return false;
}

}  // namespace plantlib
