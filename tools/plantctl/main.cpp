// plantctl: the plant library on the command line. Every command prints JSON (one value per line);
// bad input gives one "plantctl: error: ..." line on standard error and exit status 1, a usage
// error exit status 2.
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

// Without the min/max macros, which break std::min/std::max.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>
#endif

#include "command.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/version.hpp"

namespace plantctl {

namespace {

// The top-level commands in the order --help lists them.
constexpr std::array commands = {
    add_ini,        add_signals,  add_silo_to_bin, add_structure, add_symbolic_names,
    add_parameters, add_exchange, add_placements,  add_shm,       add_streams,
};

std::string& buffer() {
    static std::string b;
    return b;
}

void write_stdout(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Where a command must stand, CLI11 reports a mistyped one, and an option the command group does
// not have, as a missing command ("A subcommand is required"). This names the word instead: the
// message, or nothing when CLI11's own report fits.
std::optional<std::string> misplaced_word(const CLI::App& app, int argc, char** argv) {
    const CLI::App* level = &app;
    std::string typed;
    for (int i = 1; i < argc && level->get_require_subcommand_min() > 0; ++i) {
        const std::string word = argv[i];
        if (word.starts_with('-')) {
            const std::string name = word.substr(0, word.find('='));
            if (word == "--" || level->get_option_no_throw(name) != nullptr) return std::nullopt;
            return "unknown option '" + name + "'";
        }
        const auto found = level->get_subcommands([&](const CLI::App* sub) { return sub->check_name(word); });
        typed += typed.empty() ? word : " " + word;
        if (found.empty()) return "unknown command '" + typed + "'";
        level = found.front();
    }
    return std::nullopt;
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
            for (int i = 0; wide && i < n; ++i) {
                const std::u8string s = std::filesystem::path(wide[i]).u8string();
                text_.emplace_back(s.begin(), s.end());
            }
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

std::optional<plantlib::SiloToBin> silo_wiring(const std::string& base_ini) {
    if (base_ini.empty()) return std::nullopt;
    plantlib::require_readable_file(base_ini);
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
    CLI::App app{"plantctl: the plant library on the command line."};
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
        if (const auto message = plantctl::misplaced_word(app, argc, argv))
            throw CLI::ParseError(*message, CLI::ExitCodes::ExtrasError);
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        // Standard output is binary: the line ends as every other line plantctl prints.
        plantctl::write_stdout(std::string(e.what()) + std::string(plantlib::text_line_end));
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << "plantctl: error: " << e.what() << std::endl;
        return 1;
    }
    plantctl::write_stdout(plantctl::buffer());
    std::fflush(stdout);
    return 0;
}
