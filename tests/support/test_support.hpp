#pragma once
// Helpers shared by the test programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "plantlib/json_text.hpp"

// The result of a call that is expected to throw is dropped on purpose, a [[nodiscard]] one too.
#if defined(__GNUC__)
#define TEST_SUPPORT_DROP_RESULTS_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wunused-result\"")
#define TEST_SUPPORT_DROP_RESULTS_END _Pragma("GCC diagnostic pop")
#else
#define TEST_SUPPORT_DROP_RESULTS_BEGIN
#define TEST_SUPPORT_DROP_RESULTS_END
#endif

// Checks that `stmt` throws `type` (or a subclass) and that its message is exactly `message`.
#define EXPECT_THROW_MSG(stmt, type, message) \
    TEST_SUPPORT_EXPECT_THROW(stmt, type, message, ::testing_support::detail::message_is)

// As EXPECT_THROW_MSG, for a message that ends in words of the system or of another library, which
// differ by platform: checks that the message contains `needle`, which names both the file and
// what failed, so that a message about something else does not pass.
#define EXPECT_THROW_MSG_HAS(stmt, type, needle) \
    TEST_SUPPORT_EXPECT_THROW(stmt, type, needle, ::testing_support::detail::message_has)

#define TEST_SUPPORT_EXPECT_THROW(stmt, type, expected, check)                            \
    do {                                                                                  \
        try {                                                                             \
            TEST_SUPPORT_DROP_RESULTS_BEGIN                                               \
            stmt;                                                                         \
            TEST_SUPPORT_DROP_RESULTS_END                                                 \
            ADD_FAILURE() << "expected " #type " from: " #stmt;                           \
        } catch (const type& e__) {                                                       \
            EXPECT_PRED_FORMAT2(check, e__.what(), expected);                             \
        } catch (const std::exception& e__) {                                             \
            ADD_FAILURE() << "expected " #type ", got another exception: " << e__.what(); \
        }                                                                                 \
    } while (0)

namespace testing_support {

namespace detail {
inline testing::AssertionResult message_is(const char*, const char*, std::string_view what, std::string_view expected) {
    if (what == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "message:  " << what << "\nexpected: " << expected;
}
inline testing::AssertionResult message_has(const char*, const char*, std::string_view what, std::string_view needle) {
    if (what.find(needle) != std::string_view::npos) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "message: " << what << "\nexpected to contain: " << needle;
}
}  // namespace detail

// The C library's text of an errno value, as the library puts it into its messages.
inline std::string errno_text(int err) { return std::generic_category().message(err); }

// Paths as the library takes them: UTF-8 text. On Windows a plain char path would be read in the
// ANSI code page, so test paths go through these.
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8_text(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// A fresh directory removed with everything in it when the fixture goes away.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("plantlib-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The full path of a name in the directory, both in UTF-8.
    std::string file(std::string_view name) const { return utf8_text(path_ / utf8_path(name)); }

    // Writes bytes as they stand (no text-mode translation) and returns the full path.
    std::string write(std::string_view name, std::string_view bytes) const {
        const auto p = path_ / utf8_path(name);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return utf8_text(p);
    }

private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
inline std::string read_bytes(const std::string& utf8) { return read_bytes(utf8_path(utf8)); }
inline std::string read_bytes(const char* utf8) { return read_bytes(utf8_path(utf8)); }

// The bytes a writer produces for text given with LF line ends: CR LF on Windows.
inline std::string platform_lines(std::string_view lf_text) {
    std::string out;
    out.reserve(lf_text.size() + lf_text.size() / 8);
    for (char c : lf_text) {
        if (c == '\n')
            out += plantlib::text_line_end;
        else
            out += c;
    }
    return out;
}

inline std::filesystem::path source_dir() { return PLANTLIB_SOURCE_DIR; }
inline std::filesystem::path sample_plant() { return source_dir() / "examples" / "plant"; }
// The peer suites of the formats (tests/data), part of the tree.
inline std::filesystem::path testdata_dir() { return PLANTLIB_TESTDATA_DIR; }
inline std::filesystem::path bin_dir() { return PLANTLIB_BIN_DIR; }

}  // namespace testing_support
