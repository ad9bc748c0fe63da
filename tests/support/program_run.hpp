#pragma once
// Runs a built program of this tree with its arguments passed as they are (no shell on either
// platform), standard output and error captured whole, in a working directory of the caller's
// choice. A program that does not end within its deadline is killed and the run says so, so that a
// fault which makes a program hang fails its test at once and by name, not by the suite's timeout.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "io/windows_api.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. It is handed to the spawn call so that the child
// gets the test's environment.
extern char** environ;
#endif

#include "test_support.hpp"

namespace testing_support {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when the program did not start or did not exit by itself
    std::string out, err;
};

// Long enough for the slowest run of the suite under the sanitizers on a busy machine.
inline constexpr std::chrono::seconds default_deadline{60};

inline std::string overran(const std::filesystem::path& exe, std::chrono::seconds deadline) {
    return "\n" + exe.filename().string() + " did not end within " + std::to_string(deadline.count()) +
           " s and was killed\n";
}

// bin/<name>, with the platform's suffix for programs.
inline std::filesystem::path program_path(const std::string& name) {
#ifdef _WIN32
    return bin_dir() / (name + ".exe");
#else
    return bin_dir() / name;
#endif
}

#ifdef _WIN32
namespace detail {
inline std::wstring wide(const std::string& utf8) {
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call measures, the second fills. With the length given explicitly no terminating
    // null is counted, so `n` is exactly the size of the string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// One argument as the C runtime's command-line splitter reads it back.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
    // An empty argument must take the quoted route, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Backslashes are held back until the next character is known, since their meaning depends on
    // it. For a\"b one is pending at the quote, so 1 * 2 + 1 = 3 are written before it: two for
    // the backslash, one to escape the quote.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    // A copy would close the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        // Both values mean "no handle": file opening fails with the first, other calls with null.
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
};

inline HANDLE inheritable_file(const std::filesystem::path& p, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(p.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace detail
#endif

inline ProgramRun run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd = {}, std::chrono::seconds deadline = default_deadline) {
    TempDir dir;
    const std::filesystem::path out_file = dir.file("stdout"), err_file = dir.file("stderr");
    ProgramRun r;
    bool overrun = false;
#ifdef _WIN32
    std::wstring line;
    detail::append_quoted(line, exe.wstring());
    for (const auto& a : args) {
        line += L' ';
        detail::append_quoted(line, detail::wide(a));
    }
    {
        detail::Handle in(detail::inheritable_file("NUL", false));
        detail::Handle out(detail::inheritable_file(out_file, true));
        detail::Handle err(detail::inheritable_file(err_file, true));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in.h;
        si.hStdOutput = out.h;
        si.hStdError = err.h;
        PROCESS_INFORMATION pi{};
        const std::wstring wcwd = cwd.empty() ? std::wstring() : cwd.wstring();
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            wcwd.empty() ? nullptr : wcwd.c_str(), &si, &pi)) {
            r.err = "CreateProcess failed for " + exe.string();
            return r;
        }
        detail::Handle process(pi.hProcess), thread(pi.hThread);
        bool killed = false;
        if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(deadline.count() * 1000)) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, INFINITE);
            killed = true;
        }
        DWORD code = 0;
        if (!killed && GetExitCodeProcess(pi.hProcess, &code)) r.status = static_cast<int>(code);
        if (killed) r.status = -1;
        overrun = killed;
    }
#else
    std::vector<std::string> argv_text{exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        r.err = "posix_spawn failed for " + exe.string();
        return r;
    }
    int st = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const pid_t got = waitpid(pid, &st, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            overrun = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = !overrun && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
    r.out = read_bytes(out_file);
    r.err = read_bytes(err_file);
    if (overrun) r.err += overran(exe, deadline);
#ifdef _WIN32
    // Standard streams are text on Windows (CR LF, checked by the Windows suite); the tests
    // compare lines.
    for (std::string* text : {&r.out, &r.err}) {
        std::string lf;
        lf.reserve(text->size());
        for (std::size_t i = 0; i < text->size(); ++i)
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) lf += (*text)[i];
        *text = std::move(lf);
    }
#endif
    return r;
}

inline ProgramRun run_plantctl(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                               std::chrono::seconds deadline = default_deadline) {
    return run_program(program_path("plantctl"), args, cwd, deadline);
}

}  // namespace testing_support
