// The varlens window over a small stand-in table, for atspi_test.py, which reads it through the
// accessibility bus as a screen reader does. Prints "ready" once the window is shown; then each
// line "NAME TEXT" on standard input commits TEXT into that variable's value cell, as a committed
// editor does. Ends at the end of its input.
#include <QApplication>
#include <QSocketNotifier>
#include <QTableWidget>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame.hpp"
#include "libsh_table.hpp"
#include "variable_table.hpp"
#include "viewer_state.hpp"

namespace {

template <class T>
void put(libsh_item& it, T v) {
    std::memcpy(it.data, &v, sizeof v);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string object = "/varlens-atspi-" + std::to_string(getpid());
    setenv(LIBSH_NAME_ENV, object.c_str(), 1);
    libsh_table::Table table = libsh_table::Table::create(object, 3);
    table.remove_on_destroy();
    libsh_table::set_item(table.items()[0], "WATER_SETPOINT", 'D');
    put(table.items()[0], 182.5);
    libsh_table::set_item(table.items()[1], "SYS_MODE", 'B');
    put(table.items()[1], std::uint8_t{3});
    libsh_table::set_item(table.items()[2], "IORSH_AO_01", 'W');
    put(table.items()[2], std::uint16_t{4000});
    table.publish();
    varlens::open_mem();

    QApplication app(argc, argv);
    varlens::MyFrame frame;
    auto* cells = frame.findChild<QTableWidget*>(QStringLiteral("variables"));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            const auto blank = line.find(' ');
            const QString name = QString::fromStdString(line.substr(0, blank));
            const QString text =
                blank == std::string::npos ? QString() : QString::fromStdString(line.substr(blank + 1));
            for (int r = 0; r < cells->rowCount(); ++r)
                if (varlens::_text(cells, r, 0) == name) cells->item(r, 1)->setText(text);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    const int status = app.exec();
    varlens::state().vars.clear();
    varlens::state().mem.reset();
    return status;
}
