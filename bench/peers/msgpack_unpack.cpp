// The parse-only floor for MessagePack: msgpack-cxx's streaming unpacker reads every object of a
// file (or of standard input) and nothing is built or written. Prints the number of objects read.
//
//   msgpack_unpack FILE
#include <msgpack.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    std::FILE* in = argc > 1 ? std::fopen(argv[1], "rb") : stdin;
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr std::size_t block = 1 << 20;
    msgpack::unpacker unpacker;
    unsigned long long objects = 0;
    for (;;) {
        unpacker.reserve_buffer(block);
        std::size_t got = std::fread(unpacker.buffer(), 1, block, in);
        if (got == 0) break;
        unpacker.buffer_consumed(got);
        msgpack::object_handle handle;
        while (unpacker.next(handle)) ++objects;
    }
    std::printf("%llu objects\n", objects);
    return 0;
}
