// plantctl shm record killed with SIGKILL at a random moment, as a crash or a power cut ends it:
// the file under the given name must give, through plantctl streams cat (the salvage the README
// describes), every sample taken more than 1.5 s before the kill, each one whole.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/streams.hpp"
#include "program_run.hpp"
#include "shm_fixture.hpp"
#include "test_support.hpp"

using namespace plantlib;
namespace ts = testing_support;
using namespace std::chrono_literals;
using testing_support::Child;

namespace {

double posix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Rounds of four recordings at once, one of each form, each killed at its own random moment:
// 5, or SHM_RECORD_CRASH_ROUNDS=<n> for a long run. A round takes the longest delay, 3.2 s.
int rounds() {
    const char* s = std::getenv("SHM_RECORD_CRASH_ROUNDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 5;
}

class ShmRecordCrash : public shm_fixture::ShmTest {};

TEST_F(ShmRecordCrash, AKilledRecordingKeepsEverySampleOlderThanASecondAndAHalf) {
    constexpr double period = 0.05, margin = 1.5;
    const char* const forms[] = {"rec.jsons", "rec.jsons.xz", "rec.msgpack", "rec.msgpack.xz"};
    ts::TempDir dir;
    Child emu("plantemu", {"--rate", "50"});
    ASSERT_NE(emu.line(), "");
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> delay_ms(100, 3200);
    int checked = 0;
    for (int round = 0; round < rounds(); ++round) {
        struct Run {
            std::string path;
            std::unique_ptr<Child> rec;
            double started = 0, killed = 0;
            int delay = 0;
        };
        std::vector<Run> runs;
        for (const char* form : forms) {
            Run r;
            r.path = dir.file("r" + std::to_string(round) + "." + form);
            r.delay = delay_ms(rng);
            r.rec = std::make_unique<Child>(
                "plantctl", std::vector<std::string>{"shm", "record", "-o", r.path, "--period", "0.05"});
            runs.push_back(std::move(r));
        }
        // The recorder creates its file just before its first sample: the recording starts when the
        // file appears, and each is killed at its moment after that, the earliest first.
        for (auto& r : runs) {
            for (int i = 0; i < 2000 && !std::filesystem::exists(r.path); ++i) std::this_thread::sleep_for(5ms);
            ASSERT_TRUE(std::filesystem::exists(r.path)) << "the file is created at the start";
            r.started = posix_now();
        }
        std::vector<Run*> order;
        for (auto& r : runs) order.push_back(&r);
        const auto kill_at = [](const Run* r) { return r->started + r->delay / 1000.0; };
        std::sort(order.begin(), order.end(), [&](const Run* a, const Run* b) { return kill_at(a) < kill_at(b); });
        for (Run* r : order) {
            const double wait = kill_at(r) - posix_now();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            r->killed = posix_now();
            EXPECT_EQ(r->rec->stop(SIGKILL), -1) << r->path << ": the recorder ended before the kill";
        }

        for (const Run& r : runs) {
            SCOPED_TRACE(r.path + " killed after " + std::to_string(r.delay) + " ms");
            ASSERT_TRUE(std::filesystem::exists(r.path)) << "the file stays under its own name";
            const auto cat = ts::run_plantctl({"streams", "cat", r.path});
            if (r.path.ends_with(".xz")) {
                EXPECT_EQ(cat.status, 1);
                EXPECT_EQ(cat.err, "plantctl: error: " + r.path + ": damaged xz data: compressed data is cut off\n");
            } else {
                EXPECT_EQ(cat.status, 0) << cat.err;
            }
            std::istringstream saved(cat.out);
            std::vector<NodeRecord> records;
            ASSERT_NO_THROW(for (auto& rec : read_jsons_raw(saved, "salvaged")) records.push_back(std::move(rec)));
            // Whole samples, from the first on, one period apart (give or take a busy machine).
            double last = r.started;
            for (const auto& rec : records) {
                ASSERT_TRUE(rec.contains("t") && rec.contains("SYS_HEARTBEAT")) << to_json(rec);
                const double t = rec.at("t").as_real();
                EXPECT_LT(t - last, 0.5) << "a gap before " << to_json(rec);
                EXPECT_EQ(rec.size(), records.front().size());
                last = t;
            }
            // The sample taken last before kill - margin is there: it is at most a period older than
            // that, and a little more when the busy machine made a sample late.
            if (r.killed - r.started > margin + period) {
                ++checked;
                EXPECT_GT(last, r.killed - margin - period - 0.25)
                    << records.size() << " samples, the last one " << r.killed - last << " s before the kill";
            }
        }
    }
    // The figures that show the kills met recordings with something to lose.
    std::printf("[ kills    ] %d recordings killed, %d old enough to owe samples\n", rounds() * 4, checked);
    EXPECT_GT(checked, 0);
}

}  // namespace
