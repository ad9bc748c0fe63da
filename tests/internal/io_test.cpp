// The line splitter under the INI and JSON-lines readers: the same lines, found at the same places,
// however the bytes arrive.
#include "io/file.hpp"
#include "io/line_reader.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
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

// The lines, and where each begins among the bytes given.
struct Lines {
    std::vector<std::string> text;
    std::vector<std::uint64_t> at;
    void add(const LineReader& lines, std::string_view l) {
        text.emplace_back(l);
        at.push_back(lines.offset_of(l.data()));
    }
};

Lines whole(const std::string& bytes) {
    Lines out;
    LineReader lines{std::string_view(bytes)};
    for (std::string_view l; lines.take(l);) out.add(lines, l);
    return out;
}

// Pushed in two pieces cut at `cut`, into a small buffer so that it must grow and move.
Lines pushed(const std::string& bytes, std::size_t cut) {
    Lines out;
    LineReader lines(4);
    std::string_view l;
    lines.append(std::string_view(bytes).substr(0, cut));
    while (lines.take(l)) out.add(lines, l);
    lines.append(std::string_view(bytes).substr(cut));
    while (lines.take(l)) out.add(lines, l);
    lines.finish();
    while (lines.take(l)) out.add(lines, l);
    return out;
}

// Pulled from a source that hands out at most `chunk` bytes a read.
Lines pulled(const std::string& bytes, std::size_t chunk) {
    Lines out;
    LineReader lines(8);
    std::size_t at = 0;
    const auto read = [&](char* buf, std::size_t n) {
        const std::size_t k = std::min({n, chunk, bytes.size() - at});
        std::copy_n(bytes.data() + at, k, buf);
        at += k;
        return k;
    };
    for (std::string_view l; lines.next(l, read);) out.add(lines, l);
    EXPECT_FALSE([&] {
        std::string_view l;
        return lines.next(l, read);
    }()) << "lines after the end";
    return out;
}

TEST(LineReader, SameLinesWhicheverWayTheBytesCome) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Lines held = whole(c.bytes);
        EXPECT_EQ(held.text, c.lines);
        for (std::size_t i = 0; i < held.at.size(); ++i)
            EXPECT_EQ(c.bytes.substr(held.at[i], held.text[i].size()), held.text[i]) << "line " << i;
        // A buffer that moves its bytes still tells where each line began.
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const Lines got = pushed(c.bytes, cut);
            EXPECT_EQ(got.text, c.lines);
            EXPECT_EQ(got.at, held.at);
        }
        for (std::size_t chunk : {1, 2, 3, 7, 64}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            const Lines got = pulled(c.bytes, chunk);
            EXPECT_EQ(got.text, c.lines);
            EXPECT_EQ(got.at, held.at);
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

// Reads at an offset of their own, from several threads at once, each get the bytes there, and
// reads that reach past the end what there is, after the file was read from its position.
TEST(File, ReadsAtOffsets) {
    testing_support::TempDir dir;
    std::string bytes;
    for (int i = 0; bytes.size() < 300000; ++i) bytes += std::to_string(i) + (i % 7 ? "," : "\r\n");
    const std::string fn = dir.write("f.bin", bytes);
    plantlib::io::File f = plantlib::io::File::open(fn, plantlib::io::Open::read);
    ASSERT_TRUE(f);
    char first[3];
    ASSERT_EQ(f.read_some(first, 3), 3u);
    EXPECT_EQ(std::string_view(first, 3), std::string_view(bytes).substr(0, 3));

    std::vector<std::thread> readers;
    std::vector<std::string> wrong(4);
    for (std::size_t t = 0; t < wrong.size(); ++t)
        readers.emplace_back([&, t] {
            std::string buf(70000, '\0');
            for (std::size_t at = t * 1000; at < bytes.size(); at += 33333) {
                const std::size_t got = f.read_at(buf.data(), buf.size(), at);
                if (std::string_view(buf).substr(0, got) != std::string_view(bytes).substr(at, buf.size()))
                    wrong[t] += " " + std::to_string(at);
            }
        });
    for (auto& r : readers) r.join();
    for (const std::string& w : wrong) EXPECT_EQ(w, "");
    char none[4];
    EXPECT_EQ(f.read_at(none, 4, bytes.size()), 0u);
    EXPECT_EQ(f.read_at(none, 4, bytes.size() + 100), 0u);
}

}  // namespace
