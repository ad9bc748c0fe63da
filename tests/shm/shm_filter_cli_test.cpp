// plantctl shm list and watch filter as the viewer does: by name or symbolic text, in any letter
// case of any script.
#include <string>
#include <vector>

#include "program_run.hpp"
#include "shm_fixture.hpp"
#include "test_support.hpp"

namespace ts = testing_support;

namespace {

// The names plantctl lists, in its order.
std::vector<std::string> listed(const std::string& out) {
    std::vector<std::string> names;
    const std::string key = "{\"name\": \"";
    for (std::size_t at = 0; (at = out.find(key, at)) != std::string::npos;) {
        at += key.size();
        names.push_back(out.substr(at, out.find('"', at) - at));
    }
    return names;
}

class ShmFilterCli : public shm_fixture::ShmTest {};

TEST_F(ShmFilterCli, ListMatchesSymbolicTextAndFoldsEveryLetter) {
    // Names as JSON escapes them: "TEPLOTA_VÁHY" is listed as TEPLOTA_V\u00c1HY.
    make({{"IORSH_DI_006", 'B'}, {"IORSH_DI_009", 'B'}, {"TEPLOTA_V\xc3\x81HY", 'D'}, {"SYS_MODE", 'B'}});
    ts::TempDir dir;
    dir.write("set/structure.hjson",
              "{\n  Mixer1: {\n    _type: Mixer\n    sig_is_running: IORSH_DI_006\n    sig_is_closed: IORSH_DI_009\n  "
              "}\n}\n");
    const auto work = dir.path() / "work";
    std::filesystem::create_directories(work);

    struct Case {
        const char* filter;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"", {"IORSH_DI_006", "IORSH_DI_009", "SYS_MODE", "TEPLOTA_V\\u00c1HY"}},
        {"MIXER1.SIG_IS_RUNNING", {"IORSH_DI_006"}},  // the symbolic text only
        {"mixer1", {"IORSH_DI_006", "IORSH_DI_009"}},
        {"v\xc3\xa1hy", {"TEPLOTA_V\\u00c1HY"}},  // "váhy" finds "VÁHY"
        {"vahy", {}},
        {"sys|closed", {"IORSH_DI_009", "SYS_MODE"}},
        {"mixer1, sys", {"IORSH_DI_006", "IORSH_DI_009"}},  // " sys" keeps its blank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("filter \"") + c.filter + "\"");
        const auto r = ts::run_program(ts::program_path("plantctl"), {"shm", "list", c.filter}, work);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listed(r.out), c.names);
    }

    // Outside the plant's directories there are no symbolic texts, only names.
    const auto r = ts::run_program(ts::program_path("plantctl"), {"shm", "list", "mixer1|sys"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed(r.out), std::vector<std::string>{"SYS_MODE"});

    const auto bad = ts::run_program(ts::program_path("plantctl"), {"shm", "list", "x\xff"}, work);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("UTF-8"), std::string::npos) << bad.err;
}

}  // namespace
