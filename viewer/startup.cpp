#include "startup.hpp"

#include <QMessageBox>

#include <cstdlib>
#include <filesystem>

#include "frame.hpp"
#include "plantlib/libsh.hpp"
#include "version.hpp"

namespace varlens {

std::string usage_text() {
    return "usage: varlens [--read-only] [--log FILE] [Qt options]\n"
           "\n"
           "The control system's shared-memory variables, live: filter them by name or symbolic\n"
           "name, type a value into a value cell to write it into shared memory.\n"
           "\n"
           "  --read-only   show the values, write nothing\n"
           "  --log FILE    append the journal of writes (and every other log line) to FILE as well\n"
           "                as to standard error\n"
           "  --help        print this and exit\n"
           "  --version     print the version and exit\n"
           "\n"
           "Qt's own options (-platform, -style, ...) are passed on to it.\n";
}

std::string version_line() { return "varlens " + std::string(version::text); }

std::string missing_library_text(std::string_view loader_message, const std::string& program_dir) {
    const std::string file = plantlib::KelLibSh::default_library();
    std::string text = "The control system's library " + file + " could not be loaded.\n\nLooked for:\n";
#ifdef _WIN32
    // The installation root on the drive of the working folder.
    std::error_code ec;
    text += "  " + std::filesystem::absolute(std::filesystem::path(file), ec).string() + "\n";
    text +=
        "\nIt comes with the control system's installation (its folder \\kelsys on this drive). Start "
        "varlens on the drive the control system is installed on, or install the control system.\n";
#else
    if (const char* dirs = std::getenv("LD_LIBRARY_PATH"); dirs && *dirs) {
        std::string_view rest = dirs;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            if (!dir.empty()) text += "  " + std::string(dir) + " (LD_LIBRARY_PATH)\n";
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (!program_dir.empty())
        text += "  " + (std::filesystem::path(program_dir).parent_path() / "lib").lexically_normal().string() +
                " (beside the program)\n";
    text += "  the system's library folders (/etc/ld.so.conf: /usr/lib, /lib and the like)\n";
    text +=
        "\nIt comes with the control system's installation, which puts it into one of the system's library "
        "folders; for trying varlens without a plant, the stand-in libsh.so of this project's build (with "
        "plantemu) does.\n";
#endif
    text += "\nThe loader said: " + std::string(loader_message);
    return text;
}

std::unique_ptr<QMessageBox> startup_failure_box(const QString& message) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, program_title(), QString());
    const qsizetype cut = message.indexOf(u'\n');
    box->setText(cut < 0 ? message : message.left(cut));
    if (cut >= 0) box->setInformativeText(message.mid(cut + 1).trimmed());
    // The box wraps at blanks; a long path has none, so every line may break anywhere.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return box;
}

}  // namespace varlens
