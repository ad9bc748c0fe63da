// The web server's own request handling (plantctl shm serve), after the HTTP layer has cut a
// request into its parts: the write of a variable with its name from the URL, its Authorization
// and Content-Type headers and its body; a reconnect's Last-Event-ID; a path for the page's files.
// It runs against a small live table of every kind of cell, made in this process over the
// stand-in libsh, with writes allowed, so that a write that gets through the checks really lands.
//
// Input: a selector byte, then fields separated by NUL bytes; a field ending in the two characters
// \0 ends in a NUL instead, as the HTTP layer's decoding of "%00" can hand one over.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_targets.hpp"
#include "libsh_table.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/streams.hpp"
#include "plantlib/value.hpp"
#include "web_view.hpp"

namespace plantlib_fuzz {

namespace {

constexpr std::string_view token = "fuzz-token-0123456789abcdef";

struct Fixture {
    libsh_table::Table table;
    std::unique_ptr<plantctl::web::LiveTable> live;
};

Fixture& fixture() {
    static Fixture* const f = [] {
        const std::string name = "/plantlib-fuzz-serve-" + std::to_string(::getpid());
        ::setenv(LIBSH_NAME_ENV, name.c_str(), 1);
        auto* fx = new Fixture;
        const std::pair<const char*, char> cells[] = {
            {"SYS_MODE", 'B'},       {"COUNTER", 'L'},     {"OFFSET", 'M'},     {"FLAGS", 'W'},
            {"WATER_SETPOINT", 'D'}, {"RECIPE_NAME", '$'}, {"MIXER_FLAG", 'H'},
        };
        fx->table = libsh_table::Table::create(name, std::size(cells), 0600, true);
        // The fixture lives as long as the process; the object must not outlive it.
        static const std::string object = name;
        std::atexit([] { libsh_table::remove_object(object); });
        for (std::size_t i = 0; i < std::size(cells); ++i)
            libsh_table::set_item(fx->table.items()[i], cells[i].first, cells[i].second);
        fx->table.publish();
        plantctl::web::Options o;
        o.allow_writes = true;
        o.token = std::string(token);
        o.max_clients = 4;
        o.client_queue = 8;
        o.history = 8;
        o.library = PLANTLIB_FUZZ_LIBSH;
        fx->live = std::make_unique<plantctl::web::LiveTable>(o);
        fx->live->step();
        if (!fx->live->table_open()) fail("the fuzz table did not open");
        return fx;
    }();
    return *f;
}

std::vector<std::string> fields(std::string_view s, std::size_t n) {
    std::vector<std::string> out;
    while (out.size() + 1 < n) {
        const auto nul = s.find('\0');
        if (nul == std::string_view::npos) break;
        out.emplace_back(s.substr(0, nul));
        s.remove_prefix(nul + 1);
    }
    out.emplace_back(s);
    out.resize(n);
    for (auto& f : out)
        if (f.size() >= 2 && f.compare(f.size() - 2, 2, "\\0") == 0) f.replace(f.size() - 2, 2, 1, '\0');
    return out;
}

// Every answer is a JSON document; a refusal carries its status and an error text.
void check_answer(const plantctl::web::Answer& a, std::string_view what) {
    plantlib::Value v;
    try {
        v = plantlib::json_value_from_text(a.body);
    } catch (const plantlib::Error& e) {
        fail(std::string(what) + ": the answer is not JSON: " + e.what() + ": " + a.body);
    }
    if (!v.is_record()) fail(std::string(what) + ": the answer is not an object: " + a.body);
    if (a.status != 200) {
        const auto* error = v.as_record().find("error");
        if (a.status < 400 || a.status > 599 || !error || !error->is_text())
            fail(std::string(what) + ": a refusal without status or error: " + a.body);
    }
}

}  // namespace

void serve_requests(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    auto& live = *fixture().live;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {  // POST /api/variables/NAME
            const auto f = fields(input, 4);
            const auto a = live.write(f[0], f[1], f[2], f[3], "fuzz");
            check_answer(a, "write");
            const auto given = plantctl::web::bearer_token(f[1]);
            const bool authorised = given && *given == token;
            if (a.status == 200 && !authorised) fail("a write without the token was accepted");
            if (!given && a.status != 401) fail("a write without a token was not answered 401");
            if (given && !authorised && a.status != 403) fail("a write with a wrong token was not answered 403");
            live.step();
            break;
        }
        case 1: {  // GET /api/events with Last-Event-ID
            const auto id = plantctl::web::event_id(input);
            if (auto s = live.subscribe(id)) {
                (void)s->take(std::chrono::milliseconds(0));
                live.unsubscribe(s);
            }
            break;
        }
        case 2: {  // a bearer token against the server's
            const auto given = plantctl::web::bearer_token(input);
            if (given && plantctl::web::same_secret(*given, token) != (*given == token))
                fail("the token comparison disagrees with ==");
            break;
        }
        default: {  // the page's files, and the snapshot
            if (auto a = plantctl::web::asset(input); a && a->body.empty()) fail("an empty page file");
            check_answer(live.snapshot(), "snapshot");
            check_answer(plantctl::web::error_answer(400, input), "error");
            break;
        }
    }
}

}  // namespace plantlib_fuzz
