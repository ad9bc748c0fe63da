#pragma once
// What the INI reader, its look-ups and its writer share: white space, encoding names, quoting in
// messages, and the name index over sections and options.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/errors.hpp"
#include "text/utf8.hpp"

namespace plantlib::ini {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// ---- white space ----------------------------------------------------------------------------
// Every Unicode white-space character counts (the no-break space that Windows-1250 byte 0xA0
// gives included). The text is valid UTF-8 here, so a lead byte is never mistaken for a tail.

using text::trim;
using text::trim_left;
using text::trim_right;

// Built by appending: GCC 12 at -O3 warns of a false overlap (-Wrestrict) in "'" + std::string.
inline std::string in_quotes(std::string_view s) {
    std::string quoted;
    quoted.reserve(s.size() + 2);
    quoted.append(1, '\'').append(s).append(1, '\'');
    return quoted;
}

// ---- encodings ------------------------------------------------------------------------------

enum class Encoding { Cp1250, Utf8, Utf8Sig };

inline Encoding encoding_named(std::string_view name) {
    std::string n;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_') c = '-';
        n += c;
    }
    if (n == "cp1250" || n == "windows-1250") return Encoding::Cp1250;
    if (n == "utf-8" || n == "utf8") return Encoding::Utf8;
    if (n == "utf-8-sig") return Encoding::Utf8Sig;
    throw ValueError("unknown encoding: " + in_quotes(name));
}

inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// ---- name keys --------------------------------------------------------------------------------

inline constexpr auto option_key = [](const auto& o) -> std::string_view { return o.name; };
inline constexpr auto section_key = [](const auto& s) -> std::string_view { return s.name; };

// Option names held one after another in one string, name i ending at ends[i], as a list for the
// name index.
struct HeldNames {
    const std::string& bytes;
    const std::vector<std::size_t>& ends;
    std::size_t size() const noexcept { return ends.size(); }
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(bytes).substr(begin, ends[i] - begin);
    }
};
inline constexpr auto held_key = [](std::string_view name) { return name; };

}  // namespace plantlib::ini

namespace plantlib {

// ---- name index -------------------------------------------------------------------------------
// A table searched linearly up to linear_limit names, through open addressing beyond.

inline constexpr std::size_t name_index_linear_limit = 8;

template <class List, class Key>
std::size_t KelConfigParser::NameIndex::find(const List& list, std::string_view name, std::uint64_t hash,
                                             Key key) const {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (key(list[i]) == name) return i;
        return ini::npos;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t h = hash & mask;; h = (h + 1) & mask) {
        const std::uint32_t s = slots_[h];
        if (s == 0) return ini::npos;
        if (key(list[s - 1]) == name) return s - 1;
    }
}

template <class List, class Key>
void KelConfigParser::NameIndex::rebuild(const List& list, Key key) {
    std::size_t size = std::max<std::size_t>(32, slots_.size());
    while (size < list.size() * 2) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < list.size(); ++i) insert(hash_of(key(list[i])), static_cast<std::uint32_t>(i));
}

template <class List, class Key>
void KelConfigParser::NameIndex::added(const List& list, std::uint64_t hash, Key key) {
    if (slots_.empty()) {
        if (list.size() > name_index_linear_limit) rebuild(list, key);
        return;
    }
    if (list.size() * 2 > slots_.size()) {
        rebuild(list, key);
        return;
    }
    insert(hash, static_cast<std::uint32_t>(list.size() - 1));
}

}  // namespace plantlib
