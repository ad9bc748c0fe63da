/*
 * Builds the texts for the command line and for a failed start, and the dialog that shows such a
 * failure. missing_library_text and startup_failure_box fit together through the layout of the
 * message: the first line becomes the headline, and what follows the first line break goes into
 * the scrolling details. Nothing here shows the dialog or ends the program; the functions only
 * return what they built.
 */
#include "startup.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "frame.hpp"
#include "io/file.hpp"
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
#ifdef _WIN32
    (void)program_dir;
    // Named as Windows writes paths; the installation root on the drive of the working folder.
    const std::filesystem::path native = plantlib::io::native_path(plantlib::KelLibSh::default_library());
    // make_preferred changes the path in place, turning forward slashes into backslashes, so it
    // works on a copy and leaves native as it was.
    const std::string file = plantlib::io::utf8_path(std::filesystem::path(native).make_preferred());
    std::string text = "The control system's library " + file + " could not be loaded.\n\nLooked for:\n";
    std::error_code ec;
    // A path without a drive is completed with the current one. The error_code overload is used so
    // that a failure here does not throw while another failure is being reported.
    text += "  " + plantlib::io::utf8_path(std::filesystem::absolute(native, ec).make_preferred()) + "\n";
    text +=
        "\nIt comes with the control system's installation (its folder \\kelsys on this drive). Start "
        "varlens on the drive the control system is installed on, or install the control system.\n";
#else
    const std::string file = plantlib::KelLibSh::default_library();
    std::string text = "The control system's library " + file + " could not be loaded.\n\nLooked for:\n";
    // An unset variable gives a null pointer and an empty one has nothing to list; both are passed
    // over.
    if (const char* dirs = std::getenv("LD_LIBRARY_PATH"); dirs && *dirs) {
        std::string_view rest = dirs;
        // Takes one folder per turn and skips empty entries: "/a::/b" yields "/a", then an empty
        // piece, then "/b". After the last piece there is no colon, so rest becomes empty and the
        // loop ends.
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            if (!dir.empty()) text += "  " + std::string(dir) + " (LD_LIBRARY_PATH)\n";
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // The folder is a sibling of the program's own: "/opt/x/bin" gives "/opt/x/lib". This expects
    // program_dir without a trailing slash, because parent_path would otherwise strip only the
    // slash.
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

// Needs a running QApplication, as any widget does. The caller owns the dialog, and the widgets
// inside are its children and go with it.
std::unique_ptr<QDialog> startup_failure_box(const QString& message) {
    auto box = std::make_unique<QDialog>();
    box->setWindowTitle(program_title());
    box->setAccessibleName(program_title());
    // -1 for a message of a single line, which then is all headline, with the details hidden and a
    // lower box.
    const qsizetype cut = message.indexOf(u'\n');
    auto* icon = new QLabel(box.get());
    const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box.get());
    icon->setPixmap(box->style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, box.get()).pixmap(side, side));
    auto* headline = new QLabel(cut < 0 ? message : message.left(cut), box.get());
    headline->setObjectName(QStringLiteral("failure headline"));
    headline->setWordWrap(true);
    headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The rest (the places looked in, the loader's words) in a box of its own that wraps anywhere:
    // a long path has no blank to wrap at, and a label would be cut or the dialog leave the
    // screen. It stays selectable and copies as it is.
    auto* details = new QPlainTextEdit(cut < 0 ? QString() : message.mid(cut + 1).trimmed(), box.get());
    details->setObjectName(QStringLiteral("failure details"));
    details->setAccessibleName(QStringLiteral("details"));
    details->setReadOnly(true);
    details->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    details->setVisible(cut >= 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, box.get());
    // The Close button has the reject role, so a click arrives as rejected and not as accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, box.get(), &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(headline, 1);
    auto* layout = new QVBoxLayout(box.get());
    layout->addLayout(top);
    layout->addWidget(details, 1);
    layout->addWidget(buttons);
    // Room for the text, never more than the screen has.
    const QRect screen = box->screen()->availableGeometry();
    // On a screen 640 wide and 480 high, a message with details gets 576 by 340: nine tenths of
    // the width, but the full wanted height, as 432 would be allowed.
    box->resize(std::min(680, screen.width() * 9 / 10), std::min(cut < 0 ? 160 : 340, screen.height() * 9 / 10));
    return box;
}

}  // namespace varlens
