// One libFuzzer program per target: PLANTLIB_FUZZ_TARGET names the body (fuzz_targets.cpp).
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.hpp"

#define PLANTLIB_FUZZ_STR2(x) #x
#define PLANTLIB_FUZZ_STR(x) PLANTLIB_FUZZ_STR2(x)

namespace {
plantlib_fuzz::Body body = nullptr;
}

// Every report stops the run; the suppressions only cover a third-party header.
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" PLANTLIB_FUZZ_UBSAN_SUPP;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto* t = plantlib_fuzz::find_target(PLANTLIB_FUZZ_STR(PLANTLIB_FUZZ_TARGET));
    if (!t) {
        std::fprintf(stderr, "no fuzz target %s\n", PLANTLIB_FUZZ_STR(PLANTLIB_FUZZ_TARGET));
        std::abort();
    }
    body = t->body;
    plantlib_fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    body(data, size);
    return 0;
}
