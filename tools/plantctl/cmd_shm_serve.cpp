// plantctl shm serve: the live table for a browser (a phone at the equipment, the office), over
// HTTP with cpp-httplib: the page, a JSON snapshot, server-sent events of the changes, and writes
// only when they were allowed with a token. web_view.cpp does the work; this is the HTTP face.
#include <httplib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "command.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/logging.hpp"
#include "web_view.hpp"

namespace {

using plantctl::web::Answer;

// Registers the `serve` subcommand and runs the HTTP server behind it until an interrupt or until
// listening ends. The command line fills one ServeOptions; the callback checks it, builds the
// LiveTable, binds the port, and starts the table before it listens. Request handlers are thin:
// they hand the request to LiveTable or the asset lookup and copy the returned Answer into the
// response. Event streams instead hold a subscription and a worker thread for as long as they stay
// open. The handlers keep a reference to the LiveTable, so it has to outlive the server.
struct ServeOptions {
    std::string listen = "127.0.0.1:8080";
    std::string filter;
    int interval_ms = 100;
    double table_check_s = 3.0;
    bool allow_writes = false;
    std::string token_file;
    // Sizes the worker pool as well as the limit on event streams, see configure().
    std::size_t max_clients = 32;
    // Both empty means plain HTTP; the callback refuses one without the other.
    std::string tls_cert, tls_key;
    std::string log_file;
};

// "HOST:PORT", "[v6]:PORT" or ":PORT" (the loopback address).
std::pair<std::string, int> listen_address(const std::string& text) {
    // The last colon splits the text, so the colons inside a bracketed IPv6 address stay with the
    // host: "[::1]:8080" gives "[::1]" and "8080", and the brackets are then removed to leave
    // "::1".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw plantlib::ValueError("--listen " + text + ": give ADDRESS:PORT");
    std::string host = text.substr(0, colon);
    const std::string port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "127.0.0.1";
    int port = -1;
    // Digits only and at most five of them, so std::stoi can neither throw nor overflow. Anything
    // else leaves port at -1 and fails the range check below, as does a five-digit number such as
    // 70000. Port 0 passes and later means any free port.
    if (!port_text.empty() && port_text.size() <= 5 && port_text.find_first_not_of("0123456789") == std::string::npos)
        port = std::stoi(port_text);
    if (port < 0 || port > 65535) throw plantlib::ValueError("--listen " + text + ": the port is 0..65535");
    return {host, port};
}

// Copies an Answer into the response. The WWW-Authenticate header tells the client that a bearer
// token is expected.
void put(httplib::Response& res, const Answer& a) {
    res.status = a.status;
    if (a.ask_for_token) res.set_header("WWW-Authenticate", "Bearer");
    res.set_content(a.body, a.content_type.c_str());
}

// Texts for errors that come with a status but no body. The 16 KiB named under 413 repeats the
// limit given to set_payload_max_length, so the two must change together.
std::string_view reason_of(int status) {
    switch (status) {
        case 400: return "malformed request";
        case 404: return "no such resource";
        case 405: return "method not allowed";
        case 413: return "request body too large (at most 16 KiB)";
        case 414: return "request line too long";
        case 415: return "unsupported media type";
        case 431: return "request headers too large";
        case 503: return "service unavailable";
        default: return status >= 500 ? "server error" : "refused";
    }
}

void configure(httplib::Server& svr, plantctl::web::LiveTable& live, const ServeOptions& o) {
    // An open event stream occupies one worker until it ends. With the default of 32 streams the
    // pool has 40 threads, which leaves 8 for pages, snapshots and writes even when every stream
    // slot is taken.
    const std::size_t threads = o.max_clients + 8;
    // The server takes ownership of the queue returned here and deletes it.
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Slow clients are cut off instead of holding a worker: a request must arrive, and an answer
    // be taken, within these.
    svr.set_read_timeout(5, 0);
    svr.set_write_timeout(5, 0);
    svr.set_keep_alive_timeout(5);
    svr.set_keep_alive_max_count(100);
    svr.set_payload_max_length(16 * 1024);
    svr.set_tcp_nodelay(true);
    // No cookies are ever set, so another site cannot make a browser write; no CORS header, so no
    // other origin reads the answers; the page loads nothing but its own files.
    svr.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });
    // httplib calls this for error statuses, including those a handler set itself. Only an empty
    // body is filled in, so the more exact message of a handler survives.
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) put(res, plantctl::web::error_answer(res.status, reason_of(res.status)));
    });
    // Catches what a handler throws. The exception arrives as a pointer and has to be rethrown to
    // read its text; one not derived from std::exception keeps the general wording.
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string why = "server error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        plantlib::log_error("shm serve: {}", why);
        put(res, plantctl::web::error_answer(500, why));
    });

    for (const char* path : {"/", "/index.html", "/app.js", "/app.css", "/favicon.svg"}) {
        svr.Get(path, [](const httplib::Request& req, httplib::Response& res) {
            // One handler serves all five paths, with the request path as the lookup key.
            const auto a = plantctl::web::asset(req.path);
            if (!a) return put(res, plantctl::web::error_answer(404, "no such resource"));
            res.set_content(std::string(a->body), std::string(a->content_type).c_str());
        });
    }
    svr.Get("/api/variables", [&live](const httplib::Request&, httplib::Response& res) { put(res, live.snapshot()); });
    // The group uses [\s\S] because "." does not match a line break in this regex dialect. It also
    // takes slashes, so "/api/variables/a/b" passes the name "a/b" on whole.
    svr.Post(R"(/api/variables/([\s\S]*))", [&live](const httplib::Request& req, httplib::Response& res) {
        // Address and port together tell apart several clients behind the same address.
        const std::string client = req.remote_addr + ":" + std::to_string(req.remote_port);
        put(res, live.write(req.matches[1].str(), req.get_header_value("Authorization"),
                            req.get_header_value("Content-Type"), req.body, client));
    });
    const auto heartbeat = live.options().heartbeat;
    svr.Get("/api/events", [&live, heartbeat](const httplib::Request& req, httplib::Response& res) {
        std::optional<std::uint64_t> last;
        // A browser sends this header when it reconnects, naming the last event it received.
        // Without it `last` stays empty and the subscription begins with no earlier position.
        if (req.has_header("Last-Event-ID")) last = plantctl::web::event_id(req.get_header_value("Last-Event-ID"));
        auto sub = live.subscribe(last);
        // No subscription means that no stream slot is free. The client is asked to try again in
        // five seconds.
        if (!sub) {
            res.set_header("Retry-After", "5");
            return put(res, plantctl::web::error_answer(503, "too many event streams (at most " +
                                                                 std::to_string(live.options().max_clients) +
                                                                 ", --max-clients)"));
        }
        // httplib calls the provider again and again until it returns false, then runs the release
        // callback, which gives the subscription back. Both lambdas hold their own copy of `sub`,
        // and the provider is mutable because `first` changes between calls.
        res.set_chunked_content_provider(
            "text/event-stream",
            [&live, sub, heartbeat, first = true](std::size_t, httplib::DataSink& sink) mutable {
                std::string out;
                if (first) {
                    // The browser comes back one second after a lost connection.
                    out = "retry: 1000\n\n";
                    first = false;
                }
                // Waits for frames, with the heartbeat time as its limit, so a quiet stream still
                // comes round to write something.
                const auto frames = sub->take(heartbeat);
                // Checked before writing: a subscription that was dropped or closed ends the
                // stream, and the frames just taken are not sent.
                if (sub->dropped() || sub->closed()) return false;
                // The heartbeat goes out only when there is nothing else to send. A first round
                // without frames sends just the retry line; the next round without frames sends
                // the heartbeat. A failed write here is also how a vanished client is noticed on a
                // quiet table.
                if (frames.empty() && out.empty()) out = live.heartbeat_frame();
                if (!out.empty() && !sink.write(out.data(), out.size())) return false;
                for (const auto& f : frames)
                    if (!sink.write(f->data(), f->size())) return false;
                return true;
            },
            [&live, sub](bool) { live.unsubscribe(sub); });
    });
}

}  // namespace

void plantctl::add_shm_serve(CLI::App& shm) {
    // CLI11 writes into these fields while parsing, after this function has returned. The
    // callback's shared pointer keeps them alive until then.
    auto o = std::make_shared<ServeOptions>();
    auto* serve = shm.add_subcommand(
        "serve",
        "Serve the live table to browsers over HTTP: the page at /, GET /api/variables (a snapshot), GET "
        "/api/events (server-sent events of the changes), and, only with --allow-writes and --token-file, POST "
        "/api/variables/NAME {\"value\": \"...\"} with Authorization: Bearer <token>. Runs until interrupted "
        "(Ctrl+C, SIGTERM); waits for the table when there is none and follows it when it goes and comes back.");
    serve->add_option("--listen", o->listen,
                      "ADDRESS:PORT to listen on (default 127.0.0.1:8080, this machine only; 0.0.0.0:8080 for "
                      "every network of the machine)");
    serve->add_option("--filter", o->filter, "the variables served, as the FILTER of list (default: every one)");
    serve->add_option("--interval", o->interval_ms, "milliseconds between two looks at the table (default 100)")
        ->check(CLI::Range(10, 60'000));
    serve
        ->add_option("--table-check", o->table_check_s,
                     "seconds between two checks that the control system's table is still there (default 3)")
        ->check(CLI::Range(0.1, 3600.0));
    serve->add_flag("--allow-writes", o->allow_writes, "accept writes from clients that send the token");
    serve->add_option("--token-file", o->token_file,
                      "the file holding the write token (its first line, at least 16 characters; readable by its "
                      "owner only)");
    serve->add_option("--max-clients", o->max_clients, "event streams at once (default 32); more get 503")
        ->check(CLI::Range(1, 1000));
    serve->add_option("--tls-cert", o->tls_cert, "PEM certificate: serve HTTPS (with --tls-key)");
    serve->add_option("--tls-key", o->tls_key, "PEM private key of --tls-cert");
    serve->add_option("--log", o->log_file,
                      "also append the log (writes, refusals, the table's comings and goings) to FILE");
    serve->callback([o] {
        const auto [host, port] = listen_address(o->listen);
        plantctl::web::Options wo;
        wo.filter = o->filter;
        wo.interval = std::chrono::milliseconds(o->interval_ms);
        // Fractions of a second are kept down to the millisecond: 2.5 becomes 2500.
        wo.table_check = std::chrono::milliseconds(static_cast<long>(o->table_check_s * 1000));
        wo.max_clients = o->max_clients;
        wo.allow_writes = o->allow_writes;
        // The option checks come before anything is opened or started, so a wrong combination ends
        // the command without side effects.
        if (o->allow_writes && o->token_file.empty())
            throw plantlib::ValueError(
                "--allow-writes needs --token-file FILE (the token is never given on the "
                "command line)");
        if (!o->token_file.empty() && !o->allow_writes)
            throw plantlib::ValueError("--token-file is for --allow-writes; without it the server is read-only");
        if (o->allow_writes) wo.token = plantctl::web::read_token_file(o->token_file);
        // True when exactly one of the two is given.
        if (o->tls_cert.empty() != o->tls_key.empty())
            throw plantlib::ValueError("--tls-cert and --tls-key go together");

#ifdef __GLIBC__
        // A snapshot of a large table is megabytes, copied once more per client into its HTTP chunk
        // by the worker thread that sends it. glibc would raise its mmap threshold after the first
        // of them is freed and keep the later ones in each thread's arena, hundreds of megabytes
        // for a few dozen clients; a fixed threshold hands every such block back when it is freed.
        mallopt(M_MMAP_THRESHOLD, 512 * 1024);
#endif
        plantlib::logging_setup(plantlib::LogLevel::info, o->log_file);
        // Declared before `svr`, so it is destroyed after the server whose handlers refer to it.
        plantctl::web::LiveTable live(wo);

        std::unique_ptr<httplib::Server> svr;
        if (!o->tls_cert.empty()) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
            plantctl::require_readable_file(o->tls_cert);
            plantctl::require_readable_file(o->tls_key);
            auto tls = std::make_unique<httplib::SSLServer>(o->tls_cert.c_str(), o->tls_key.c_str());
            // The SSLServer constructor does not throw on a bad certificate or key; it only leaves
            // the server invalid, so this has to be asked.
            if (!tls->is_valid())
                throw plantlib::FileError(o->tls_cert + ", " + o->tls_key + ": not a certificate and its key");
            svr = std::move(tls);
#else
            throw plantlib::ValueError("this build has no TLS; put the server behind a TLS proxy (see the README)");
#endif
        } else {
            svr = std::make_unique<httplib::Server>();
        }
        // Routes, limits and the task queue must be in place before listening begins.
        configure(*svr, live, *o);
        // Brings two kinds of result to one: bind_to_any_port returns the port it chose or a
        // negative number, bind_to_port only success or failure. Afterwards `bound` is the real
        // port, or negative on failure.
        const int bound =
            port == 0 ? svr->bind_to_any_port(host.c_str()) : (svr->bind_to_port(host.c_str(), port) ? port : -1);
        if (bound < 0)
            throw plantlib::FileError("--listen " + o->listen +
                                      ": cannot listen there (in use, or not an address of this machine)");
        // Started only once the port is held, so a failed bind never leaves a running table
        // behind.
        live.start();
        const std::string url = std::string(o->tls_cert.empty() ? "http" : "https") + "://" +
                                (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                std::to_string(bound) + "/";
        plantlib::log_info("shm serve: listening on {}{}", url,
                           o->allow_writes ? " (writes allowed with the token)" : " (read-only)");
        plantlib::NodeRecord started;
        started.set("url", plantlib::Value(url));
        started.set("writes", plantlib::Value(o->allow_writes));
        plantctl::stream_json(started);

        plantctl::catch_interrupts();
        std::atomic<bool> done{false};
        // listen_after_bind blocks this thread, so a second one looks every 50 ms for an interrupt
        // and stops the table and then the server. It leaves its loop on `done` too, in case
        // listening ends by itself.
        std::thread stopper([&] {
            while (!done && !plantctl::interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            live.stop();
            svr->stop();
        });
        svr->listen_after_bind();
        // Releases the stopper if no interrupt came. The join must follow before this scope ends,
        // since the thread uses `live`, `svr` and `done` by reference.
        done = true;
        stopper.join();
        plantctl::release_interrupts();
    });
}
