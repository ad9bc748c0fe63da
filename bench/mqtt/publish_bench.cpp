// plantctl shm publish under a plant's load, through Debian's mosquitto started here on a free
// port: a table of --variables cells of which --changed change at every one of --rate looks a
// second. Measures the publisher's CPU (of one core), the time from a table write to its receipt
// by a subscriber through the broker (one cell of each round holds its write time), and, with
// --outage SECONDS, the broker stopped that long and started again while the table goes on
// changing: every round written meanwhile must arrive afterwards, flagged historical, none dropped.
//
//   publish_bench --plantctl build-bench/bin/plantctl [--variables 20000] [--changed 200]
//                 [--rate 10] [--seconds 30] [--outage 0]
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libsh_table.hpp"
#include "plantlib/sparkplug.hpp"

// POSIX leaves this declaration to the program. Child passes it on, so a child sees the variables
// set with setenv before its start.
extern char** environ;

namespace {

namespace sp = plantlib::sparkplug;
using Clock = std::chrono::steady_clock;

// Stamps are written and compared within this one process, so a steady clock is enough, and
// setting the system time during a run does not disturb the latencies.
std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Binds to port 0 on the loopback address, which makes the kernel choose a free port, then asks
// which one it was. The socket is closed before returning so that the broker can bind the port
// itself.
int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    close(s);
    return ntohs(a.sin_port);
}

// A child program; killed (SIGKILL) if still running at destruction.
class Child {
public:
    // Standard output goes to out_path and standard error to the same name with ".err" added, both
    // emptied first. The redirections take place in the child, so this program's own output is
    // untouched. The arguments are taken by value because argv needs writable strings that live
    // until the spawn returns.
    Child(std::vector<std::string> args, const std::string& out_path = "/dev/null") {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Returns an error number directly instead of setting errno. A name without a slash is
        // looked up in PATH.
        const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    // A copy would hold the same pid, and both objects would signal and wait for it.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(SIGKILL); }
    pid_t pid() const { return pid_; }
    // Sends the signal and blocks until the child has ended, so its files are complete on return.
    // The result is the raw waitpid status, not an exit code. Afterwards pid_ is -1 and a second
    // call, such as the destructor's, does nothing; without that test kill(-1) would signal every
    // process this user may signal.
    int stop(int sig) {
        if (pid_ <= 0) return 0;
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), {});
    // The second field is the program's name in parentheses and may itself contain spaces or
    // parentheses, so splitting starts after the last one. Skipping ") " makes the first word read
    // field 3, where the loop's count begins; fields 14 and 15 are clock ticks. With 100 ticks a
    // second, 250 ticks give 2.5 s.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Shared between the mosquitto network thread, which fills it in on_message, and main, which polls
// it. The mutex guards all the other fields.
struct Received {
    std::mutex mutex;
    std::vector<double> latency_ms;     // live rounds
    std::set<std::int64_t> historical;  // stamps of historical rounds
    std::uint64_t births = 0, messages = 0, metrics = 0;
    std::uint64_t stamp_alias = 0;
};

void on_message(mosquitto*, void* self, const mosquitto_message* m) {
    auto& r = *static_cast<Received*>(self);
    // Taken before decoding and before waiting for the lock, so neither counts as latency.
    const std::int64_t t = now_us();
    const std::string topic = m->topic;
    const auto p = sp::decode_payload(std::string_view(static_cast<const char*>(m->payload), m->payloadlen));
    std::lock_guard lock(r.mutex);
    // A birth gives names together with aliases, while the data messages are matched by alias
    // alone. The stamp's alias is therefore learned anew at each birth. Returning here keeps the
    // birth's own stamp value out of the latencies.
    if (topic.find("/NBIRTH/") != std::string::npos) {
        ++r.births;
        for (const auto& x : p.metrics)
            if (x.name == "BENCH_STAMP") r.stamp_alias = *x.alias;
        return;
    }
    ++r.messages;
    r.metrics += p.metrics.size();
    for (const auto& x : p.metrics) {
        if (x.alias != r.stamp_alias) continue;
        // The stamp is the writer's now_us(), so the difference is the latency: received at
        // 5,012,300 and written at 5,000,000 gives 12.3 ms. Historical stamps go into a set, where
        // one delivered twice counts once.
        const auto stamp = static_cast<std::int64_t>(std::get<std::uint64_t>(x.value));
        if (x.is_historical)
            r.historical.insert(stamp);
        else
            r.latency_ms.push_back(static_cast<double>(t - stamp) / 1000.0);
    }
}

// Tries up to 500 times with 10 ms between, about 5 s, then throws. Each try takes a new socket,
// because the state of one whose connect failed is unspecified.
void wait_for_port(int port) {
    for (int i = 0; i < 500; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the broker did not start");
}

// Sorts its own copy, so the caller's order is kept. With 10 values, q = 0.5 takes index 5 and q =
// 0.99 index 9 (9.9 cut down); the minimum keeps q = 1 from reaching index 10.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the figures as they come, also into a file
    std::string plantctl;
    std::uint32_t variables = 20'000, changed = 200;
    double rate = 10, seconds = 30, outage = 0;
    // Options are pairs of name and value. The bound keeps argv[i + 1] within the arguments, so a
    // last name without a value is passed over.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--plantctl")
            plantctl = v;
        else if (k == "--variables")
            variables = static_cast<std::uint32_t>(std::stoul(v));
        else if (k == "--changed")
            changed = static_cast<std::uint32_t>(std::stoul(v));
        else if (k == "--rate")
            rate = std::stod(v);
        else if (k == "--seconds")
            seconds = std::stod(v);
        else if (k == "--outage")
            outage = std::stod(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    // The changed count includes the stamp, which is written every round, so it must be at least
    // 1.
    if (plantctl.empty() || changed > variables || changed == 0) {
        std::fprintf(stderr,
                     "usage: publish_bench --plantctl PATH [--variables N] [--changed N] [--rate R] "
                     "[--seconds S] [--outage S]\n");
        return 2;
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir_template[] = "/tmp/publish-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string object = "/publish-bench-" + std::to_string(getpid());
    // Set before the publisher is started, which inherits it and so finds the table made here. The
    // pid in the name keeps runs at the same time apart.
    setenv("LIBSH_NAME", object.c_str(), 1);

    // A plant's mix of cells; the last one holds each round's write time.
    auto table = libsh_table::Table::create(object, variables, 0600, true);
    table.remove_on_destroy();
    static const char codes[] = {'B', 'B', 'B', 'B', 'W', 'W', 'D', 'M', 'L', '$'};
    for (std::uint32_t i = 0; i < variables; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "IORSH_VAR_%05u", i);
        auto& it = table.items()[i];
        if (i + 1 == variables) {
            libsh_table::set_item(it, "BENCH_STAMP", 'L');
            continue;
        }
        libsh_table::set_item(it, n, codes[i % 10]);
        if (it.type == '$') libsh_table::put_text(it, "Beton C25/30");
    }
    table.publish();

    const int port = free_port();
    {
        std::ofstream conf(dir + "/mosquitto.conf");
        // As this user: the broker keeps the subscriber's session across the outage in `dir`.
        conf << "user " << getpwuid(getuid())->pw_name << "\n";
        // Zero lifts the broker's limits on queued and in-flight messages, so the burst after an
        // outage is not cut off there. Persistence lets the session survive the broker's restart.
        conf << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence true\npersistence_location "
             << dir << "/\nqueue_qos0_messages true\nmax_queued_messages 0\nmax_inflight_messages 0\n";
    }
    const std::vector<std::string> broker_args = {"/usr/sbin/mosquitto", "-c", dir + "/mosquitto.conf"};
    // Held by pointer because a Child cannot be copied or assigned, yet the outage replaces the
    // broker with a new one. The same arguments then give the same port, where the subscriber
    // reconnects.
    auto broker = std::make_unique<Child>(broker_args, dir + "/broker.log");
    wait_for_port(port);

    Received received;
    mosquitto_lib_init();
    // The fixed client id and the false for a clean session make the broker keep the subscription.
    // It is made only once below and must still hold after the reconnect.
    mosquitto* sub = mosquitto_new("bench-subscriber", false, &received);
    mosquitto_message_callback_set(sub, on_message);
    mosquitto_reconnect_delay_set(sub, 1, 1, false);
    if (mosquitto_connect(sub, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS) return 1;
    mosquitto_subscribe(sub, nullptr, "spBv1.0/bench/#", 1);
    mosquitto_loop_start(sub);
    // Gives the subscription time to take effect before the publisher starts; otherwise the first
    // birth, which the loop below waits for, could go by unseen.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const std::string stats_path = dir + "/publish.out";
    // The interval is whole milliseconds with the fraction cut off: rate 10 gives 100, rate 3
    // gives 333.
    Child pub({plantctl, "shm", "publish", "--broker", "mqtt://127.0.0.1:" + std::to_string(port), "--group", "bench",
               "--node", "plant", "--interval", std::to_string(static_cast<int>(1000 / rate)), "--stats", "3600"},
              stats_path);
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(received.mutex);
        if (received.births > 0) break;
    }

    // The rounds: `changed` cells a round, moving through the table, the stamp among them.
    std::uint64_t round = 0;
    // Kept between calls of write_rounds, so each span goes on where the last one ended. By
    // default 199 cells a round go through the other 19,999 in about 100 rounds, or 10 s.
    std::uint32_t next = 0;
    std::string text;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto write_rounds = [&](double span, std::set<std::int64_t>* stamps) {
        const auto end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(span));
        auto due = Clock::now();
        while (Clock::now() < end) {
            ++round;
            for (std::uint32_t k = 0; k + 1 < changed; ++k) {
                auto& it = table.items()[next];
                // The modulus leaves out the last cell, which holds the stamp.
                next = (next + 1) % (variables - 1);
                if (it.type == 'D')
                    libsh_table::put_real(it, static_cast<double>(round) + 0.5);
                else if (it.type == '$')
                    libsh_table::put_text(it, text.assign("round ").append(std::to_string(round)));
                else
                    libsh_table::put_int(it, static_cast<std::int64_t>(round % 100 + 1));
            }
            // Taken after the other cells of the round and written last, so the latency runs from
            // the end of the round.
            const std::int64_t stamp = now_us();
            libsh_table::put_int(table.items()[variables - 1], stamp);
            if (stamps) stamps->insert(stamp);
            // Advances from the previous due time, not from now, so one late round does not shift
            // the later ones. When behind, sleep_until returns at once and the rounds catch up.
            due += period;
            std::this_thread::sleep_until(due);
        }
    };

    // Read after the first birth, so the publisher's start and its first full payload are not
    // counted, only the steady load.
    const double cpu_start = cpu_seconds(pub.pid());
    const auto wall_start = Clock::now();
    write_rounds(seconds, nullptr);
    const double cpu = cpu_seconds(pub.pid()) - cpu_start;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    // Lets the last rounds arrive before the latencies are copied. The CPU and wall times are
    // already taken, so this pause does not dilute them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> latencies;
    {
        std::lock_guard lock(received.mutex);
        latencies = received.latency_ms;
    }
    std::printf("publish: %u variables, %u changing per look, %.0f looks/s, %.0f s\n", variables, changed, rate, wall);
    std::printf("  publisher CPU: %.2f%% of one core\n", 100.0 * cpu / wall);
    std::printf("  write -> subscriber through the broker: %zu rounds, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));

    if (outage > 0) {
        std::set<std::int64_t> written;
        // Waits for the broker's exit, so the rounds below are written with no broker running. On
        // SIGTERM mosquitto saves its persistent state, the subscriber's session included.
        broker->stop(SIGTERM);
        const auto outage_start = Clock::now();
        write_rounds(outage, &written);
        // Noted before the broker returns, so that any higher count later means a new birth.
        std::uint64_t births = 0;
        {
            std::lock_guard lock(received.mutex);
            births = received.births;
        }
        // A second log name, since Child empties its output files and would wipe the first
        // broker's log.
        broker = std::make_unique<Child>(broker_args, dir + "/broker2.log");
        wait_for_port(port);
        const auto restarted = Clock::now();
        // The plant goes on changing until the publisher is back (a new birth).
        for (bool back = false; !back;) {
            // These stamps are not recorded, so they are not expected among the outage's rounds.
            // The lock is taken only after the writing, leaving on_message free to run meanwhile.
            write_rounds(0.5, nullptr);
            std::lock_guard lock(received.mutex);
            back = received.births > births;
        }
        // Everything written in the outage, or until nothing more came for 5 s (two rounds in one
        // look leave only the second's time to be seen, which would keep this waiting).
        std::size_t got = 0, seen = 0;
        auto last_news = Clock::now();
        while (Clock::now() - last_news < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lock(received.mutex);
            got = 0;
            for (const auto s : written) got += received.historical.count(s);
            if (got == written.size()) break;
            // Any new historical stamp counts as news, even one not in `written`, and starts the 5
            // s again. If some rounds never come, the time printed below includes that last wait.
            if (received.historical.size() != seen) {
                seen = received.historical.size();
                last_news = Clock::now();
            }
        }
        std::printf(
            "  outage of %.0f s: %zu rounds written, %zu delivered historical, %.1f s after the broker "
            "was back (outage began %.0f s before)\n",
            outage, written.size(), got, std::chrono::duration<double>(Clock::now() - restarted).count(),
            std::chrono::duration<double>(restarted - outage_start).count());
    }
    // The publisher has ended when this returns, so its output file can be read to the end below.
    // It goes first, while broker and subscriber are still up.
    pub.stop(SIGTERM);
    mosquitto_disconnect(sub);
    // The network thread must be gone before the client is destroyed, as it calls on_message with
    // `received`.
    mosquitto_loop_stop(sub, true);
    mosquitto_destroy(sub);
    mosquitto_lib_cleanup();
    std::ifstream stats(stats_path);
    std::string line, last;
    while (std::getline(stats, line))
        if (!line.empty()) last = line;
    std::printf("  publisher's counts at the end: %s\n", last.c_str());
    {
        // Beside "published": what the broker delivered of it.
        std::lock_guard lock(received.mutex);
        std::printf(
            "  received: %llu births, %llu NDATA with %llu values\n", static_cast<unsigned long long>(received.births),
            static_cast<unsigned long long>(received.messages), static_cast<unsigned long long>(received.metrics));
    }
    // Stopped before the directory is removed, because the broker writes its persistence file
    // there while shutting down.
    broker->stop(SIGTERM);
    std::filesystem::remove_all(dir);
    return 0;
}
