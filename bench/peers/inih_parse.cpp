// The parse-only floor for INI files: inih reads a file and hands every option to a handler that
// only counts it. Prints the number of options.
//
//   inih_parse FILE
#include <ini.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inih_parse FILE\n");
        return 2;
    }
    unsigned long long options = 0;
    int rc = ini_parse(
        argv[1],
        [](void* user, const char*, const char*, const char*) {
            ++*static_cast<unsigned long long*>(user);
            return 1;
        },
        &options);
    if (rc < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%llu options (first error on line %d)\n", options, rc);
    return 0;
}
