// Search operations over candidate path lists: the first candidate that exists wins, returned as
// written; nothing found is std::nullopt.
#include "plantlib/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "plantlib/constants.hpp"
#include "test_support.hpp"

using namespace plantlib;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the test from <tmp>/work so that the lists' "../" candidates land inside the temporary tree.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::create_directories(dir_.path() / "work");
        fs::current_path(dir_.path() / "work");
    }
    void TearDown() override { fs::current_path(old_); }
    void file(const std::string& rel) { dir_.write(rel, "x"); }
    void directory(const std::string& rel) { fs::create_directories(dir_.path() / rel); }

    TempDir dir_;
    fs::path old_;
};

// A candidate of the lists as the platform writes it (plant_path): backslashes on Windows.
std::string native(std::string p) {
#ifdef _WIN32
    std::replace(p.begin(), p.end(), '/', '\\');
#endif
    return p;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// Every candidate is relative to the working directory's parent or under the installation root,
// and only the signal-file patterns hold wildcards.
TEST(SearchLists, Shape) {
    using namespace plantlib::constants;
    const std::vector<std::pair<const char*, std::span<const std::string_view>>> lists = {
        {"BASE_INI", BASE_INI_LOCATIONS},
        {"PARAMETERS_INI", PARAMETERS_INI_LOCATIONS},
        {"PLACEMENT_INI", PLACEMENT_INI_LOCATIONS},
        {"MATERIAL_INI", MATERIAL_INI_LOCATIONS},
        {"SETTINGS_INI", SETTINGS_INI_LOCATIONS},
        {"SIGNALS_DAT", SIGNALS_DAT_LOCATIONS},
        {"PARAM_CAPTIONS", PARAM_CAPTIONS_LOCATIONS},
        {"CTR_MAN", CTR_MAN_LOCATIONS},
        {"DIS_MAN", DIS_MAN_LOCATIONS},
        {"MAN_CTR", MAN_CTR_LOCATIONS},
        {"MAN_DIS", MAN_DIS_LOCATIONS},
    };
    for (const auto& [name, list] : lists) {
        for (const auto& p : list) {
            SCOPED_TRACE(std::string(name) + ": " + std::string(p));
            EXPECT_TRUE(p.starts_with(native("../")) || p.starts_with(native("/kelsys/")));
            EXPECT_EQ(p.find('*') != std::string_view::npos, std::string_view(name) == "SIGNALS_DAT");
            // One separator throughout, the platform's, and no blank.
            EXPECT_EQ(p.find_first_of(native("/") == "/" ? "\\ " : "/ "), std::string_view::npos);
        }
    }
}

TEST_F(PathsTest, TryFileAndDir) {
    using namespace plantlib::constants;
    EXPECT_FALSE(try_file(BASE_INI_LOCATIONS));
    // A directory named like the file is passed over; the later regular file is found, as written.
    directory("set/base.ini");
    file("set/base/base.ini");
    EXPECT_EQ(try_file(BASE_INI_LOCATIONS), native("../set/base/base.ini"));
    file("comm/ctr_man");
    directory("comm/cs/ctr_man");
    EXPECT_EQ(try_dir(CTR_MAN_LOCATIONS), native("../comm/cs/ctr_man"));
    EXPECT_FALSE(try_dir(MAN_DIS_LOCATIONS));

    EXPECT_FALSE(try_file(std::span<const std::string_view>()));
    EXPECT_FALSE(try_dir(std::span<const std::string_view>()));
    EXPECT_FALSE(try_file_glob(std::span<const std::string_view>()));
    const std::vector<std::string> own = {"nope", "../set/base/base.ini"};
    EXPECT_EQ(try_file(own), "../set/base/base.ini");
    EXPECT_EQ(try_file({"./../set/base/base.ini"}), "./../set/base/base.ini");
}

// A link counts when its target is a regular file, and not when it is dangling.
TEST_F(PathsTest, LinkToRegularFile) {
    using namespace plantlib::constants;
    file("set/base/base.ini");
    std::error_code ec;
    fs::create_symlink("base/base.ini", dir_.path() / "set/settings.ini", ec);
    if (ec) GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    EXPECT_EQ(try_file(SETTINGS_INI_LOCATIONS), native("../set/settings.ini"));
    fs::remove(dir_.path() / "set/base/base.ini");
    EXPECT_FALSE(try_file(SETTINGS_INI_LOCATIONS));
}

// The caption candidates alternate between relative and absolute; the "sk" file is chosen only
// when neither the first nor a "cs" candidate exists.
TEST_F(PathsTest, CaptionOrder) {
    using constants::PARAM_CAPTIONS_LOCATIONS;
    file("lingual/data/sk/param.sk");
    if (!fs::exists("/kelsys/lingual/data/cs/param.cs")) {
        EXPECT_EQ(try_file(PARAM_CAPTIONS_LOCATIONS), native("../lingual/data/sk/param.sk"));
    }
    file("lingual/data/cs/param.cs");
    EXPECT_EQ(try_file(PARAM_CAPTIONS_LOCATIONS), native("../lingual/data/cs/param.cs"));
    file("lingual/data/param.ini");
    EXPECT_EQ(try_file(PARAM_CAPTIONS_LOCATIONS), native("../lingual/data/param.ini"));
}

// The first pattern with any match wins, even when a later one matches more files.
TEST_F(PathsTest, GlobFirstMatchingPattern) {
    using constants::SIGNALS_DAT_LOCATIONS;
    EXPECT_FALSE(try_file_glob(SIGNALS_DAT_LOCATIONS));
    file("signalsrecorder/signals2.jsons");
    file("signalsrecorder/signals3.jsons");
    EXPECT_EQ(sorted(*try_file_glob(SIGNALS_DAT_LOCATIONS)),
              (std::vector<std::string>{native("../signalsrecorder/signals2.jsons"),
                                        native("../signalsrecorder/signals3.jsons")}));
    file("signalsrecorder/signals1.dat");
    EXPECT_EQ(*try_file_glob(SIGNALS_DAT_LOCATIONS),
              std::vector<std::string>{native("../signalsrecorder/signals1.dat")});
}

// "*" any run within a component, "?" one character, "[set]" and "[!set]", hidden names only for
// patterns beginning with ".", directories match too, plain components must exist.
TEST_F(PathsTest, GlobPatterns) {
    for (const char* f : {"g/a1.dat", "g/a22.dat", "g/b1.dat", "g/.a3.dat", "g/\u0161.dat", "g/[x].dat", "g/sub/a1.dat",
                          "h/sub/a9.dat"})
        file(f);
    directory("g/adir.dat");
    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"../g/a*.dat", {"../g/a1.dat", "../g/a22.dat", "../g/adir.dat"}},
        {"../g/a?.dat", {"../g/a1.dat"}},
        {"../g/[ab]1.dat", {"../g/a1.dat", "../g/b1.dat"}},
        {"../g/[!a]1.dat", {"../g/b1.dat"}},
        {"../g/[a-b]1.dat", {"../g/a1.dat", "../g/b1.dat"}},
        {"../g/?.dat", {"../g/\u0161.dat"}},
        {"../g/.a*", {"../g/.a3.dat"}},
        {"../g/*3.dat", {}},
        {"../g/[[]x].dat", {"../g/[x].dat"}},
        {"../*/sub/a?.dat", {"../g/sub/a1.dat", "../h/sub/a9.dat"}},
        {"../g/sub/a1.dat", {"../g/sub/a1.dat"}},
        {"../g/sub/zz.dat", {}},
        {"../nope/*.dat", {}},
        {(dir_.path() / "g/b*").string(), {(dir_.path() / "g/b1.dat").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(sorted(glob_paths(c.pattern)), sorted(c.expected));
    }
}

// A text holding a NUL names no file, though the system reads a path only up to its first NUL:
// "a.ini\0junk" is never the existing a.ini, and the search goes on to the next candidate.
TEST_F(PathsTest, TextWithNulNamesNoFile) {
    using namespace std::string_view_literals;
    file("g/a.ini");
    file("g/b1");
    directory("d");
    struct Case {
        std::vector<std::string_view> candidates;
        std::optional<std::string> file, dir;
        std::optional<std::vector<std::string>> glob;
    };
    const std::vector<Case> cases = {
        {{"../g/a.ini\0junk"sv}, {}, {}, {}},
        {{"../g/a.ini\0"sv, "../g/a.ini"sv}, "../g/a.ini", {}, std::vector<std::string>{"../g/a.ini"}},
        {{"../d\0junk"sv}, {}, {}, {}},
        {{"../d\0/x"sv, "../d"sv}, {}, "../d", std::vector<std::string>{"../d"}},
        {{"../g/a.ini\0junk"sv, "../g/b*"sv}, {}, {}, std::vector<std::string>{"../g/b1"}},
        {{"../g\0junk/b*"sv, "../g/b*\0"sv, "../g/a*"sv}, {}, {}, std::vector<std::string>{"../g/a.ini"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> as_strings(c.candidates.begin(), c.candidates.end());
        SCOPED_TRACE(testing::PrintToString(as_strings));
        EXPECT_EQ(try_file(std::span<const std::string_view>(c.candidates)), c.file);
        EXPECT_EQ(try_file(std::span<const std::string>(as_strings)), c.file);
        EXPECT_EQ(try_dir(std::span<const std::string_view>(c.candidates)), c.dir);
        auto glob = try_file_glob(std::span<const std::string_view>(c.candidates));
        if (glob) *glob = sorted(*glob);
        EXPECT_EQ(glob, c.glob);
    }
}
