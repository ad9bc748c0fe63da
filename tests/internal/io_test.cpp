// The line splitter under the INI and JSON-lines readers: the same lines however the bytes arrive.
#include "io/line_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using plantlib::io::LineReader;

namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"empty", "", {}},
        {"no line end at the end", "a\nb", {"a", "b"}},
        {"a final line end adds no line", "a\n", {"a"}},
        {"LF, CR LF and lone CR", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"CR CR LF is two line ends", "a\r\r\nb", {"a", "", "b"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"blank lines", "\n\r\n\r", {"", "", ""}},
        {"only CRs, many", std::string(300, '\r') + "x",
         [] {
             std::vector<std::string> v(300);
             v.push_back("x");
             return v;
         }()},
        {"a line longer than the buffer",
         std::string(40, 'x') + "\r\n" + std::string(17, 'y'),
         {std::string(40, 'x'), std::string(17, 'y')}},
    };
    return all;
}

std::vector<std::string> whole(const std::string& bytes) {
    std::vector<std::string> out;
    LineReader lines{std::string_view(bytes)};
    for (std::string_view l; lines.take(l);) out.emplace_back(l);
    return out;
}

// Pushed in two pieces cut at `cut`, into a small buffer so that it must grow and move.
std::vector<std::string> pushed(const std::string& bytes, std::size_t cut) {
    std::vector<std::string> out;
    LineReader lines(4);
    std::string_view l;
    lines.append(std::string_view(bytes).substr(0, cut));
    while (lines.take(l)) out.emplace_back(l);
    lines.append(std::string_view(bytes).substr(cut));
    while (lines.take(l)) out.emplace_back(l);
    lines.finish();
    while (lines.take(l)) out.emplace_back(l);
    return out;
}

// Pulled from a source that hands out at most `chunk` bytes a read.
std::vector<std::string> pulled(const std::string& bytes, std::size_t chunk) {
    std::vector<std::string> out;
    LineReader lines(8);
    std::size_t at = 0;
    const auto read = [&](char* buf, std::size_t n) {
        const std::size_t k = std::min({n, chunk, bytes.size() - at});
        std::copy_n(bytes.data() + at, k, buf);
        at += k;
        return k;
    };
    for (std::string_view l; lines.next(l, read);) out.emplace_back(l);
    EXPECT_FALSE([&] {
        std::string_view l;
        return lines.next(l, read);
    }()) << "lines after the end";
    return out;
}

TEST(LineReader, SameLinesWhicheverWayTheBytesCome) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whole(c.bytes), c.lines);
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(pushed(c.bytes, cut), c.lines);
        }
        for (std::size_t chunk : {1, 2, 3, 7, 64}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            EXPECT_EQ(pulled(c.bytes, chunk), c.lines);
        }
    }
}

// A CR that ends what has arrived ends its line at once; the LF that may follow is its own.
TEST(LineReader, CrAtTheEndOfAPieceGivesItsLineAtOnce) {
    LineReader lines(16);
    std::string_view l;
    lines.append("a\r");
    ASSERT_TRUE(lines.take(l));
    EXPECT_EQ(l, "a");
    EXPECT_FALSE(lines.take(l));
    lines.append("\nb");
    EXPECT_FALSE(lines.take(l));
    lines.finish();
    ASSERT_TRUE(lines.take(l));
    EXPECT_EQ(l, "b");
    EXPECT_FALSE(lines.take(l));
}

}  // namespace
