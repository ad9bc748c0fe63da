// The parse-only floor for JSON lines: simdjson's DOM parser reads every line of a file (or of
// standard input) one by one and nothing is built or written. Prints the number of lines read,
// so the parse cannot be left out.
//
//   simdjson_lines FILE
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    std::FILE* in = argc > 1 ? std::fopen(argv[1], "rb") : stdin;
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    simdjson::dom::parser parser;
    constexpr std::size_t block = 1 << 20;
    // Room for a whole block, the part line carried over and the padding simdjson reads past an end.
    std::vector<char> buf(2 * block + simdjson::SIMDJSON_PADDING);
    std::size_t have = 0;
    unsigned long long lines = 0, bad = 0;
    for (;;) {
        if (buf.size() - have < block + simdjson::SIMDJSON_PADDING) buf.resize(2 * buf.size());
        std::size_t got = std::fread(buf.data() + have, 1, block, in);
        have += got;
        std::size_t start = 0;
        for (;;) {
            const void* nl = std::memchr(buf.data() + start, '\n', have - start);
            if (nl == nullptr) break;
            std::size_t end = static_cast<const char*>(nl) - buf.data();
            if (end > start) {
                auto doc = parser.parse(buf.data() + start, end - start, false);
                if (doc.error()) ++bad;
                ++lines;
            }
            start = end + 1;
        }
        if (got == 0) {
            if (have > start) {
                auto doc = parser.parse(buf.data() + start, have - start, false);
                if (doc.error()) ++bad;
                ++lines;
            }
            break;
        }
        std::memmove(buf.data(), buf.data() + start, have - start);
        have -= start;
    }
    std::printf("%llu lines, %llu bad\n", lines, bad);
    return bad == 0 ? 0 : 1;
}
