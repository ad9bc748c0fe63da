#include "io/arguments.hpp"

#ifdef _WIN32
#include <filesystem>

#include "io/file.hpp"
#include "io/windows_api.hpp"
// CommandLineToArgvW; windows_api.hpp leaves the shell's part of the API out.
#include <shellapi.h>
#endif

namespace plantlib::io {

#ifdef _WIN32
Utf8Arguments::Utf8Arguments(int& argc, char**& argv) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    try {
        for (int i = 0; wide && i < n; ++i) text_.push_back(utf8_path(std::filesystem::path(wide[i])));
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
#else
Utf8Arguments::Utf8Arguments(int&, char**&) {}
#endif

}  // namespace plantlib::io
