// Writers killed mid-write. Each file writer runs in a child process that is killed with SIGKILL
// at a random moment, over and over; whatever the moment, the target must hold its old content or
// its new one, byte for byte, and never a part. The moments are spread over the time one whole
// write takes, measured first, so a good share of the kills lands inside the write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "plantlib/config_parser.hpp"
#include "plantlib/exchange.hpp"
#include "plantlib/files.hpp"
#include "plantlib/parameters.hpp"
#include "plantlib/placement.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plantlib;
using Clock = std::chrono::steady_clock;

// Kills per writer: 100, or KILL_WRITERS_ROUNDS=<n> for a long run. Each costs about one write
// plus a fork, a few milliseconds.
int kills_per_writer() {
    static const int n = [] {
        const char* s = std::getenv("KILL_WRITERS_ROUNDS");
        const int v = s ? std::atoi(s) : 0;
        return v > 0 ? v : 100;
    }();
    return n;
}

std::optional<std::string> read_if_exists(const std::string& path) {
    if (!fs::exists(path)) return std::nullopt;
    return testing_support::read_bytes(path);
}

void put(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// Runs the writer in a child; returns its pid. The child leaves with 0 after a whole write, 3
// when the writer raised.
pid_t spawn(const std::function<void()>& write) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            write();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

struct Tally {
    int killed_before_replacing = 0;  // target still old
    int killed_after_replacing = 0;   // target already new
    int finished = 0;                 // the write was done before the signal came
    int leftovers = 0;                // kills that left a temporary file behind
};

// One writer under test. `reset` puts the old state back (target and anything else it needs);
// `write` runs in the child.
struct Scenario {
    std::string target;
    std::optional<std::string> old_bytes;  // nullopt: no target before the write
    std::function<void()> reset;
    std::function<void()> write;
};

class KillWriters : public ::testing::Test {
protected:
    // Everything in the directory but the target and the files the scenario keeps.
    std::vector<std::string> strays(const Scenario& s, const std::vector<std::string>& keep) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            const std::string p = e.path().string();
            if (p != s.target && std::find(keep.begin(), keep.end(), p) == keep.end()) out.push_back(p);
        }
        return out;
    }

    Tally run(const Scenario& s, const std::vector<std::string>& keep = {}) {
        Tally tally;
        // The new content, and how long a whole write takes in a child.
        s.reset();
        auto started = Clock::now();
        EXPECT_EQ(reap(spawn(s.write)), 0) << "the writer fails without being killed";
        const auto whole = Clock::now() - started;
        const auto new_bytes = read_if_exists(s.target);
        EXPECT_TRUE(new_bytes.has_value());
        EXPECT_NE(new_bytes, s.old_bytes) << "the scenario writes what was there";
        if (!new_bytes || new_bytes == s.old_bytes) return tally;
        const auto span_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(whole).count();

        std::mt19937_64 rng(0x5eed + static_cast<unsigned>(s.target.size()));
        std::uniform_int_distribution<long> delay(0, span_ns + span_ns / 4);
        for (int i = 0; i < kills_per_writer(); ++i) {
            s.reset();
            for (const auto& p : strays(s, keep)) fs::remove_all(p);
            const pid_t pid = spawn(s.write);
            const long ns = delay(rng);
            const timespec ts{ns / 1'000'000'000L, ns % 1'000'000'000L};
            ::nanosleep(&ts, nullptr);
            ::kill(pid, SIGKILL);
            const int status = reap(pid);
            const auto got = read_if_exists(s.target);
            if (got == s.old_bytes) {
                ++tally.killed_before_replacing;
            } else if (got == new_bytes) {
                if (WIFSIGNALED(status))
                    ++tally.killed_after_replacing;
                else
                    ++tally.finished;
            } else {
                ADD_FAILURE() << "kill " << i << " after " << ns / 1000 << " us left " << s.target
                              << (got ? " with " + std::to_string(got->size()) + " bytes, neither old (" +
                                            std::to_string(s.old_bytes ? s.old_bytes->size() : 0) + ") nor new (" +
                                            std::to_string(new_bytes->size()) + ")"
                                      : std::string(" missing"));
                break;
            }
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            }
            if (WIFSIGNALED(status) && !strays(s, keep).empty()) ++tally.leftovers;
        }
        // The figures that show the kills met the write, for whoever reads the log.
        std::printf(
            "[ kills    ] %s: %d before the replacement (%d left a temporary file), %d after it, "
            "%d too late; one write %.1f ms\n",
            fs::path(s.target).filename().c_str(), tally.killed_before_replacing, tally.leftovers,
            tally.killed_after_replacing, tally.finished, static_cast<double>(span_ns) / 1e6);
        EXPECT_GT(tally.killed_before_replacing + tally.killed_after_replacing, 0) << "no kill met the writer at work";
        return tally;
    }

    std::string file(const char* name) const { return dir_.file(name); }

    testing_support::TempDir dir_;
};

ParametersMap parameters(int machines, double base) {
    ParametersMap m;
    for (int i = 1; i <= machines; ++i) {
        NodeRecord r;
        r.set("Capacity", Value(base + i));
        r.set("Filling_Delay", Value(static_cast<std::int64_t>(i)));
        r.set("Close_Delay", Value());
        r.set("Opening_Pulse", Value(base * 0.5));
        m.set("AggregateBin" + std::to_string(i), r);
        m.set("CementScale" + std::to_string(i), r);
    }
    return m;
}

TEST_F(KillWriters, Parameters) {
    const std::string target = file("parameters.ini");
    parameters_to_ini_f(parameters(1500, 1.0), target);
    Scenario s{target, testing_support::read_bytes(target), {}, {}};
    s.reset = [&] { put(target, *s.old_bytes); };
    const auto next = parameters(1500, 2.0);
    s.write = [&] { parameters_to_ini_f(next, target); };
    run(s);
}

PlacementMap placements(int silos, const char* name) {
    PlacementMap m;
    for (int i = 1; i <= silos; ++i) {
        NodeRecord r;
        r.set("type", Value("Cement"));
        r.set("subtype", Value("Cement"));
        r.set("name", Value(std::string(name) + " " + std::to_string(i)));
        r.set("name_long", Value(std::string(name) + " \xc5\xa1\xc4\x8d long " + std::to_string(i)));
        r.set("silo_minor", Value(std::int64_t{1}));
        r.set("substitution", Value());
        m.set("CementSilo" + std::to_string(i), r);
    }
    return m;
}

TEST_F(KillWriters, Placements) {
    const std::string target = file("placemnt.ini");
    placements_to_ini_f(placements(3000, "old"), target);
    Scenario s{target, testing_support::read_bytes(target), {}, {}};
    s.reset = [&] { put(target, *s.old_bytes); };
    const auto next = placements(3000, "new");
    s.write = [&] { placements_to_ini_f(next, target); };
    run(s);
}

TEST_F(KillWriters, ExchangeRecord) {
    // A big exchange file: the writer reads it, changes one section and replaces it whole.
    const std::string target = file("order.ini");
    KelConfigParser doc;
    for (int i = 0; i < 3000; ++i) {
        const std::string sec = "Other" + std::to_string(i);
        doc.add_section(sec);
        doc.set_text(sec, "Comment", "kept as it was " + std::to_string(i));
    }
    doc.write_file(target);
    Scenario s{target, testing_support::read_bytes(target), {}, {}};
    s.reset = [&] { put(target, *s.old_bytes); };
    NodeRecord order;
    order.set("ID", Value(std::int64_t{12}));
    order.set("Date", Value("15.01.2024"));
    order.set("Time", Value("8:05"));
    order.set("Volume", Value(7.5));
    s.write = [&] { comm::order_to_ini_f(order, target); };
    run(s);
}

TEST_F(KillWriters, IniDocument) {
    const std::string target = file("settings.ini");
    auto document = [](const char* value) {
        KelConfigParser doc;
        for (int i = 0; i < 2000; ++i) {
            const std::string sec = "Section" + std::to_string(i);
            doc.add_section(sec);
            doc.set_text(sec, "Value", value);
            doc.set_text(sec, "Lines", "first\nsecond");
        }
        return doc;
    };
    document("old").write_file(target);
    Scenario s{target, testing_support::read_bytes(target), {}, {}};
    s.reset = [&] { put(target, *s.old_bytes); };
    const KelConfigParser next = document("new");
    s.write = [&] { next.write_file(target); };
    run(s);
}

TEST_F(KillWriters, CopySafe) {
    const std::string src = file("base.ini.new");
    const std::string target = file("base.ini");
    std::string block(64 << 10, '\0');
    std::mt19937 rng(7);
    for (auto& c : block) c = static_cast<char>(rng());
    std::string big;
    for (int i = 0; i < 64; ++i) big += block;  // 4 MiB
    put(src, big);
    Scenario s{target, std::string(64 << 10, 'o'), {}, {}};
    s.reset = [&] { put(target, *s.old_bytes); };
    s.write = [&] { copy_safe(src, target); };
    run(s, {src});
}

TEST_F(KillWriters, SaveToJsons) {
    // The records pass through to the consumer while they are written; only a whole file may
    // take the target's name.
    const std::string target = file("signals.jsons");
    Scenario s{target, std::string("{\"t\": 0.0}\n"), {}, {}};
    s.reset = [&] { put(target, *s.old_bytes); };
    s.write = [&] {
        std::vector<NodeRecord> records;
        for (int i = 0; i < 20000; ++i) {
            NodeRecord r;
            r.set("t", Value(1705305600.0 + i * 0.1));
            r.set("IORSH_DI_012", Value(std::int64_t{i % 2}));
            r.set("IORSH_AI_09_VAL", Value(45.61 + i));
            records.push_back(std::move(r));
        }
        for (auto& r : save_to_jsons(target, stream_of(std::move(records)))) (void)r;
    };
    run(s);
    // Without an old file the target is absent or whole.
    Scenario fresh{file("fresh.jsons"), std::nullopt, {}, s.write};
    fresh.write = [&] {
        std::vector<NodeRecord> records(20000, NodeRecord{{"t", Value(1.0)}, {"x", Value("text")}});
        for (auto& r : save_to_jsons(fresh.target, stream_of(std::move(records)))) (void)r;
    };
    fresh.reset = [&] { fs::remove(fresh.target); };
    run(fresh, {target});
}

}  // namespace
