#pragma once
// What the start-up tells the operator before the window exists: the command line's help and
// version, and why the program cannot start, in words that say what to do about it.
#include <QString>

#include <memory>
#include <string>
#include <string_view>

class QDialog;

namespace varlens {

// `varlens --help`.
std::string usage_text();
// `varlens --version`: "varlens 5.7".
std::string version_line();

// The control system's library could not be loaded: which file, where it was looked for and what
// provides it, then the loader's own words. `program_dir` is the folder of the program (the
// Linux build looks in lib/ beside it).
std::string missing_library_text(std::string_view loader_message, const std::string& program_dir);

// The message box of a start-up failure: the first line as its headline, the rest below it in a
// text box that wraps every line (a path anywhere) and scrolls, so that the box fits the screen.
std::unique_ptr<QDialog> startup_failure_box(const QString& message);

}  // namespace varlens
