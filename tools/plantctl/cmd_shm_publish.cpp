// plantctl shm publish: the live table on a company's MQTT broker, as a Sparkplug B edge node (or
// plain JSON). Two threads: this one looks at the table on schedule whatever the broker does and
// queues what changed; the broker's thread connects, reconnects with backoff, and sends what is
// queued. What the broker has not acknowledged stays queued (bounded), so an outage loses nothing
// within the bounds, and it goes out flagged historical after the next birth.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "command.hpp"
#include "mqtt_client.hpp"
#include "plantlib/cell_text.hpp"
#include "plantlib/change_feed.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/libsh.hpp"
#include "plantlib/logging.hpp"
#include "plantlib/sparkplug.hpp"
#include "plantlib/symbolic_names.hpp"
#include "shm_table.hpp"
#include "text/utf8.hpp"

namespace sp = plantlib::sparkplug;

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait between two connection attempts, and the MQTT keepalive: a broken connection
// is noticed within 1.5 keepalives, a broker that is back within one backoff.
constexpr std::chrono::seconds max_backoff{30};
// Together with max_backoff this makes the margin below 30 + 2 * 10 = 50 s. The help text of
// --buffer-minutes quotes that figure, so it has to follow any change here.
constexpr int keepalive_seconds = 10;
// What the outage buffer keeps beyond --buffer-minutes: the changes of an outage that long are
// all still held when the publisher has noticed the outage and found the broker back.
constexpr std::chrono::seconds outage_margin = max_backoff + std::chrono::seconds(2 * keepalive_seconds);
using plantctl::MqttClient;
using plantctl::MqttEvents;
using plantlib::CellValue;

// Filled by the option parser through references to the fields, so the values here are what an
// option left out means. BrokerSession and TableSide keep a reference to it, so it must outlive
// both.
struct PublishOptions {
    std::string broker, group, node, filter, format = "sparkplug";
    std::string username, password_file, password_given, client_id, log_file;
    int interval_ms = 100;
    double deadband = 0;
    bool allow_commands = false;
    bool wait = false;
    double buffer_minutes = 10;
    double buffer_megabytes = 64;
    // Empty means no counts at all, neither during the run nor at the end.
    std::optional<double> stats_seconds;
};

// An IPv6 host is held without its brackets, the form handed to the client's connect. text()
// serves log and error messages.
struct BrokerAddress {
    std::string host;
    int port = 1883;
    std::string text() const { return host + ":" + std::to_string(port); }
};

// mqtt://HOST[:PORT][/], HOST a name, an IPv4 address or an IPv6 one in brackets.
BrokerAddress parse_broker_url(const std::string& url) {
    // Throws on each call, so the checks below need no return after it and the code behind them
    // can rely on what they tested.
    const auto bad = [&](const std::string& why) {
        throw plantlib::ValueError("--broker '" + url + "': " + why + "; expected mqtt://HOST[:PORT]");
    };
    constexpr std::string_view scheme = "mqtt://";
    // Tested apart from the scheme check so that the user reads about TLS instead of the general
    // "not an MQTT URL".
    if (url.rfind("mqtts://", 0) == 0) bad("TLS (mqtts://) is not built in; use a TLS tunnel to the broker");
    if (url.rfind(scheme, 0) != 0) bad("not an MQTT URL");
    std::string rest = url.substr(scheme.size());
    // One closing slash is dropped; a second one, or a path, is caught by the next check.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find_first_of("/?#@ ") != std::string::npos) bad("only a host and a port may follow mqtt://");
    BrokerAddress a;
    std::string port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string::npos) bad("an IPv6 address without its ']'");
        // For "[::1]:1884" the bracket closes at index 4, so the host is the 3 characters "::1",
        // index 5 must be ':', and the port is what starts at index 6.
        a.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') bad("text after the IPv6 address");
            port = rest.substr(close + 2);
        }
    } else {
        // The first colon splits, so an IPv6 address without brackets is refused: "fe80::1" gives
        // the port ":1", which is not all digits, and "::1" gives an empty host.
        const auto colon = rest.find(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
    }
    if (a.host.empty()) bad("no host");
    // An absent port means 1883, but "host:" names a port and leaves it out. Both arrive here with
    // an empty string, and the trailing colon tells them apart.
    if (port.empty() && rest.ends_with(':')) bad("an empty port");
    if (!port.empty()) {
        // At most five characters, all digits, keep std::stoi from throwing: the largest value it
        // can see is 99999, which the range check then refuses.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) bad("port '" + port + "'");
        a.port = std::stoi(port);
        if (a.port < 1 || a.port > 65535) bad("port " + port + " outside 1..65535");
    }
    return a;
}

// The first line of the password file, without its line end.
std::string read_password(const std::string& path) {
    plantlib::require_readable_file(path);
    std::string all = plantlib::read_file(path);
    // Stopping at either character handles files with \n and with \r\n line ends. Other white
    // space stays part of the password.
    const auto end = all.find_first_of("\r\n");
    if (end != std::string::npos) all.resize(end);
    // Catches an empty file as well as one that begins with a line break.
    if (all.empty()) throw plantlib::ValueError(path + ": the password file's first line is empty");
    return all;
}

// Wall-clock time, for timestamps that other machines read. Schedules and timeouts use the steady
// Clock instead, so setting the system time does not disturb them.
std::uint64_t posix_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// --- the plain JSON form: one topic per plant, an object of the changed values per message.

void append_json_value(std::string& out, const CellValue& v) {
    switch (v.kind()) {
        case CellValue::Kind::integer: plantlib::append_json(out, plantlib::Value(v.as_int())); break;
        case CellValue::Kind::real: plantlib::append_json(out, plantlib::Value(v.as_real())); break;
        case CellValue::Kind::bytes:
            plantlib::append_json_string(out, plantlib::decode_cell_bytes(v.as_bytes()));
            break;
    }
}

// `"NAME":value,...` of the positions given; the message's braces, time and flag come at sending.
std::string json_members(const plantlib::ChangeFeed& feed, std::span<const std::uint32_t> positions) {
    std::string out;
    for (const auto i : positions) {
        // An empty string marks the first member: each pass appends at least a name and a colon,
        // so from the second position on the comma is due.
        if (!out.empty()) out += ',';
        plantlib::append_json_string(out, feed.name(i));
        out += ':';
        append_json_value(out, feed.value(i));
    }
    return out;
}

// The time goes out in seconds, so 1500 ms is written as 1.5. With no members the comma is left
// out too, and the object stays valid JSON with just its time.
std::string json_message(std::uint64_t captured_ms, std::string_view members, bool historical) {
    std::string out = "{\"t\":";
    plantlib::append_json(out, plantlib::Value(static_cast<double>(captured_ms) / 1000.0));
    if (historical) out += ",\"historical\":true";
    if (!members.empty()) {
        out += ',';
        out += members;
    }
    out += '}';
    return out;
}

// --- what the two threads share.

struct ReadyBirth {
    // Complete when the table's thread hands it over; the broker's thread sends it unchanged.
    std::string payload;
    std::uint64_t last_number = 0;  // messages numbered up to this were captured before it
};

// Decoded on the broker's thread but carried out on the table's thread, which alone touches the
// feed and its cells.
struct NodeCommand {
    sp::Metric metric;
};

// The mutex guards birth_wanted, birth_ready and commands, and is held just for taking or leaving
// them, so neither thread waits while the other builds a payload or talks to the network.
struct Shared {
    explicit Shared(sp::Outbox::Limits limits) : outbox(limits) {}

    sp::Outbox outbox;
    std::mutex mutex;
    // Cleared when the table's thread takes it at its next look. A later request overwrites one
    // not yet taken, so several requests between two looks give one birth.
    std::optional<std::uint64_t> birth_wanted;  // bdSeq of the birth the broker's thread waits for
    std::optional<ReadyBirth> birth_ready;
    std::deque<NodeCommand> commands;
    std::atomic<bool> stop{false};
    // Written on the broker's thread and read in publish() after the join, which is why it needs
    // no lock.
    std::exception_ptr fatal;
    std::atomic<bool> connected{false};
    // published counts data messages handed to the client, not acknowledgements, so a message sent
    // again after an outage counts again. Births are not counted.
    std::atomic<std::uint64_t> published{0}, reconnects{0};
};

// --- the broker's thread.

class BrokerSession {
public:
    // Options and shared state are held by reference and must outlive the session; address and
    // password are its own copies.
    BrokerSession(const PublishOptions& o, BrokerAddress address, std::string password, Shared& shared)
        : o_(o), address_(std::move(address)), password_(std::move(password)), s_(shared) {
        // Topics are fixed for the life of the session. The JSON form has no command topic, so it
        // never subscribes and takes no commands.
        json_ = o_.format == "json";
        if (json_) {
            data_topic_ = o_.group + "/" + o_.node;
            status_topic_ = data_topic_ + "/status";
        } else {
            birth_topic_ = sp::topic(o_.group, sp::MessageType::nbirth, o_.node);
            data_topic_ = sp::topic(o_.group, sp::MessageType::ndata, o_.node);
            death_topic_ = sp::topic(o_.group, sp::MessageType::ndeath, o_.node);
            command_topic_ = sp::topic(o_.group, sp::MessageType::ncmd, o_.node);
        }
    }

    // The waits between failed attempts are 1, 2, 4, 8, 16 and then 30 s. A connection that was up
    // resets them, so its loss is first retried after 1 s.
    void run() {
        auto backoff = std::chrono::seconds(1);
        bool said_unreachable = false;
        while (!s_.stop) {
            const auto outcome = connect_and_publish();
            if (outcome == Outcome::stopped || s_.stop) return;
            if (outcome == Outcome::was_connected) {
                backoff = std::chrono::seconds(1);
                said_unreachable = false;
            }
            // The first failure has its own warning in connect_and_publish; this line follows from
            // the second on and names the wait that comes next, since doubling happens after it.
            if (outcome == Outcome::unreachable && said_unreachable)
                plantlib::log_info("broker {}: still unreachable; retrying in {} s", address_.text(), backoff.count());
            said_unreachable = said_unreachable || outcome == Outcome::unreachable;
            // Waiting in slices of 50 ms lets a stop end the wait early instead of holding up the
            // join for up to 30 s.
            const auto until = Clock::now() + backoff;
            while (!s_.stop && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            backoff = std::min<std::chrono::seconds>(backoff * 2, max_backoff);
        }
    }

private:
    enum class Outcome { unreachable, refused, was_connected, stopped };

    // One connection from its will to its end. The caller learns how it ended; messages still
    // unacknowledged are back in the outbox by then.
    Outcome connect_and_publish() {
        // -1 stands for no answer yet; 0 is acceptance and higher values are the broker's refusal
        // codes.
        int connack = -1;
        bool gone = false;
        int gone_code = 0;
        // Messages sent but not acknowledged, by MQTT packet id. The callbacks and the loop below
        // share it and the other locals without a lock, so the callbacks have to run on this
        // thread, inside calls to the client.
        std::map<int, sp::BufferedData> in_flight;
        MqttEvents events;
        events.connected = [&](int code) { connack = code; };
        events.disconnected = [&](int code) {
            gone = true;
            gone_code = code;
        };
        // Births and status messages are not in the map, so their acknowledgements erase nothing.
        events.acknowledged = [&](int mid) { in_flight.erase(mid); };
        events.message = [&](std::string_view topic, std::string_view payload) { on_command(topic, payload); };

        // Declared after the locals that the callbacks capture, so it is destroyed before them.
        // The will must be set before connect, because MQTT carries it in the CONNECT packet.
        MqttClient client(client_id(), events);
        if (json_)
            client.set_will(status_topic_, "offline", 1, true);
        else
            client.set_will(death_topic_, sp::death_payload(bd_seq_, posix_ms()), 1, false);
        if (!o_.username.empty()) client.set_credentials(o_.username, password_);

        if (const auto failure = client.connect(address_.host, address_.port, keepalive_seconds); !failure.empty()) {
            plantlib::log_warning("broker {} unreachable: {}; retrying", address_.text(), failure);
            return Outcome::unreachable;
        }
        // A TCP connection is not yet an MQTT session: the broker's CONNACK is awaited for at most
        // 10 s, in short loops so that a stop is noticed.
        const auto answer_due = Clock::now() + std::chrono::seconds(10);
        while (connack < 0 && !gone && !s_.stop && Clock::now() < answer_due) client.loop(50);
        if (s_.stop) return Outcome::stopped;
        if (connack != 0) {
            // MQTT 3.1.1 uses 4 for a bad user name or password and 5 for not authorized. Trying
            // the same credentials again would not help, so these two end the whole command, while
            // other refusals are retried.
            if (connack == 4 || connack == 5) {
                const std::string who = o_.username.empty() ? "without a user name" : "as user '" + o_.username + "'";
                // Stored before stop is set; publish() rethrows it once both threads are done.
                s_.fatal =
                    std::make_exception_ptr(plantlib::Error("broker " + address_.text() + " refused the connection " +
                                                            who + ": " + MqttClient::refusal_text(connack)));
                s_.stop = true;
                return Outcome::stopped;
            }
            plantlib::log_warning("broker {} did not accept the connection: {}; retrying", address_.text(),
                                  connack > 0 ? MqttClient::refusal_text(connack) : "no answer");
            // A refusal other than 4 or 5, or no answer in time, is treated like a failed connect,
            // so the backoff keeps growing.
            return Outcome::unreachable;
        }

        plantlib::log_info("connected to broker {} as {}{}", address_.text(), client_id(),
                           json_ ? "" : " (bdSeq " + std::to_string(bd_seq_) + ")");
        // The first connection is not a reconnect.
        if (ever_connected_) ++s_.reconnects;
        ever_connected_ = true;
        s_.connected = true;
        if (json_) {
            // Retained, so it replaces the retained "offline" that an earlier will may have left,
            // and a later subscriber learns the state at once.
            client.publish(status_topic_, "online", 1, true);
        } else {
            client.subscribe(command_topic_, 1);
        }
        // The birth needs the feed, which belongs to the table's thread, so it is asked for here
        // and picked up by the loop below once a look has made it.
        request_birth();

        std::uint64_t birth_last_number = 0;
        // Holds all data back on a new connection until its birth is out: receivers need the birth
        // to know the aliases, and birth_last_number has no meaning before it.
        bool birth_sent = false;
        std::uint64_t seq = 0;
        while (!s_.stop && !gone) {
            if (!client.loop(20) && gone) break;
            // Also picks up later births on the same connection, asked for by a rebirth command or
            // a changed set of variables.
            if (auto birth = take_birth()) {
                client.publish(json_ ? data_topic_ : birth_topic_, birth->payload, json_ ? 1 : 0, false);
                birth_sent = true;
                birth_last_number = birth->last_number;
                // In Sparkplug the birth has sequence number 0, so the first data message after it
                // carries 1.
                seq = 1;
            }
            // At most 64 messages are unacknowledged at a time. The others wait in the outbox,
            // where the age and size limits apply.
            while (birth_sent && in_flight.size() < max_in_flight) {
                auto d = s_.outbox.pop();
                if (!d) break;
                // With a birth whose last_number is 7, messages 5 to 7 are older than the birth
                // and go out as historical, while 8 is live.
                const bool historical = d->number <= birth_last_number;
                // The payload is put together at sending time because the sequence number and the
                // historical flag depend on the connection; the buffered data holds neither, so it
                // can be sent again under new ones.
                const std::string payload = json_
                                                ? json_message(d->captured_ms, d->metrics, historical)
                                                : sp::payload_with_metrics(d->captured_ms, d->metrics, seq, historical);
                const int mid = client.publish(data_topic_, payload, 1, false);
                // The client did not take the message, so it returns to the outbox and the next
                // round tries again. The sequence number has not advanced, which leaves no gap.
                if (mid <= 0) {
                    std::vector<sp::BufferedData> back;
                    back.push_back(std::move(*d));
                    s_.outbox.put_back(std::move(back));
                    break;
                }
                in_flight.emplace(mid, std::move(*d));
                // One byte's range: after 255 comes 0.
                seq = (seq + 1) % 256;
                ++s_.published;
            }
        }
        s_.connected = false;
        if (s_.stop && !gone) {
            // Leaving on purpose: the death goes out now, not when the broker notices.
            if (json_)
                client.publish(status_topic_, "offline", 1, true);
            else
                client.publish(death_topic_, sp::death_payload(bd_seq_, posix_ms()), 1, false);
            // Up to 2 s for outstanding acknowledgements. A loop that reports failure ends the
            // wait at once.
            const auto until = Clock::now() + std::chrono::seconds(2);
            while (!in_flight.empty() && Clock::now() < until && client.loop(20)) {
            }
            // After a proper DISCONNECT the broker discards the will, which is why the death or
            // "offline" was published explicitly above.
            client.disconnect();
            client.loop(20);
        } else {
            plantlib::log_warning(
                "connection to broker {} lost ({}); {} messages unacknowledged, kept for sending again",
                address_.text(), gone_code, in_flight.size());
        }
        // Whatever the broker did not acknowledge goes out again, in order, after the next birth.
        std::vector<sp::BufferedData> back;
        for (auto& [mid, d] : in_flight) back.push_back(std::move(d));
        // The map is ordered by packet id, which wraps after 65535, so a message with id 1 may be
        // newer than one with id 65535. The capture number gives the true order.
        std::sort(back.begin(), back.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
        s_.outbox.put_back(std::move(back));
        // Advances after each accepted connection, modulo 256; failed attempts keep the number.
        // The will and the birth of one connection must carry the same value, so it may not change
        // while connected.
        bd_seq_ = (bd_seq_ + 1) % 256;
        return s_.stop ? Outcome::stopped : Outcome::was_connected;
    }

    // A broker closes the older connection when a second client arrives with the same id, so two
    // publishers with the same group and node need different --client-id values.
    std::string client_id() const {
        return o_.client_id.empty() ? "plantctl-" + o_.group + "-" + o_.node : o_.client_id;
    }

    void request_birth() {
        std::lock_guard lock(s_.mutex);
        s_.birth_wanted = bd_seq_;
        // A birth left over from the previous connection carries that connection's bdSeq and must
        // not be sent on this one.
        s_.birth_ready.reset();
    }

    // Takes the birth out of the shared state, so each one is sent once.
    std::optional<ReadyBirth> take_birth() {
        std::lock_guard lock(s_.mutex);
        return std::exchange(s_.birth_ready, std::nullopt);
    }

    void on_command(std::string_view topic, std::string_view payload) {
        if (json_ || topic != command_topic_) return;
        // Checked before decoding, so an oversized payload costs no decoding work.
        if (payload.size() > max_command_bytes) {
            plantlib::log_warning("mqtt: NCMD of {} bytes refused (at most {})", payload.size(), max_command_bytes);
            return;
        }
        sp::Payload p;
        try {
            p = sp::decode_payload(payload);
        } catch (const plantlib::Error& e) {
            // A malformed command is logged and dropped; the connection goes on.
            plantlib::log_warning("mqtt: NCMD refused: {}", e.what());
            return;
        }
        std::lock_guard lock(s_.mutex);
        for (auto& m : p.metrics) {
            // The name decides when there is one, otherwise the alias.
            const bool rebirth = m.name ? *m.name == sp::rebirth_metric : m.alias == sp::rebirth_alias;
            if (rebirth) {
                // Anything but a boolean true is ignored. Either way the metric ends here and is
                // not queued as a write to a variable.
                if (m.value == sp::Metric::Value(true)) {
                    plantlib::log_info("mqtt: rebirth asked for by NCMD");
                    // The connection is the same, so the new birth repeats its bdSeq.
                    s_.birth_wanted = bd_seq_;
                }
                continue;
            }
            // The bound matters while there is no table: nothing takes commands from the queue
            // then, and it would otherwise grow with each one received.
            if (s_.commands.size() < max_queued_commands) s_.commands.push_back({std::move(m)});
        }
    }

    static constexpr std::size_t max_in_flight = 64;
    static constexpr std::size_t max_command_bytes = 1 << 20;
    static constexpr std::size_t max_queued_commands = 10000;

    const PublishOptions& o_;
    BrokerAddress address_;
    std::string password_;
    Shared& s_;
    bool json_ = false;
    std::string birth_topic_, data_topic_, death_topic_, command_topic_, status_topic_;
    // Belongs to the broker's thread; the table's thread sees the value through birth_wanted.
    std::uint64_t bd_seq_ = 0;
    bool ever_connected_ = false;
};

// --- this thread: the table on schedule.

class TableSide {
public:
    // `first`: the table as found at the start.
    TableSide(const PublishOptions& o, Shared& shared, plantlib::KelLibSh first)
        : o_(o), s_(shared), json_(o.format == "json"), table_(std::move(first)) {}

    // Paces the looks until an interrupt or a stop from the broker's thread. The broker's state
    // plays no part in the schedule.
    void run() {
        using namespace std::chrono;
        const auto interval = milliseconds(o_.interval_ms);
        auto next_look = Clock::now();
        auto next_reopen = Clock::now() + reopen_period;
        auto next_stats = o_.stats_seconds
                              ? Clock::now() + duration_cast<Clock::duration>(duration<double>(*o_.stats_seconds))
                              : Clock::time_point::max();
        bool said_waiting = false;
        while (!plantctl::interrupted() && !s_.stop) {
            // Counting from the last due time keeps the pace: with 100 ms and a look that takes 30
            // ms, the wait is 70 ms.
            next_look += interval;
            const auto now = Clock::now();
            // After a pause of a second at 100 ms, one look follows at once and the schedule
            // restarts from there, instead of ten looks in a row.
            if (next_look < now) next_look = now;  // late (a pause): no catching up
            // The interval may be an hour, so the sleep is cut into pieces of at most 100 ms to
            // notice an interrupt soon.
            while (!plantctl::interrupted() && !s_.stop && Clock::now() < next_look)
                std::this_thread::sleep_for(std::min<Clock::duration>(next_look - Clock::now(), milliseconds(100)));
            if (plantctl::interrupted() || s_.stop) break;

            if (!feed_ || Clock::now() >= next_reopen) {
                // The time taken sets the next wait: an opening of 0.1 s is followed by 0.1 * 200
                // = 20 s without another. Up to 25 ms the 5 s minimum applies.
                const auto opening = Clock::now();
                const bool opened = open_table();
                // Opening binds every variable again: for a large table it is the bulk of the
                // publisher's work, so it is kept to at most 0.5% of the time.
                next_reopen = Clock::now() + std::max<Clock::duration>(reopen_period, (Clock::now() - opening) * 200);
                if (!opened && !said_waiting) {
                    plantlib::log_warning("no shared-memory table; waiting for the control system");
                    said_waiting = true;
                }
                // Lets a later disappearance of the table be logged again.
                if (feed_) said_waiting = false;
            }
            if (feed_) look();
            // Without --stats the due time is the clock's maximum and is not reached, so the
            // optional read below holds a value whenever it is used.
            if (Clock::now() >= next_stats) {
                print_stats();
                next_stats += duration_cast<Clock::duration>(duration<double>(*o_.stats_seconds));
            }
        }
    }

    // Reads the feed without a lock: it is called from the table's own loop, and once more by
    // publish() on the same thread after the broker's thread has ended.
    void print_stats() const {
        const auto c = s_.outbox.counts();
        plantlib::NodeRecord r;
        r.set("t", plantlib::Value(static_cast<double>(posix_ms()) / 1000.0));
        r.set("connected", plantlib::Value(s_.connected.load()));
        r.set("variables", plantlib::Value(static_cast<std::int64_t>(feed_ ? feed_->size() : 0)));
        r.set("published", plantlib::Value(static_cast<std::int64_t>(s_.published.load())));
        r.set("buffered", plantlib::Value(static_cast<std::int64_t>(c.messages)));
        r.set("buffered_bytes", plantlib::Value(static_cast<std::int64_t>(c.bytes)));
        r.set("dropped_messages", plantlib::Value(static_cast<std::int64_t>(c.dropped_messages)));
        r.set("dropped_values", plantlib::Value(static_cast<std::int64_t>(c.dropped_metrics)));
        r.set("reconnects", plantlib::Value(static_cast<std::int64_t>(s_.reconnects.load())));
        plantctl::stream_json(r);
    }

private:
    // How soon a restarted control system's new table is found, unless opening takes long.
    static constexpr auto reopen_period = std::chrono::seconds(5);

    // (Re)opens the table: the same variables carry on in the feed; another set of them starts a
    // new feed and a new birth. False when there is no table.
    bool open_table() {
        // The old opening goes first: the library maps a table once per process, so opening
        // beside it would show the old one again. The table found at the start is used as it is.
        if (feed_ || !table_) {
            // The feed still refers to the table released here. No look may happen before it is
            // rebound, replaced or reset, and the steps below do one of these before returning.
            table_.reset();
            try {
                table_.emplace(plantlib::KelLibSh::open_existing());
            } catch (const plantlib::NoTableError&) {
                if (feed_) plantlib::log_warning("the shared-memory table went away; waiting for it");
                feed_.reset();
                return false;
            }
        }
        // Same variables: numbering, aliases and last published values carry on, and no new birth
        // is needed.
        if (feed_ && feed_->rebind(*table_)) return true;
        const plantlib::VariableFilter filter(o_.filter);
        std::ostringstream printed;  // the start-up talk of finding base.ini is not for the log
        const plantlib::SignalNameMap symbolic = plantlib::startup_symbolic_names(printed);
        auto names = plantlib::matching_variable_names(*table_, filter, symbolic);
        // Read before the emplace below, which destroys the old feed.
        const std::uint64_t generation = feed_ ? feed_->generation() + 1 : 1;
        const bool replaced = feed_.has_value();
        feed_.emplace(*table_, std::move(names),
                      plantlib::ChangeFeed::Options{.real_deadband = o_.deadband, .first_generation = generation});
        std::vector<sp::NodeVariable> vars;
        vars.reserve(feed_->size());
        // One index serves everywhere: position i in the feed is variable i in node_ and in its
        // aliases, so positions reported by the feed can be passed to node_ directly.
        for (std::size_t i = 0; i < feed_->size(); ++i) {
            const std::string* sym = symbolic.find(feed_->name(i));
            vars.push_back({feed_->name(i), feed_->type(i), sym ? *sym : std::string()});
        }
        node_.emplace(std::move(vars));
        // Aliases of the previous set must not lead a command to a variable of the new one.
        by_alias_.clear();
        for (std::size_t i = 0; i < feed_->size(); ++i) by_alias_.emplace(node_->aliases()[i], i);
        plantlib::log_info("publishing {} variables{}", feed_->size(),
                           replaced ? " of a table with other variables: a new birth" : "");
        // A new set of variables is announced by a birth of its own.
        std::lock_guard lock(s_.mutex);
        if (replaced && s_.connected) s_.birth_wanted = last_bd_seq_;
        return true;
    }

    // Looks first and then serves what the other thread asked for, so a birth is built from values
    // just read. Needs a feed, which run() checks.
    void look() {
        const auto changed = feed_->look();
        std::optional<std::uint64_t> birth;
        std::deque<NodeCommand> commands;
        {
            std::lock_guard lock(s_.mutex);
            // Both are taken in one short lock; writing cells and building payloads happen after
            // it is released.
            birth = std::exchange(s_.birth_wanted, std::nullopt);
            commands.swap(s_.commands);
        }
        // A value written here is not in `changed`, which was taken above; the next look is the
        // first that can find it.
        for (auto& c : commands) run_command(c.metric);
        const std::uint64_t now = posix_ms();
        if (birth) {
            last_bd_seq_ = *birth;
            // Whatever changed at this look is in the birth.
            ReadyBirth b;
            // The birth takes no number itself: if 41 messages have been numbered so far, 1 to 41
            // count as older than it and the next change becomes 42.
            b.last_number = number_;
            if (json_) {
                std::vector<std::uint32_t> all(feed_->size());
                for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
                b.payload = json_message(now, json_members(*feed_, all), false);
            } else {
                b.payload = node_->birth(feed_->values(), *birth, now);
            }
            std::lock_guard lock(s_.mutex);
            s_.birth_ready = std::move(b);
            return;
        }
        if (changed.empty()) return;
        sp::BufferedData d;
        // Numbers start at 1, so a birth made before any change, with last_number 0, marks nothing
        // as historical.
        d.number = ++number_;
        d.captured_ms = now;
        if (json_) {
            d.metrics = json_members(*feed_, changed);
            d.metric_count = changed.size();
        } else {
            d.metrics = node_->changes(feed_->values(), changed, now);
            d.metric_count = changed.size();
        }
        if (d.metric_count == 0) return;
        s_.outbox.push(std::move(d));
        const auto c = s_.outbox.counts();
        // The outbox counts drops since the start. Comparing with the last reported total gives
        // one warning per look that caused new drops.
        if (c.dropped_messages > reported_drops_) {
            plantlib::log_warning("outage buffer full: {} messages ({} values) dropped so far, the oldest first",
                                  c.dropped_messages, c.dropped_metrics);
            reported_drops_ = c.dropped_messages;
        }
    }

    // An NCMD metric: a write through the cell-text rules when commands are allowed, else refused;
    // either way in the log.
    void run_command(const sp::Metric& m) {
        // Stays empty for an unknown name, an unknown alias or a metric with neither, and the
        // command is then refused.
        std::optional<std::size_t> i;
        if (m.name)
            i = feed_->index_of(*m.name);
        else if (m.alias)
            if (const auto it = by_alias_.find(*m.alias); it != by_alias_.end()) i = it->second;
        const std::string label = m.name ? *m.name : "alias " + (m.alias ? std::to_string(*m.alias) : std::string("?"));
        if (!i) {
            plantlib::log_warning("mqtt: NCMD for {} refused: no such variable is published", label);
            return;
        }
        const std::string& name = feed_->name(*i);
        // Comes after the lookup so that the log names the variable even when the command gave
        // just an alias.
        if (!o_.allow_commands) {
            plantlib::log_warning("mqtt: NCMD write of {} refused: commands are off (--allow-commands)", name);
            return;
        }
        try {
            // The metric's value is turned into text by the variable's own datatype, so the write
            // passes the same rules as a typed value. A value that does not fit throws, is logged,
            // and leaves the publisher running.
            const std::string text = sp::metric_value_text(m, name, sp::datatype_of_cell(feed_->type(*i)));
            const auto w = plantlib::write_cell_text(feed_->cell(*i), name, text);
            plantlib::log_info("mqtt: {}", w.outcome);
        } catch (const plantlib::Error& e) {
            plantlib::log_warning("mqtt: {}", e.what());
        }
    }

    const PublishOptions& o_;
    Shared& s_;
    bool json_;
    // Declared before the feed that is bound to it, so it is destroyed after the feed.
    std::optional<plantlib::KelLibSh> table_;
    std::optional<plantlib::ChangeFeed> feed_;
    std::optional<sp::NodeMetrics> node_;
    std::unordered_map<std::uint64_t, std::size_t> by_alias_;
    // Numbers data messages over the whole run, across reconnects and new feeds; the order of
    // resending and the historical flag both rest on it.
    std::uint64_t number_ = 0;
    std::uint64_t last_bd_seq_ = 0;
    std::uint64_t reported_drops_ = 0;
};

// Options are checked before logging, interrupts and threads are set up, so a wrong one fails
// without side effects.
void publish(const PublishOptions& o) {
    if (!o.password_given.empty())
        throw plantlib::ValueError(
            "a password on the command line is refused (other users can read it from the process list); "
            "put it in a file and give --password-file FILE");
    const BrokerAddress address = parse_broker_url(o.broker);
    if (o.format == "json") {
        // In MQTT '/' would add a topic level, and '+' and '#' are wildcards that may not appear
        // in a topic published to.
        for (const auto& [what, id] : {std::pair{"--group", &o.group}, {"--node", &o.node}})
            if (id->empty() || id->find_first_of("/+#") != std::string::npos ||
                plantlib::text::utf8_error_offset(*id) != std::string_view::npos)
                throw plantlib::ValueError(std::string(what) + " '" + *id +
                                           "': must be UTF-8 text, not empty, without '/', '+' or '#'");
    } else {
        sp::check_topic_level("--group", o.group);
        sp::check_topic_level("--node", o.node);
    }
    if (!o.password_file.empty() && o.username.empty()) throw plantlib::ValueError("--password-file needs --username");
    const std::string password = o.password_file.empty() ? std::string() : read_password(o.password_file);
    plantlib::logging_setup(plantlib::LogLevel::info, o.log_file);

    sp::Outbox::Limits limits;
    // The default of 10 minutes becomes 600000 ms, and with the 50 s margin messages are kept for
    // 650 s.
    limits.max_age = std::chrono::milliseconds(static_cast<std::int64_t>(o.buffer_minutes * 60'000)) + outage_margin;
    limits.max_bytes = static_cast<std::size_t>(o.buffer_megabytes * 1024 * 1024);
    Shared shared(limits);
    plantctl::catch_interrupts();
    // No table at the start is an error, as for every shm command, unless --wait; later the
    // publisher follows the control system's restarts by itself.
    std::optional<plantlib::KelLibSh> first = plantctl::open_table(o.wait);
    // The broker's thread does not exist yet, so there is nothing to stop or join.
    if (!first) {
        plantctl::release_interrupts();
        return;
    }
    BrokerSession session(o, address, password, shared);
    // An exception leaving a thread's function would end the process, so it is stored, and stop
    // brings the table's loop to an end as well.
    std::thread broker([&] {
        try {
            session.run();
        } catch (...) {
            shared.fatal = std::current_exception();
            shared.stop = true;
        }
    });
    TableSide table(o, shared, std::move(*first));
    try {
        table.run();
    } catch (...) {
        // The thread has to be told to stop and be joined before the exception travels on:
        // destroying a joinable std::thread terminates the process.
        shared.stop = true;
        broker.join();
        throw;
    }
    // After an interrupt stop is not yet set. Setting it here makes the broker's thread announce
    // the death and disconnect before the join returns.
    shared.stop = true;
    broker.join();
    plantctl::release_interrupts();
    // After the join, so the counts are final.
    if (o.stats_seconds) table.print_stats();
    if (shared.fatal) std::rethrow_exception(shared.fatal);
}

}  // namespace

void plantctl::add_shm_publish(CLI::App& shm) {
    // Shared because the parser writes into the fields, and the callback runs, after this function
    // has returned. The callback's copy keeps the options alive.
    auto o = std::make_shared<PublishOptions>();
    auto* cmd = shm.add_subcommand(
        "publish",
        "Publish the matching variables to an MQTT broker until interrupted (Ctrl+C, SIGTERM), as a "
        "Sparkplug B edge node: NBIRTH with every variable (alias, datatype, value, symbolic name and "
        "kind), NDATA with what changed, NDEATH as the connection's will. The table is read on "
        "schedule whatever the broker does; what the broker has not taken is kept (bounded) and sent "
        "after reconnecting, flagged historical. Commands (NCMD) write only with --allow-commands.");
    cmd->add_option("--broker", o->broker, "mqtt://HOST[:PORT] (port 1883 when not given)")->required();
    cmd->add_option("--group", o->group, "the company's group of plants (one topic level)")->required();
    cmd->add_option("--node", o->node, "the plant's name (one topic level)")->required();
    cmd->add_option("--filter", o->filter, "as for list: the variables to publish (default: all)");
    cmd->add_option("--interval", o->interval_ms, "milliseconds between two looks at the table (default 100)")
        ->check(CLI::Range(10, 3'600'000));
    cmd->add_option("--deadband", o->deadband,
                    "a real is published again only when it moved by more than this from the value last "
                    "published (default 0: every change)")
        ->check(CLI::Range(0.0, 1e300));
    cmd->add_option("--username", o->username, "user name for the broker");
    cmd->add_option("--password-file", o->password_file, "file whose first line is the broker password");
    // Accepted by the parser just so that publish() can refuse it with the reason and the
    // alternative.
    cmd->add_option("--password", o->password_given, "refused: a password is read from --password-file only");
    cmd->add_option("--client-id", o->client_id, "MQTT client id (default plantctl-GROUP-NODE)");
    cmd->add_flag("--allow-commands", o->allow_commands,
                  "let NCMD metrics write into the table (checked as typed values are, journaled in the "
                  "log); without it they are refused and logged");
    cmd->add_option("--format", o->format,
                    "sparkplug (default), or json: topic GROUP/NODE, one object {\"t\": ..., NAME: value, ...} "
                    "of the changed values per message, GROUP/NODE/status online/offline")
        ->check(CLI::IsMember({"sparkplug", "json"}));
    // 0 is allowed and leaves the 50 s margin alone; the upper limit is 7 days.
    cmd->add_option("--buffer-minutes", o->buffer_minutes,
                    "an outage this long loses nothing (default 10): the buffer keeps this many minutes, and the "
                    "50 s it may take to notice the outage and find the broker back")
        ->check(CLI::Range(0.0, 10080.0));
    // Whichever of the two limits is reached first applies. The smallest value, 0.001, comes to
    // 1048 bytes.
    cmd->add_option("--buffer-megabytes", o->buffer_megabytes, "and at most this many megabytes (default 64)")
        ->check(CLI::Range(0.001, 65536.0));
    cmd->add_option("--stats", o->stats_seconds,
                    "print a JSON line of counts (published, buffered, dropped, reconnects) every SECONDS "
                    "and at the end")
        ->check(CLI::Range(0.1, 86400.0));
    plantctl::add_wait_flag(*cmd, o->wait);
    cmd->add_option("--log", o->log_file, "also append the log (connections, commands, drops) to this file");
    cmd->callback([o] { publish(*o); });
}
