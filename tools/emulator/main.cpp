// plantemu: plays the control system for the shared-memory variable table. It creates the table
// (the I/O signals of a base.ini, a set of variables of every type code, optionally N synthetic
// ones), then keeps writing it the way a control system does (analog values drifting, inputs
// toggling, counters running, texts changing) until SIGINT or SIGTERM, and removes it at the end.
// With --replay it plays recorded stream files back instead (replay.cpp).
#include <CLI/CLI.hpp>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "libsh_table.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/signals.hpp"
#include "replay.hpp"

namespace {

using libsh_table::get_int;
using libsh_table::get_real;
using libsh_table::put_int;
using libsh_table::put_real;
using libsh_table::put_text;

volatile std::sig_atomic_t stop_requested = 0;
extern "C" void on_stop(int) { stop_requested = 1; }

// How a variable moves while the emulator runs.
enum class Motion {
    none,         // written once, then left to whoever writes it (an operator's set point)
    toggle,       // binary signal flipping now and then
    walk,         // analog value drifting within [lo, hi]
    scaled,       // a real that follows another (raw) variable times a factor
    counter,      // counts up by one every `period` ticks
    texts,        // cycles through `choices` every `period` ticks
    synthetic,    // --count variables: an occasional change of whatever kind
};

struct Var {
    std::string name{};
    char type{};
    Motion motion = Motion::none;
    double lo = 0, hi = 0, step = 0, probability = 0;
    int period = 1;
    std::size_t source = 0;  // for Motion::scaled: index of the raw variable
    std::vector<std::string> choices{};  // Windows-1250 texts
    double initial = 0;
};

std::string cp(const char* utf8) { return plantlib::cp1250_encode(utf8); }

// The I/O signals of a base.ini: binary inputs and outputs as 0/1 bytes, analog inputs as raw
// 16-bit counts with a real "_VAL" twin in engineering units, analog outputs as 16-bit counts.
void add_signals(std::vector<Var>& vars, const std::string& base_ini) {
    const auto maps = plantlib::build_signal_maps(base_ini);
    std::vector<std::pair<std::string, std::size_t>> twins;  // "_VAL" name, index in vars
    for (const auto& [name, key] : maps.ior_to_base) {
        (void)key;
        Var v{name, 'B'};
        if (name.starts_with("IORSH_DI_")) {
            v.motion = Motion::toggle;
            v.probability = 0.02;
        } else if (name.starts_with("IORSH_DO_")) {
            v.motion = Motion::toggle;
            v.probability = 0.01;
        } else if (name.starts_with("IORSH_AI_") && name.ends_with("_VAL")) {
            v.type = 'D';
            v.motion = Motion::scaled;
            twins.emplace_back(name.substr(0, name.size() - 4), vars.size());
        } else if (name.starts_with("IORSH_AI_")) {
            v.type = 'W';
            v.motion = Motion::walk;
            v.lo = 0, v.hi = 32767, v.step = 40, v.initial = 4000;
        } else if (name.starts_with("IORSH_AO_")) {
            v.type = 'W';
            v.motion = Motion::walk;
            v.lo = 0, v.hi = 10000, v.step = 5, v.initial = 5000;
        } else {
            continue;
        }
        vars.push_back(std::move(v));
    }
    // A "_VAL" twin comes before its raw variable in the map; bind it once all are in place.
    for (const auto& [raw, at] : twins) {
        for (std::size_t i = 0; i < vars.size(); ++i)
            if (vars[i].name == raw) vars[at].source = i;
    }
}

// Variables of every type code, some of them moving, texts with Windows-1250 letters.
void add_plant_variables(std::vector<Var>& vars) {
    auto add = [&](Var v) { vars.push_back(std::move(v)); };
    add({.name = "SYS_HEARTBEAT", .type = 'L', .motion = Motion::counter, .period = 1});
    add({.name = "SYS_MODE", .type = 'B', .initial = 2});
    add({.name = "SYS_STATUS", .type = 'O', .motion = Motion::toggle, .probability = 0.05});
    add({.name = "SYS_FLAGS", .type = 'H', .initial = 0x5A});
    add({.name = "MIX_TEMPERATURE", .type = 'D', .motion = Motion::walk, .lo = -10, .hi = 45, .step = 0.05,
         .initial = 18.5});
    add({.name = "MIX_POWER", .type = 'D', .motion = Motion::walk, .lo = 0, .hi = 55, .step = 0.5, .initial = 20});
    add({.name = "SCALE_TARE", .type = 'M', .initial = -120});
    add({.name = "SCALE_DRIFT", .type = 'M', .motion = Motion::walk, .lo = -500, .hi = 500, .step = 3});
    add({.name = "PUMP_SPEED", .type = 'W', .motion = Motion::walk, .lo = 0, .hi = 3000, .step = 25,
         .initial = 1450});
    add({.name = "BATCH_COUNTER", .type = 'L', .motion = Motion::counter, .period = 50, .initial = 1000});
    add({.name = "WATER_SETPOINT", .type = 'D', .initial = 182.5});
    add({.name = "RECIPE_NAME", .type = '$', .motion = Motion::texts, .period = 50,
         .choices = {cp("Beton C25/30 \xe2\x80\x93 sm\xc4\x9bs \xc4\x8d. 4"),
                     cp("Pot\xc4\x9br \xc5\x99\xc3\xad\x64k\xc3\xbd"),
                     cp("\xc5\xbdlut\xc3\xbd p\xc3\xadsek 0/4 \xe2\x80\x9e\x73uch\xc3\xbd\xe2\x80\x9c"),
                     cp("Mazanina Pi\xc4\x85tek \xc5\x81\xc3\xb3\x64\xc5\xba")}});
    add({.name = "OPERATOR_MESSAGE", .type = '$', .choices = {cp("P\xc5\x99ipraveno k d\xc3\xa1vkov\xc3\xa1n\xc3\xad")}});
    add({.name = "PLANT_CODE", .type = '$', .choices = {std::string(64, 'K')}});
}

void add_synthetic(std::vector<Var>& vars, int count) {
    static const char codes[] = {'B', 'O', 'H', 'M', 'W', 'L', 'D', '$'};
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "EMU_VAR_%05d", i + 1);
        vars.push_back({.name = name, .type = codes[i % 8], .motion = Motion::synthetic, .probability = 0.05});
    }
}

class Emulator {
public:
    Emulator(libsh_table::Table& table, std::vector<Var> vars, std::uint64_t seed)
        : table_(table), vars_(std::move(vars)), rng_(seed) {}

    void initialise() {
        for (std::size_t i = 0; i < vars_.size(); ++i) {
            const Var& v = vars_[i];
            libsh_item& it = table_.items()[i];
            libsh_table::set_item(it, v.name, v.type);
            if (v.type == '$') put_text(it, v.choices.empty() ? std::string() : v.choices.front());
            else if (v.type == 'D') put_real(it, v.initial);
            else put_int(it, static_cast<std::int64_t>(v.initial));
        }
        for (std::size_t i = 0; i < vars_.size(); ++i)
            if (vars_[i].motion == Motion::scaled) step(i);
    }

    // One tick: every moving variable moves from what shared memory holds now, so a value that
    // an operator wrote is where the movement goes on from.
    void tick() {
        ++ticks_;
        for (std::size_t i = 0; i < vars_.size(); ++i) step(i);
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }

    void step(std::size_t i) {
        const Var& v = vars_[i];
        libsh_item& it = table_.items()[i];
        switch (v.motion) {
            case Motion::none: break;
            case Motion::toggle:
                if (chance(v.probability)) {
                    const auto x = get_int(it);
                    put_int(it, v.type == 'B' ? (x ? 0 : 1) : x ^ (1 << std::uniform_int_distribution<int>(0, 7)(rng_)));
                }
                break;
            case Motion::walk:
                if (v.type == 'D') {
                    put_real(it, std::clamp(get_real(it) + uniform(-v.step, v.step), v.lo, v.hi));
                } else {
                    const double x = static_cast<double>(get_int(it)) + std::round(uniform(-v.step, v.step));
                    put_int(it, static_cast<std::int64_t>(std::clamp(x, v.lo, v.hi)));
                }
                break;
            case Motion::scaled:
                put_real(it, static_cast<double>(get_int(table_.items()[v.source])) * 0.025);
                break;
            case Motion::counter:
                if (ticks_ % static_cast<std::uint64_t>(v.period) == 0) put_int(it, get_int(it) + 1);
                break;
            case Motion::texts:
                if (ticks_ % static_cast<std::uint64_t>(v.period) == 0 && !v.choices.empty())
                    put_text(it, v.choices[(ticks_ / static_cast<std::uint64_t>(v.period)) % v.choices.size()]);
                break;
            case Motion::synthetic:
                if (!chance(v.probability)) break;
                if (v.type == 'D') put_real(it, get_real(it) + uniform(-1, 1));
                else if (v.type == '$') put_text(it, "value " + std::to_string(ticks_));
                else put_int(it, get_int(it) + 1);
                break;
        }
    }

    libsh_table::Table& table_;
    std::vector<Var> vars_;
    std::mt19937_64 rng_;
    std::uint64_t ticks_ = 0;
};

mode_t parse_mode(const std::string& s) {
    std::size_t used = 0;
    unsigned long m = 0;
    try {
        m = std::stoul(s, &used, 8);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != s.size() || m > 0777) throw CLI::ValidationError("--mode", "not an octal permission: " + s);
    return static_cast<mode_t>(m);
}

void wait_until(timespec& next, double rate) {
    const long step_ns = static_cast<long>(1e9 / rate);
    // After a stop (a suspended process, a loaded machine) go on from now instead of catching up.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec + 1) next = now;
    next.tv_nsec += step_ns % 1'000'000'000L;
    next.tv_sec += step_ns / 1'000'000'000L + next.tv_nsec / 1'000'000'000L;
    next.tv_nsec %= 1'000'000'000L;
    // Until the next tick or a stop request, whichever comes first.
    for (;;) {
        plantemu::sleep_until_monotonic(next);
        if (stop_requested) return;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec >= next.tv_nsec)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "plantemu: plays the control system. Creates the shared-memory variable table that libsh "
        "opens and writes it until interrupted (Ctrl+C or SIGTERM), then removes it."};
    std::string name = libsh_table::object_name();
    std::string base_ini, mode_text = "0600";
    int count = 0;
    double rate = 10;
    std::uint64_t seed = std::random_device{}();
    bool create_only = false, remove = false, replace = false;
    plantemu::ReplayOptions replay;
    app.add_option("--name", name, "shared-memory object name (default: $" LIBSH_NAME_ENV " or " LIBSH_DEFAULT_NAME ")");
    app.add_option("--base-ini", base_ini,
                   "a variable for every assigned signal of the four signal sections of this base.ini")
        ->check(CLI::ExistingFile);
    auto* count_opt = app.add_option("--count", count, "add N synthetic variables EMU_VAR_00001... of every type code")
        ->check(CLI::Range(0, 1'000'000));
    app.add_option("--rate", rate, "writes per second")->check(CLI::Range(0.01, 1000.0));
    app.add_option("--seed", seed, "seed of the random movements (default: random)");
    app.add_option("--mode", mode_text, "permissions of the object, octal (default 0600: owner only)");
    app.add_flag("--replace", replace, "replace an existing table of the same name");
    auto* create_only_opt = app.add_flag("--create-only", create_only, "create and fill the table, leave it in place and exit");
    app.add_flag("--remove", remove, "remove the table (one left behind by a killed emulator) and exit");
    auto* replay_opt = app.add_option(
        "--replay", replay.files,
        "play these recordings (.jsons, .jsons.xz, .msgpack, .msgpack.xz, as plantctl shm record writes "
        "them) into a table of the recorded variables instead of animating one: each record's values at "
        "its time offset, the files merged by time; the last values stay until interrupted. Type codes "
        "from --base-ini for its signals, else by the recorded values: integer L, real D, text $");
    replay_opt->check(CLI::ExistingFile)->excludes(count_opt)->excludes(create_only_opt);
    app.add_option("--speed", replay.speed, "replay this many times faster than recorded (default 1)")
        ->check(CLI::Range(1e-6, 1e6))
        ->needs(replay_opt);
    app.add_flag("--loop", replay.loop, "start the replay over after its last record")->needs(replay_opt);
    CLI11_PARSE(app, argc, argv);

    try {
        name = libsh_table::with_slash(name);
        if (remove) {
            std::cout << "plantemu: " << (libsh_table::remove_object(name) ? "removed " : "no table ") << name
                      << std::endl;
            return 0;
        }
        const mode_t mode = parse_mode(mode_text);

        std::vector<Var> vars;
        if (!base_ini.empty()) add_signals(vars, base_ini);
        add_synthetic(vars, count);

        // Stop requests that arrive while the table is being filled are honoured right after.
#ifdef _WIN32
        // Ctrl+C and Ctrl+Break reach the program as SIGINT and SIGBREAK; a waiting sleep ends at
        // its next tick.
        std::signal(SIGINT, on_stop);
        std::signal(SIGBREAK, on_stop);
#else
        struct sigaction sa {};
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
#endif

        if (!replay.files.empty()) {
            for (const Var& v : vars) replay.codes.emplace(v.name, v.type);
            replay.name = name;
            replay.mode = mode;
            replay.replace = replace;
            return plantemu::replay(replay, stop_requested);
        }
        add_plant_variables(vars);

        auto table = libsh_table::Table::create(name, static_cast<std::uint32_t>(vars.size()), mode, replace);
        if (!create_only) table.remove_on_destroy();
        Emulator emu(table, std::move(vars), seed);
        emu.initialise();
        table.publish();
        if (create_only) {
            std::cout << "plantemu: created " << name << " with " << table.count() << " variables" << std::endl;
            return 0;
        }
        std::cout << "plantemu: " << name << " holds " << table.count() << " variables; writing at " << rate
                  << " Hz until interrupted" << std::endl;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_requested) {
            wait_until(next, rate);
            if (stop_requested) break;
            emu.tick();
        }
        std::cout << "plantemu: removed " << name << std::endl;
        return 0;
    } catch (const CLI::ValidationError& e) {
        std::cerr << "plantemu: error: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "plantemu: error: " << e.what() << std::endl;
        return 1;
    }
}
