// A program of bin/ running in the background with its standard output on a pipe, for the tests
// that talk to a live program (POSIX only). Killed when the test leaves it running.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "program_run.hpp"

namespace testing_support {

class Child {
public:
    // Standard error stays the test's, or joins standard output on the pipe (for a test that must
    // see what the program says there before it goes on).
    enum class Stderr { own, on_the_pipe };

    Child(const std::string& program, const std::vector<std::string>& args, Stderr err = Stderr::own) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            if (err == Stderr::on_the_pipe) dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<std::string> argv_s = {program_path(program).string()};
            argv_s.insert(argv_s.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : argv_s) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    // The next line of output, or "" when none comes within the deadline.
    std::string line(std::chrono::seconds deadline = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (true) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Sends the signal and waits: the exit status, or -1 when the program did not exit normally.
    int stop(int sig) {
        kill(pid_, sig);
        return wait();
    }
    // Waits for the program to end by itself: the exit status, or -1 as above.
    int wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buf_;
};

}  // namespace testing_support
