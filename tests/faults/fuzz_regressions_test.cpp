// Every input that once made a fuzz target fail (fuzz/regressions/<target>/), and the seeds the
// fuzzers start from (fuzz/corpus/<target>/), run through the same bodies in the normal builds:
// no crash, no sanitizer report, only the library's own errors, every invariant kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_targets.hpp"
#include "plantlib/streams.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

struct InvariantBroken : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<fs::path> inputs(const fs::path& dir) {
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class FuzzInputs : public ::testing::TestWithParam<std::string_view> {
protected:
    static void SetUpTestSuite() {
        plantlib_fuzz::init();
        plantlib_fuzz::set_failure_handler([](const std::string& m) { throw InvariantBroken(m); });
    }
    static void TearDownTestSuite() { plantlib_fuzz::set_failure_handler(nullptr); }

    // Runs every file of the folder; returns how many there were.
    static std::size_t replay(const plantlib_fuzz::Target& t, const fs::path& dir) {
        const auto files = inputs(dir);
        for (const auto& f : files) {
            SCOPED_TRACE(f.string());
            const std::string bytes = testing_support::read_bytes(f);
            try {
                t.body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            } catch (const InvariantBroken& e) {
                ADD_FAILURE() << "invariant broken: " << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "an error of another kind than the library's escaped: " << e.what();
            }
        }
        return files.size();
    }
};

TEST_P(FuzzInputs, RegressionsAndSeedsPass) {
    const auto* t = plantlib_fuzz::find_target(GetParam());
    ASSERT_NE(t, nullptr);
    const fs::path root = PLANTLIB_FUZZ_DIR;
    const std::size_t seeds = replay(*t, root / "corpus" / std::string(GetParam()));
    EXPECT_GT(seeds, 0u) << "a fuzz target without seeds";
    replay(*t, root / "regressions" / std::string(GetParam()));
}

std::vector<std::string_view> target_names() {
    std::vector<std::string_view> out;
    for (const auto& t : plantlib_fuzz::targets()) out.push_back(t.name);
    return out;
}

// A replay cannot see an allocation of gigabytes that the system grants lazily; these headers
// must be refused before the decoder asks for the memory.
TEST(HostileFiles, XzHeadersAskingForGigabytesAreRefused) {
    const fs::path dir = fs::path(PLANTLIB_FUZZ_DIR) / "regressions" / "xz";
    for (const char* name : {"lzma_alone_3gib_dictionary", "xz_lzma2_1536mib_dictionary"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        const std::string refusal = path + ": damaged xz data: needs more memory than allowed (256 MiB)";
        EXPECT_THROW_MSG(for (auto& r : plantlib::read_jsons_xz(path))(void) r, plantlib::ParseError, refusal);
        EXPECT_THROW_MSG(for (auto& v : plantlib::read_msgpacks_xz(path))(void) v, plantlib::ParseError, refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
