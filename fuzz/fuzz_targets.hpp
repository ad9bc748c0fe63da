#pragma once
// The bodies of the fuzz targets, shared by the libFuzzer programs (fuzz_main.cpp) and by the
// regression test that replays every input that ever failed (tests/faults).
//
// A body feeds one input to a reader the way a hostile or damaged file would reach it. The
// library's own errors (plantlib::Error and its kinds) are the expected answer to bad input and
// are swallowed; anything else escapes: a crash, a sanitizer report, an exception of another kind
// (the library promises to raise only its own), or a broken invariant reported through fail().
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plantlib_fuzz {

using Body = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    std::string_view name;
    Body body;
};

// The web server's request handling (serve_target.cpp, which needs plantctl's web view and the
// stand-in libsh).
void serve_requests(const std::uint8_t* data, std::size_t size);

// Every target, in the order of fuzz/targets.cmake.
const std::vector<Target>& targets();
// The target of that name, or nullptr.
const Target* find_target(std::string_view name);

// Called when a body finds an invariant broken (a document that does not read back as it was
// written, a number text that does not read back as its number). The default prints the message
// and aborts, which the fuzzer records as a crash; a test may install a handler that throws.
using FailureHandler = std::function<void(const std::string& message)>;
void set_failure_handler(FailureHandler handler);
[[noreturn]] void fail(const std::string& message);

// Once per process before the first input: quietens the logger, makes the scratch directory.
void init();

}  // namespace plantlib_fuzz
