/*
 * Follows the shared-memory table and serves its state as JSON answers and as server-sent event
 * frames. One follower thread calls step(), which opens or re-checks the table and then looks for
 * changes; each change frame goes through publish() into a bounded history and to the queue of
 * each subscriber, whose reader collects it with take(). table_mutex_ guards the table, the feed
 * and the per-variable texts, hub_mutex_ the subscribers, history, generation and live state;
 * where both are held, table_mutex_ is taken first. Writes go straight to the cell, and
 * subscribers learn of them from a later look.
 */
#include "web_view.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

#include "io/file.hpp"
#include "plantlib/cell_text.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/logging.hpp"
#include "plantlib/streams.hpp"
#include "plantlib/symbolic_names.hpp"
#include "text/utf8.hpp"

namespace plantctl::web {

namespace {

using Clock = std::chrono::steady_clock;

// Outside text (a name from a URL, a reason naming it) as JSON, whatever its bytes: a name that is
// not UTF-8 is shown with its bad bytes as U+FFFD, never refused on the way out.
void append_text(std::string& out, std::string_view s) {
    if (plantlib::text::utf8_error_offset(s) == std::string_view::npos) {
        plantlib::append_json_string(out, s);
        return;
    }
    std::string clean;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            clean += static_cast<char>(*p++);
            continue;
        }
        const unsigned char* q = p;
        // decode_utf8 moves q past a whole character. On a failure only one byte is skipped, so
        // the loop advances and a good character after the bad byte survives: the bytes 41 FF 42
        // become A, U+FFFD, B.
        const long cp = plantlib::text::decode_utf8(q, end);
        if (cp < 0) {
            clean += "\xEF\xBF\xBD";
            ++p;
        } else {
            clean.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
            p = q;
        }
    }
    plantlib::append_json_string(out, clean);
}

// The blank line ends the event. There is no id line, so the browser keeps the id of the last
// change or snapshot, and a reconnect resumes from there.
std::string status_frame(bool live, std::string_view message) {
    std::string f = "event: status\ndata: {\"table\": ";
    f += live ? "\"live\"" : "\"absent\"";
    f += ", \"message\": ";
    append_text(f, message);
    f += "}\n\n";
    return f;
}

// Wall-clock milliseconds times 1000: the first generation of a run, above every generation an
// earlier run on this machine can have reached (one look per millisecond at most), so a browser
// that comes back with an id of an earlier run is never resumed on this run's numbers.
std::uint64_t first_generation_of_run() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return static_cast<std::uint64_t>(ms) * 1000u;
}

}  // namespace

Answer error_answer(int status, std::string_view message) {
    Answer a;
    a.status = status;
    a.body = "{\"error\": ";
    append_text(a.body, message);
    a.body += ", \"status\": " + std::to_string(status) + "}";
    return a;
}

// The scheme is compared without regard to ASCII letter case, so "bearer abc" gives "abc" too.
// Nothing after "Bearer " gives nothing, and what follows the one space is returned untrimmed.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
    constexpr std::string_view scheme = "Bearer ";
    if (authorization.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = authorization[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        const char want = (scheme[i] >= 'A' && scheme[i] <= 'Z') ? static_cast<char>(scheme[i] - 'A' + 'a') : scheme[i];
        if (lower != want) return std::nullopt;
    }
    return authorization.substr(scheme.size());
}

bool same_secret(std::string_view given, std::string_view expected) noexcept {
    // Every byte of the expected token is looked at whatever the given one holds, so the time
    // tells nothing of how many leading bytes were right.
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    // A longer token that begins with the expected one fails on the size bit set above; a shorter
    // one is compared as if filled up with zeros and fails on that bit too.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0 && !expected.empty();
}

std::string read_token_file(const std::string& path) {
    plantlib::io::File f = plantlib::io::File::open(path, plantlib::io::Open::read);
    if (!f) throw plantlib::FileError(path + ": the token file cannot be opened");
#ifndef _WIN32
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw plantlib::FileError(path + ": the token file cannot be read");
    if ((st.st_mode & 077) != 0)
        throw plantlib::FileError(path + ": the token file is readable by others; chmod 600 " + path);
#endif
    std::string content = f.read_all();
    // Only the first line counts, so the newline an editor adds is not part of the token. Spaces
    // are kept and count towards the 16 characters.
    const auto nl = content.find_first_of("\r\n");
    if (nl != std::string::npos) content.resize(nl);
    if (content.size() < 16)
        throw plantlib::FileError(path + ": the token is too short (" + std::to_string(content.size()) +
                                  " characters; at least 16)");
    return content;
}

std::optional<std::uint64_t> event_id(std::string_view header) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits, so the loop
    // below cannot overflow; with twenty it could.
    if (header.empty() || header.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : header) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<const std::string>> Subscriber::take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // An empty result means a timeout, a dropped stream or a closed one; the reader tells them
    // apart with dropped() and closed(). A frame pushed before the wait began is returned at once.
    ready_.wait_for(lock, timeout, [&] { return !frames_.empty() || dropped_ || closed_; });
    std::vector<std::shared_ptr<const std::string>> out;
    if (dropped_ || closed_) return out;
    out.assign(frames_.begin(), frames_.end());
    frames_.clear();
    return out;
}

bool Subscriber::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool Subscriber::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void Subscriber::push(std::shared_ptr<const std::string> frame) {
    {
        std::lock_guard lock(mutex_);
        if (dropped_ || closed_) return;
        // With a limit of 3, the fourth waiting frame ends the stream. Leaving out single frames
        // instead would lose values, because a change frame holds only the variables that changed.
        if (frames_.size() >= limit_) {
            // Too far behind: its stream ends, and the table and the others go on.
            dropped_ = true;
            frames_.clear();
        } else {
            frames_.push_back(std::move(frame));
        }
    }
    ready_.notify_one();
}

void Subscriber::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        frames_.clear();
    }
    ready_.notify_one();
}

// ---------------------------------------------------------------------------------------------

struct LiveTable::Variables {
    // Per variable, in feed order: the JSON of its fixed members up to "value": and its key in a
    // change event, made once per opening so that a snapshot or an event is mostly copying.
    std::vector<std::string> row_head;
    std::vector<std::string> key;
    // Name to feed position, the same index as in the two vectors above. write() looks names up
    // here, so a variable outside the filter is unknown to it.
    std::unordered_map<std::string, std::size_t> index;
};

LiveTable::LiveTable(Options options) : options_(std::move(options)) {
    // The symbolic names as varlens finds them at its start; the page shows and filters by them.
    std::ostringstream said;
    symbolic_ = plantlib::startup_symbolic_names(said);
    if (!said.str().empty()) plantlib::log_info("{}", plantlib::text::trim(said.str()));
    generation_ = first_generation_of_run();
}

LiveTable::~LiveTable() { stop(); }

void LiveTable::start() {
    // The first step runs on the caller's thread, so a table that is already there is open, and
    // snapshot() can answer, before start() returns.
    step();
    follower_ = std::thread([this] { follow(); });
}

void LiveTable::stop() {
    {
        std::lock_guard lock(stop_mutex_);
        // Set under the lock so that the follower cannot test stopping_, miss the change and then
        // sleep through the notification.
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // Joined before the subscribers are closed, so no look can push to them afterwards. The
    // destructor calls stop() again after an explicit stop; joinable() is then false and the join
    // is skipped.
    if (follower_.joinable()) follower_.join();
    std::lock_guard lock(hub_mutex_);
    for (const auto& s : subscribers_) s->close();
    subscribers_.clear();
}

void LiveTable::follow() {
    auto next = Clock::now();
    for (;;) {
        // Looks keep a fixed beat instead of a fixed pause: with an interval of 100 ms and a look
        // that took 30 ms, the wait is 70 ms.
        next += options_.interval;
        const auto now = Clock::now();
        // A follower that fell behind (a slow machine, a stopped process) starts afresh rather
        // than looking many times in a row.
        if (next < now) next = now;
        {
            std::unique_lock lock(stop_mutex_);
            // Without a table it is looked for once per table check, not at every interval.
            const auto until = table_open() ? next : now + options_.table_check;
            if (stop_cv_.wait_until(lock, until, [&] { return stopping_; })) return;
        }
        step();
    }
}

void LiveTable::step() {
    std::lock_guard lock(table_mutex_);
    if (!table_) {
        open_table();
        return;
    }
    if (Clock::now() - last_check_ >= options_.table_check) {
        check_table();
        if (!table_) return;
    }
    look();
}

void LiveTable::open_table() {
    last_check_ = Clock::now();
    bool was_live;
    {
        // A short lock for one copy: the hub is not held while the library opens the table, so
        // heartbeats and client counts go on meanwhile.
        std::lock_guard hub(hub_mutex_);
        was_live = live_;
    }
    try {
        table_.emplace(plantlib::KelLibSh::open_existing(options_.library));
    } catch (const plantlib::Error& e) {
        table_.reset();
        // A table that stays away is tried again at every check, so the same reason is logged
        // once, and again only when it changes or the table was live in between.
        if (was_live || absent_reason_ != e.what()) plantlib::log_warning("shm serve: {}", e.what());
        absent_reason_ = e.what();
        std::lock_guard hub(hub_mutex_);
        if (live_ || state_message_ != absent_reason_) {
            live_ = false;
            state_message_ = absent_reason_;
            const auto frame = std::make_shared<const std::string>(status_frame(false, state_message_));
            for (const auto& s : subscribers_) s->push(frame);
        }
        return;
    }
    auto names = plantlib::matching_variable_names(*table_, plantlib::VariableFilter(options_.filter), symbolic_);
    // The same variables as before the table went away: the feed goes on, and the next look
    // reports what changed meanwhile, so a client that stayed connected needs no new snapshot.
    if (feed_ && feed_->names() == names && feed_->rebind(*table_)) {
        // The regular check of a table that never went away ends here: nothing is sent or logged,
        // and step() goes on to look().
        if (was_live) return;
        plantlib::log_info("shm serve: the table is back ({} variables)", feed_->size());
        {
            std::lock_guard hub(hub_mutex_);
            live_ = true;
            state_message_.clear();
            const auto frame = std::make_shared<const std::string>(status_frame(true, "the table is back"));
            for (const auto& s : subscribers_) s->push(frame);
        }
        look();
        return;
    }
    std::uint64_t first;
    {
        std::lock_guard hub(hub_mutex_);
        first = generation_ + 1;
    }
    feed_.emplace(*table_, std::move(names), plantlib::ChangeFeed::Options{.first_generation = first});
    auto vars = std::make_shared<Variables>();
    vars->row_head.reserve(feed_->size());
    vars->key.reserve(feed_->size());
    for (std::size_t i = 0; i < feed_->size(); ++i) {
        const std::string& name = feed_->name(i);
        const char type = feed_->type(i);
        std::string head = "{\"name\": ";
        plantlib::append_json_string(head, name);
        head += ", \"type\": \"";
        head += type;
        head += "\", \"kind\": \"";
        head += plantlib::CellValue::kind_name(feed_->kind(i));
        head += "\", \"symbolic\": ";
        const std::string* symbolic = symbolic_.find(name);
        plantlib::append_json_string(head, symbolic ? *symbolic : std::string());
        head += ", \"range\": ";
        plantlib::append_json_string(head, plantlib::cell_type_description(type));
        head += ", \"value\": ";
        // The head stops right before the value; snapshot_json_locked() adds the value's text and
        // the closing brace.
        vars->row_head.push_back(std::move(head));
        std::string key;
        plantlib::append_json_string(key, name);
        key += ": ";
        vars->key.push_back(std::move(key));
        vars->index.emplace(name, i);
    }
    variables_ = std::move(vars);
    plantlib::log_info("shm serve: following {} variables of the table", feed_->size());
    std::lock_guard hub(hub_mutex_);
    live_ = true;
    state_message_.clear();
    generation_ = feed_->generation();
    // The old history belongs to the feed just replaced and cannot bridge to this one; once it is
    // cleared, subscribe() answers an older id with a snapshot. The new state and its snapshot go
    // out under one lock, so no subscriber joins between them.
    history_.clear();
    const auto frame = snapshot_frame_locked();
    for (const auto& s : subscribers_) s->push(frame);
}

void LiveTable::check_table() {
    // The control system may have gone: close the table, and open it again if it is still there.
    // Until then the feed stays, unbound, so that the same table coming back resumes it.
    table_.reset();
    // live_ stays true between the two steps, so when the table is still there, table_open() and
    // the clients notice nothing.
    open_table();
}

void LiveTable::look() {
    const auto changed = feed_->look();
    if (changed.empty()) return;
    const std::uint64_t g = feed_->generation();
    auto frame = std::make_shared<std::string>();
    std::string& f = *frame;
    f.reserve(64 + changed.size() * 40);
    // With two changes at generation 7 the data line reads {"generation": 7, "values": {"A": "1",
    // "B": "0"}}. The id line carries the same number, which the browser sends back when it
    // reconnects.
    f +=
        "id: " + std::to_string(g) + "\nevent: change\ndata: {\"generation\": " + std::to_string(g) + ", \"values\": {";
    bool first = true;
    for (const auto i : changed) {
        if (!first) f += ", ";
        first = false;
        f += variables_->key[i];
        plantlib::append_json_string(f, plantlib::cell_value_text(feed_->value(i)));
    }
    f += "}}\n\n";
    publish(std::move(frame), g);
}

void LiveTable::publish(std::shared_ptr<const std::string> frame, std::uint64_t generation) {
    // Generation, history and queues change under one lock: a subscriber that joined before gets
    // this frame pushed, and one that joins later finds it in the history or already contained in
    // the snapshot.
    std::lock_guard hub(hub_mutex_);
    generation_ = generation;
    history_.emplace_back(generation, frame);
    while (history_.size() > options_.history) history_.pop_front();
    for (const auto& s : subscribers_) s->push(frame);
}

std::string LiveTable::snapshot_json_locked() const {
    std::string out;
    const std::size_t n = feed_ ? feed_->size() : 0;
    out.reserve(128 + n * 160);
    out += "{\"generation\": " + std::to_string(feed_ ? feed_->generation() : generation_);
    out += ", \"writes\": ";
    out += options_.allow_writes ? "true" : "false";
    out += ", \"filter\": ";
    append_text(out, options_.filter);
    out += ", \"interval_ms\": " + std::to_string(options_.interval.count());
    out += ", \"variables\": [";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += variables_->row_head[i];
        plantlib::append_json_string(out, plantlib::cell_value_text(feed_->value(i)));
        out += '}';
    }
    out += "]}";
    return out;
}

std::shared_ptr<const std::string> LiveTable::snapshot_frame_locked() const {
    const std::uint64_t g = feed_->generation();
    // Clients that connect at the same generation share one string, so many browsers reconnecting
    // together cost one rendering. This relies on values and row heads staying the same while the
    // generation does. Both callers hold both locks, which guard this cache too.
    if (snapshot_frame_ && snapshot_frame_generation_ == g) return snapshot_frame_;
    auto f = std::make_shared<std::string>("id: " + std::to_string(g) + "\nevent: snapshot\ndata: ");
    *f += snapshot_json_locked();
    *f += "\n\n";
    snapshot_frame_ = f;
    snapshot_frame_generation_ = g;
    return f;
}

Answer LiveTable::snapshot() const {
    std::lock_guard lock(table_mutex_);
    if (!table_) return error_answer(503, absent_reason_);
    Answer a;
    a.body = snapshot_json_locked();
    return a;
}

Answer LiveTable::write(std::string_view name, std::string_view authorization, std::string_view content_type,
                        std::string_view body, std::string_view client) {
    const auto refuse = [&](int status, const std::string& why) {
        std::string shown;
        append_text(shown, name);
        plantlib::log_warning("shm serve: write of {} from {} refused: {}", shown, client, why);
        Answer a = error_answer(status, why);
        a.ask_for_token = status == 401;
        return a;
    };
    // The checks go from permission to content: writes switched on, token, name, media type, body.
    // A caller without the right token therefore learns nothing about which variables exist, and
    // its body is not parsed.
    if (!options_.allow_writes) return refuse(403, "writes are off on this server (started without --allow-writes)");
    const auto token = bearer_token(authorization);
    if (!token) return refuse(401, "a write needs the token: Authorization: Bearer <token>");
    if (!same_secret(*token, options_.token)) return refuse(403, "wrong token");
    if (name.find('\0') != std::string_view::npos) return refuse(400, "a variable name holds no NUL");
    if (plantlib::text::utf8_error_offset(name) != std::string_view::npos)
        return refuse(400, "a variable name is UTF-8");
    const std::string_view media = content_type.substr(0, content_type.find(';'));
    if (plantlib::text::trim_ascii(media) != "application/json")
        return refuse(415, "the body is JSON: Content-Type: application/json");
    std::string text;
    try {
        const plantlib::Value v = plantlib::json_value_from_text(body);
        const plantlib::Value* value = v.is_record() ? v.as_record().find("value") : nullptr;
        if (!value || !value->is_text()) return refuse(400, "the body is {\"value\": \"<text as typed>\"}");
        text = value->as_text();
    } catch (const plantlib::Error& e) {
        return refuse(400, std::string("the body is not JSON: ") + e.what());
    }

    // Locked only now, so parsing a body does not hold up the follower. The lock is kept until the
    // answer is made, so a table check cannot close the table in the middle of the write.
    std::lock_guard lock(table_mutex_);
    if (!table_) return error_answer(503, absent_reason_);
    const auto it = variables_->index.find(std::string(name));
    if (it == variables_->index.end()) return refuse(404, "no variable " + std::string(name) + " on this server");
    try {
        // No event is pushed here: the follower's next look finds the changed cell and tells the
        // subscribers, the writer's own page included. The answer carries w.after, read from the
        // result of the write, not the text that was typed.
        const auto w = plantlib::write_cell_text(feed_->cell(it->second), name, text);
        plantlib::log_info("shm serve: write from {}: {}: {} -> {}", client, name, plantlib::cell_value_text(w.before),
                           plantlib::cell_value_text(w.after));
        Answer a;
        a.body = "{\"name\": ";
        plantlib::append_json_string(a.body, name);
        a.body += ", \"value\": ";
        plantlib::append_json_string(a.body, plantlib::cell_value_text(w.after));
        a.body += ", \"outcome\": ";
        plantlib::append_json_string(a.body, w.outcome);
        a.body += "}";
        return a;
    } catch (const plantlib::ValueError& e) {
        return refuse(422, e.what());
    } catch (const plantlib::TypeError& e) {
        return refuse(422, e.what());
    }
}

std::shared_ptr<Subscriber> LiveTable::subscribe(std::optional<std::uint64_t> last_event_id) {
    // Both locks are held to the end: the feed must not move on while the first frames are chosen,
    // and no event may be published before the subscriber is in the list.
    std::lock_guard lock(table_mutex_);
    std::lock_guard hub(hub_mutex_);
    if (subscribers_.size() >= options_.max_clients) return nullptr;
    auto s = std::make_shared<Subscriber>(options_.client_queue);
    if (!live_) {
        s->push(std::make_shared<const std::string>(status_frame(false, state_message_)));
    } else if (last_event_id && *last_event_id == generation_) {
        // Nothing missed.
    } else if (last_event_id && *last_event_id < generation_ && !history_.empty() &&
               history_.front().first <= *last_event_id + 1) {
        // With 101 to 105 in the history, a client that saw 103 is sent 104 and 105, and one that
        // saw 100 gets all five. One that saw 99 also missed 100, which is gone, so it gets a
        // snapshot, as does an id above generation_.
        for (const auto& [g, frame] : history_)
            if (g > *last_event_id) s->push(frame);
    } else {
        s->push(snapshot_frame_locked());
    }
    subscribers_.push_back(s);
    return s;
}

void LiveTable::unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard hub(hub_mutex_);
    subscribers_.remove(s);
}

std::string LiveTable::heartbeat_frame() const {
    std::lock_guard hub(hub_mutex_);
    return "event: heartbeat\ndata: {\"generation\": " + std::to_string(generation_) +
           ", \"table\": " + (live_ ? "\"live\"" : "\"absent\"") + "}\n\n";
}

bool LiveTable::table_open() const {
    // Reads live_ and not table_, which is guarded by table_mutex_ and is empty for a moment
    // during each check.
    std::lock_guard hub(hub_mutex_);
    return live_;
}

std::uint64_t LiveTable::generation() const {
    std::lock_guard hub(hub_mutex_);
    return generation_;
}

std::size_t LiveTable::clients() const {
    std::lock_guard hub(hub_mutex_);
    return subscribers_.size();
}

}  // namespace plantctl::web
