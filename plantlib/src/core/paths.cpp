/*
 * Finds files and directories by exact path or by wildcard pattern. A pattern is expanded one path
 * component at a time: a list of partial paths starts with the root part, and each component
 * either extends an entry or drops it. Literal components are only probed for presence, while
 * components with wildcards list the directory and compare names code point by code point. The try
 * functions walk their candidates in the given order and stop at the first that succeeds. File
 * system errors go into an error code and count as no match.
 */
#include "plantlib/paths.hpp"

#include <filesystem>
#include <system_error>

#include "io/file.hpp"

namespace plantlib {

namespace fs = std::filesystem;

namespace {

using io::native_path;

#ifdef _WIN32
constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }
// Folding covers only the ASCII letters and is applied to pattern and name alike in code_points,
// so other letters stay case-sensitive even where this is true.
constexpr bool fold_case = true;
#else
constexpr bool is_separator(char c) { return c == '/'; }
constexpr bool fold_case = false;
#endif

bool regular_file(std::string_view p) {
    // With an error code, status reports a missing or failing path through its result instead of
    // throwing. It follows links, so a link to a regular file passes.
    std::error_code ec;
    return fs::is_regular_file(fs::status(native_path(p), ec));
}

bool directory(std::string_view p) {
    std::error_code ec;
    return fs::is_directory(fs::status(native_path(p), ec));
}

// Present at all, a dangling link included (a name in the directory is a match).
bool present(std::string_view p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(native_path(p), ec));
}

template <class Seq>
std::optional<std::string> first_that(const Seq& paths, bool (*test)(std::string_view)) {
    // Order is priority: later candidates are not even tested once one passes.
    for (const auto& p : paths)
        if (test(p)) return std::string(p);
    return std::nullopt;
}

// ---- wildcard matching over code points ---------------------------------------------------------

std::u32string code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length, so that "?" consumes a whole character: C3 A9
        // has n = 2 and becomes (3 << 6) | 0x29 = 0xE9. A stray continuation byte stands for
        // itself.
        std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text is taken byte by byte, which keeps the loop
        // below inside s.
        if (i + n > s.size()) n = 1;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (fold_case && c >= 'A' && c <= 'Z') c += 'a' - 'A';
        out.push_back(c);
        i += n;
    }
    return out;
}

bool has_magic(std::string_view component) { return component.find_first_of("*?[") != std::string_view::npos; }

// Matches c against the bracket set starting at pat[i] == '['. Returns false with end == i when
// the "[" has no closing "]" (it is then an ordinary character).
bool bracket_matches(const std::u32string& pat, std::size_t i, char32_t c, std::size_t& end) {
    std::size_t j = i + 1;
    if (j < pat.size() && pat[j] == U'!') ++j;
    // A "]" directly after "[" or "[!" is a member, not the end: "[]a]" is the set of "]" and "a".
    if (j < pat.size() && pat[j] == U']') ++j;
    while (j < pat.size() && pat[j] != U']') ++j;
    if (j >= pat.size()) {
        end = i;
        return false;
    }
    end = j + 1;
    std::size_t k = i + 1;
    const bool negate = pat[k] == U'!';
    if (negate) ++k;
    bool hit = false;
    while (k < j) {
        // A "-" makes a range only with a member on both sides before the closing bracket. In
        // "[a-]" k + 2 equals j, so "a" and "-" are two single members.
        if (k + 2 < j && pat[k + 1] == U'-') {
            if (pat[k] <= c && c <= pat[k + 2]) hit = true;
            k += 3;
        } else {
            if (pat[k] == c) hit = true;
            ++k;
        }
    }
    return hit != negate;
}

// Linear scan with one fallback point, the latest "*". For "*ab" against "aab" the first "a"
// matches, "b" fails on the second "a", the star then takes one character and "ab" matches the
// rest.
bool wildcard_match(const std::u32string& pat, const std::u32string& name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::u32string::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pat.size()) {
            const char32_t pc = pat[p];
            if (pc == U'*') {
                star = ++p;
                star_n = n;
                continue;
            }
            if (pc == U'?') {
                ++p, ++n;
                continue;
            }
            if (pc == U'[') {
                std::size_t end;
                const bool hit = bracket_matches(pat, p, name[n], end);
                // An end that moved means a closed set. If it did not hit, control falls through
                // to the star fallback, as for any other mismatch.
                if (end != p) {
                    if (hit) {
                        p = end, ++n;
                        continue;
                    }
                } else if (name[n] == U'[') {
                    ++p, ++n;
                    continue;
                }
            } else if (pc == name[n]) {
                ++p, ++n;
                continue;
            }
        }
        // Retry from just after the latest star, letting it cover one more character. Earlier
        // stars need no second try, since the latest one can absorb whatever they could have.
        if (star == std::u32string::npos) return false;
        p = star;
        n = ++star_n;
    }
    while (p < pat.size() && pat[p] == U'*') ++p;
    return p == pat.size();
}

// `sep` is the separator the pattern itself has there, so that a result keeps the pattern's
// directory part as written ("C:\\data\\x*" gives "C:\\data\\x1", not "C:\\data/x1").
std::string join(const std::string& base, std::string_view name, char sep = '/') {
    // An empty base belongs to a relative pattern, whose results carry no leading "./".
    if (base.empty()) return std::string(name);
    if (is_separator(base.back())) return base + std::string(name);
    return base + sep + std::string(name);
}

}  // namespace

std::vector<std::string> glob_paths(std::string_view pattern) {
    // The part that is not searched: a root "/" (on Windows also a drive "C:" or "C:/").
    std::string prefix;
    std::size_t i = 0;
#ifdef _WIN32
    if (pattern.size() >= 2 && pattern[1] == ':') {
        prefix.assign(pattern.substr(0, 2));
        i = 2;
    }
#endif
    while (i < pattern.size() && is_separator(pattern[i])) prefix += pattern[i++];

    // A relative pattern starts from one empty base, not from an empty list, which would end the
    // loop at once.
    std::vector<std::string> found{prefix};
    while (i < pattern.size() && !found.empty()) {
        std::size_t j = i;
        while (j < pattern.size() && !is_separator(pattern[j])) ++j;
        const std::string_view component = pattern.substr(i, j - i);
        // Taken before i moves on, because it is the separator in front of this component.
        const char sep = i > 0 && is_separator(pattern[i - 1]) ? pattern[i - 1] : '/';
        i = j;
        while (i < pattern.size() && is_separator(pattern[i])) ++i;
        if (component.empty()) continue;

        std::vector<std::string> next;
        if (!has_magic(component)) {
            for (const auto& base : found) {
                std::string p = join(base, component, sep);
                if (present(p)) next.push_back(std::move(p));
            }
        } else {
            const std::u32string pat = code_points(component);
            // Names with a leading dot match only when the component spells the dot out. "*" and
            // "[.]x" both leave them out.
            const bool hidden_ok = component[0] == '.';
            for (const auto& base : found) {
                std::error_code ec;
                const std::string_view listed = base.empty() ? std::string_view(".") : std::string_view(base);
                fs::directory_iterator it(native_path(listed), ec);
                // A base that cannot be opened as a directory adds nothing, and an error midway
                // ends that listing but keeps the names already found.
                for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
                    const std::string name = io::utf8_path(it->path().filename());
                    if (name.empty() || (name[0] == '.' && !hidden_ok)) continue;
                    if (wildcard_match(pat, code_points(name))) next.push_back(join(base, name, sep));
                }
            }
        }
        found.swap(next);
    }
    // A pattern that is nothing but a root names no file to match.
    if (found.size() == 1 && found[0] == prefix) return {};
    return found;
}

std::optional<std::string> try_file(std::span<const std::string_view> paths) { return first_that(paths, regular_file); }
std::optional<std::string> try_file(std::span<const std::string> paths) { return first_that(paths, regular_file); }
std::optional<std::string> try_file(std::initializer_list<std::string_view> paths) {
    return first_that(paths, regular_file);
}

std::optional<std::string> try_dir(std::span<const std::string_view> paths) { return first_that(paths, directory); }
std::optional<std::string> try_dir(std::span<const std::string> paths) { return first_that(paths, directory); }
std::optional<std::string> try_dir(std::initializer_list<std::string_view> paths) {
    return first_that(paths, directory);
}

namespace {
template <class Seq>
std::optional<std::vector<std::string>> first_glob(const Seq& patterns) {
    // Matches of different patterns are not merged: the first pattern with a result supplies the
    // whole list.
    for (const auto& p : patterns) {
        auto m = glob_paths(p);
        if (!m.empty()) return m;
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::vector<std::string>> try_file_glob(std::span<const std::string_view> patterns) {
    return first_glob(patterns);
}
std::optional<std::vector<std::string>> try_file_glob(std::span<const std::string> patterns) {
    return first_glob(patterns);
}
std::optional<std::vector<std::string>> try_file_glob(std::initializer_list<std::string_view> patterns) {
    return first_glob(patterns);
}

}  // namespace plantlib
