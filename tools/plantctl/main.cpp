// plantctl: the plant library on the command line. Every command prints JSON (one value per line);
// bad input gives one "plantctl: error: ..." line on standard error and exit status 1, a usage
// error exit status 2.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "io/windows_api.hpp"
// CommandLineToArgvW; windows_api.hpp leaves the shell's part of the API out.
#include <shellapi.h>
#endif

#include "command.hpp"
#include "io/file.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/version.hpp"

namespace plantctl {

namespace {

// The top-level commands in the order --help lists them.
void add_help(CLI::App& app);
constexpr std::array commands = {
    add_ini,      add_signals,    add_silo_to_bin, add_structure, add_symbolic_names, add_parameters,
    add_exchange, add_placements, add_shm,         add_streams,   add_help,
};

std::string& buffer() {
    static std::string b;
    return b;
}

void write_stdout(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// A usage error found by plantctl itself, with the command whose help says how to call it ("shm
// set"; empty for plantctl itself).
class UsageError : public CLI::ParseError {
public:
    UsageError(const std::string& message, std::string command)
        : CLI::ParseError(message, CLI::ExitCodes::ExtrasError), command(std::move(command)) {}
    std::string command;
};

// The words of a command: "shm set" for plantctl's "set" under "shm".
std::string command_words(const CLI::App* level) {
    std::string words;
    for (; level && level->get_parent(); level = level->get_parent())
        words = words.empty() ? level->get_name() : level->get_name() + " " + words;
    return words;
}

// The command the parse had reached: the deepest one the command line chose.
const CLI::App* chosen_command(const CLI::App& app) {
    const CLI::App* level = &app;
    for (auto chosen = level->get_subcommands(); !chosen.empty(); chosen = level->get_subcommands())
        level = chosen.front();
    return level;
}

// Where a command must stand, CLI11 reports a mistyped one, and an option the command group does
// not have, as a missing command ("A subcommand is required"). This names the word instead: the
// usage error, or nothing when CLI11's own report fits.
std::optional<UsageError> misplaced_word(const CLI::App& app, const std::vector<std::string>& words) {
    const CLI::App* level = &app;
    std::string typed;
    for (const std::string& word : words) {
        if (level->get_require_subcommand_min() == 0) break;
        if (word.starts_with('-')) {
            const std::string name = word.substr(0, word.find('='));
            if (word == "--" || level->get_option_no_throw(name) != nullptr) return std::nullopt;
            return UsageError("unknown option '" + name + "'", command_words(level));
        }
        const auto found = level->get_subcommands([&](const CLI::App* sub) { return sub->check_name(word); });
        typed += typed.empty() ? word : " " + word;
        if (found.empty()) return UsageError("unknown command '" + typed + "'", command_words(level));
        level = found.front();
    }
    return std::nullopt;
}

// "plantctl help [COMMAND...]": the help of that command, as "plantctl COMMAND... --help" prints it.
void add_help(CLI::App& app) {
    auto words = std::make_shared<std::vector<std::string>>();
    auto* help = app.add_subcommand("help", "Print the help of plantctl or of COMMAND and exit (as COMMAND --help).");
    help->add_option("COMMAND", *words, "a command and its sub-commands, e.g. shm set");
    help->callback([&app, words] {
        const CLI::App* level = &app;
        std::string typed;
        for (const auto& word : *words) {
            const auto found = level->get_subcommands([&](const CLI::App* sub) { return sub->check_name(word); });
            typed += typed.empty() ? word : " " + word;
            if (found.empty()) throw UsageError("unknown command '" + typed + "'", command_words(level));
            level = found.front();
        }
        // The formatter, not help(): that shows the help of the command chosen, which is this one.
        emit_text(level->get_formatter()->make_help(
            level, typed.empty() ? app.get_name() : app.get_name() + " " + typed, CLI::AppFormatMode::Normal));
    });
}

#ifdef _WIN32
// The arguments as UTF-8, the text the library takes paths in: those main() gets are in the ANSI
// code page, which has no room for most names, so argc and argv are replaced by the wide ones.
class Utf8Arguments {
public:
    Utf8Arguments(int& argc, char**& argv) {
        int n = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
        try {
            for (int i = 0; wide && i < n; ++i)
                text_.push_back(plantlib::io::utf8_path(std::filesystem::path(wide[i])));
        } catch (const std::exception&) {
            // A lone surrogate has no UTF-8: main()'s own arguments stay.
            text_.clear();
        }
        LocalFree(wide);
        if (text_.empty()) return;
        for (auto& a : text_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        argc = static_cast<int>(text_.size());
        argv = argv_.data();
    }
    Utf8Arguments(const Utf8Arguments&) = delete;
    Utf8Arguments& operator=(const Utf8Arguments&) = delete;

private:
    std::vector<std::string> text_;
    std::vector<char*> argv_;
};
#endif

}  // namespace

void emit_json(const plantlib::Value& v) {
    plantlib::append_json(buffer(), v);
    buffer() += plantlib::text_line_end;
}
void emit_json(const plantlib::NodeRecord& r) {
    plantlib::append_json(buffer(), r);
    buffer() += plantlib::text_line_end;
}
void emit_raw(std::string_view bytes) { buffer() += bytes; }
void emit_text(std::string_view text) {
    for (char c : text) {
        if (c == '\n')
            buffer() += plantlib::text_line_end;
        else
            buffer() += c;
    }
}

void say_on_stderr(std::string_view lines) {
    std::string said;
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        said += "plantctl: ";
        said += lines.substr(0, end);
        // Standard error stays in text mode: the C runtime gives it the platform's line ends.
        said += '\n';
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    }
    std::fwrite(said.data(), 1, said.size(), stderr);
    std::fflush(stderr);
}

void stream_raw(std::string_view bytes) {
    write_stdout(bytes);
    std::fflush(stdout);
}
void stream_json(const plantlib::NodeRecord& r) {
    std::string line = plantlib::to_json(r);
    line += plantlib::text_line_end;
    stream_raw(line);
}
void stream_json(const plantlib::Value& v) {
    std::string line = plantlib::to_json(v);
    line += plantlib::text_line_end;
    stream_raw(line);
}

namespace {
volatile std::sig_atomic_t interrupt_seen = 0;
extern "C" void on_interrupt(int) { interrupt_seen = 1; }
}  // namespace

void catch_interrupts() {
    interrupt_seen = 0;
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
}
bool interrupted() noexcept { return interrupt_seen != 0; }
void release_interrupts() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

plantlib::io::File open_readable_file(const std::string& path) {
    std::error_code ec;
    const auto st = std::filesystem::status(plantlib::io::native_path(path), ec);
    if (ec || !std::filesystem::exists(st)) throw plantlib::FileError(path + ": no such file");
    if (std::filesystem::is_directory(st)) throw plantlib::FileError(path + ": is a directory");
    plantlib::io::File f = plantlib::io::File::open(path, plantlib::io::Open::read);
    if (!f) throw plantlib::FileError(path + ": cannot be opened for reading");
    return f;
}

void require_readable_file(const std::string& path) { open_readable_file(path); }

std::optional<plantlib::SiloToBin> silo_wiring(const std::string& base_ini) {
    if (base_ini.empty()) return std::nullopt;
    require_readable_file(base_ini);
    return plantlib::load_silo_to_bin_mapping(base_ini);
}

plantlib::NodeRecord as_record(const plantlib::SignalNameMap& names) {
    plantlib::NodeRecord r;
    r.reserve(names.size());
    for (const auto& [k, v] : names) r.set(k, plantlib::Value(v));
    return r;
}

plantlib::NodeRecord as_record(const plantlib::OrderedMap<plantlib::NodeRecord>& records) {
    plantlib::NodeRecord r;
    r.reserve(records.size());
    for (const auto& [k, rec] : records) r.set(k, plantlib::Value(rec));
    return r;
}

}  // namespace plantctl

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    const plantctl::Utf8Arguments utf8_arguments(argc, argv);
#endif
    // Named here, not after argv[0]: the help and the messages say "plantctl", not the path it was
    // started by.
    CLI::App app{"plantctl: the plant library on the command line.", "plantctl"};
    // One style for every help text: a command's is sentences, an option's a lower-case phrase.
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", "plantctl " + std::string(plantlib::version_text), "print the version and exit");
    app.require_subcommand(1);
    app.fallthrough(false);
    // Plant paths are absolute from the drive's root ("/kelsys/set/base.ini"): on Windows too an
    // argument starting with "/" is a path, not an option.
    app.allow_windows_style_options(false);
    for (const auto add : plantctl::commands) add(app);
    try {
        if (const auto error =
                plantctl::misplaced_word(app, std::vector<std::string>(argv + std::min(argc, 1), argv + argc)))
            throw *error;
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        plantctl::emit_text(app.help());
    } catch (const CLI::CallForAllHelp&) {
        plantctl::emit_text(app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion& e) {
        plantctl::emit_text(std::string(e.what()) + "\n");
    } catch (const CLI::ParseError& e) {
        std::fflush(stdout);
        const auto* own = dynamic_cast<const plantctl::UsageError*>(&e);
        const std::string usage_command = own ? own->command : plantctl::command_words(plantctl::chosen_command(app));
        const std::string help_words =
            usage_command.empty() ? "plantctl --help" : "plantctl " + usage_command + " --help";
        std::cerr << "plantctl: " << e.what() << "\n"
                  << "Run '" << help_words << "' for more information." << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << "plantctl: error: " << e.what() << std::endl;
        return 1;
    }
    plantctl::write_stdout(plantctl::buffer());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
