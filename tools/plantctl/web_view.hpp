#pragma once
// The live table for browsers, without the HTTP layer: a thread that follows the table through the
// library's change feed and turns each look into a server-sent event, the clients' queues, and the
// answers of the API (snapshot, writes, errors). cmd_shm_serve.cpp puts it behind cpp-httplib; the
// fuzz target drives the same request handling with its own inputs.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "plantlib/change_feed.hpp"
#include "plantlib/libsh.hpp"
#include "plantlib/signals.hpp"

namespace plantctl::web {

struct Options {
    std::string filter;
    std::chrono::milliseconds interval{100};
    // How often the table is closed and opened again to learn whether the control system is
    // still there (the mapping of a table that went away stays readable, frozen). Opening binds
    // every record again, which at 20,000 variables costs more than the looks do.
    std::chrono::milliseconds table_check{3000};
    std::chrono::milliseconds heartbeat{1000};
    bool allow_writes = false;
    std::string token;  // the bearer token, when writes are allowed
    std::size_t max_clients = 32;
    std::size_t client_queue = 256;  // events a client may fall behind before it is dropped
    std::size_t history = 600;       // events kept for a reconnect with Last-Event-ID
    std::string library;             // libsh; empty: the platform's
};

// One answer of the API.
struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    bool ask_for_token = false;  // 401: a WWW-Authenticate header goes with it
};

// The JSON error body every refusal carries: {"error": "<message>", "status": <status>}.
Answer error_answer(int status, std::string_view message);

// The token a request carries in "Authorization: Bearer <token>", or none.
std::optional<std::string_view> bearer_token(std::string_view authorization);
// Equal texts, compared in time that depends only on the length of the expected one.
bool same_secret(std::string_view given, std::string_view expected) noexcept;
// A token file's content as the token: the first line without its line end. FileError naming the
// file when it is readable by others (on POSIX) or holds fewer than 16 characters.
std::string read_token_file(const std::string& path);
// The generation a Last-Event-ID header names, or none for anything but decimal digits.
std::optional<std::uint64_t> event_id(std::string_view header);

// One client of the event stream: the frames waiting for it, at most the queue's size; a client
// that falls further behind is dropped, which closes its stream (it may reconnect and resume).
class Subscriber {
public:
    explicit Subscriber(std::size_t limit) : limit_(limit) {}
    // Waits up to `timeout` for frames; none on timeout. Once dropped or closed: empty, at once.
    std::vector<std::shared_ptr<const std::string>> take(std::chrono::milliseconds timeout);
    bool dropped() const;
    bool closed() const;

private:
    friend class LiveTable;
    void push(std::shared_ptr<const std::string> frame);  // under the table's hub lock
    void close();

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<const std::string>> frames_;
    std::size_t limit_;
    bool dropped_ = false;
    bool closed_ = false;
};

// The followed table, its clients and the API's answers. Thread-safe: the follower thread looks,
// request threads ask for snapshots, subscribe and write.
class LiveTable {
public:
    explicit LiveTable(Options options);
    ~LiveTable();
    LiveTable(const LiveTable&) = delete;
    LiveTable& operator=(const LiveTable&) = delete;

    // Starts the follower thread; stop() ends it and closes every client's stream.
    void start();
    void stop();
    // One step of the follower, for callers without the thread (the fuzz target): opens the table
    // when it is not open, else looks once.
    void step();

    // GET /api/variables: the snapshot; 503 while there is no table.
    Answer snapshot() const;
    // POST /api/variables/NAME: the checks, the write and its outcome; `client` goes into the log.
    Answer write(std::string_view name, std::string_view authorization, std::string_view content_type,
                 std::string_view body, std::string_view client);

    // GET /api/events: a new client, or none when --max-clients are connected. Its first frames
    // are the events after `last_event_id` when they are still kept, else a snapshot event.
    std::shared_ptr<Subscriber> subscribe(std::optional<std::uint64_t> last_event_id);
    void unsubscribe(const std::shared_ptr<Subscriber>& s);
    // The frame sent while nothing changes: the generation and the table's state.
    std::string heartbeat_frame() const;

    bool table_open() const;
    std::uint64_t generation() const;
    std::size_t clients() const;
    const Options& options() const noexcept { return options_; }

private:
    struct Variables;  // what one opening of the table shows, fixed until it closes
    void follow();
    void open_table();
    void check_table();
    void look();
    void lose_table(const std::string& why);
    void publish(std::shared_ptr<const std::string> frame, std::uint64_t generation);
    // The snapshot event of the current generation, made once for every client that connects
    // before the next change (after a restart all of them come back at once).
    std::shared_ptr<const std::string> snapshot_frame_locked() const;
    std::string snapshot_json_locked() const;

    Options options_;
    plantlib::SignalNameMap symbolic_;
    bool symbolic_loaded_ = false;

    // The table side: the follower and writers, under table_mutex_.
    mutable std::mutex table_mutex_;
    std::optional<plantlib::KelLibSh> table_;
    std::optional<plantlib::ChangeFeed> feed_;
    std::shared_ptr<const Variables> variables_;
    std::string absent_reason_ = "no shared-memory table yet";
    std::chrono::steady_clock::time_point last_check_{};
    mutable std::shared_ptr<const std::string> snapshot_frame_;
    mutable std::uint64_t snapshot_frame_generation_ = 0;

    // The clients' side, under hub_mutex_ (taken inside table_mutex_, never around it).
    mutable std::mutex hub_mutex_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
    std::deque<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> history_;
    std::uint64_t generation_ = 0;
    bool live_ = false;
    std::string state_message_;

    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::thread follower_;
};

// The server's own files: the page, its script and its style (served from the binary).
struct Asset {
    std::string_view content_type;
    std::string_view body;
};
std::optional<Asset> asset(std::string_view path);

}  // namespace plantctl::web
