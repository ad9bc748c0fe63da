// Recordings on the screen, on Qt's offscreen platform: every stream form opens and plots what
// `plantctl streams cat` reads from it, a growing file gains points, a cut-off file says so, a
// spike survives every zoom, the time axis across the changes of summer time, the visible range
// exported, and recording from the window (stopped, closed, and killed).
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame.hpp"
#include "libsh_table.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"
#include "plot.hpp"
#include "recorder.hpp"
#include "recording_window.hpp"
#include "viewer_state.hpp"

#ifndef _WIN32
#include <csignal>
#endif

using varlens::PlotWidget;
using varlens::RecordingReader;
using varlens::RecordingWindow;
using varlens::state;

namespace {

constexpr double gap = std::numeric_limits<double>::quiet_NaN();
constexpr double t0 = 1705305600.0;  // 2024-01-15 09:00 on the plant's clock

// A recording of 200 records a tenth of a second apart: a real, a binary signal, a counter with a
// null (a gap) in it, a text, and a variable that first comes half way.
std::vector<plantlib::NodeRecord> sample_records() {
    std::vector<plantlib::NodeRecord> out;
    for (int i = 0; i < 200; ++i) {
        plantlib::NodeRecord r;
        r.set("t", plantlib::Value(t0 + i * 0.1));
        r.set("IORSH_AI_01", plantlib::Value(std::round(std::sin(i / 10.0) * 1000) / 10));
        r.set("IORSH_DI_005", plantlib::Value(std::int64_t{i / 7 % 2}));
        r.set("COUNT", i == 50 ? plantlib::Value() : plantlib::Value(std::int64_t{i * 3}));
        r.set("LABEL", plantlib::Value(std::string("batch ") + std::to_string(i / 50)));
        if (i >= 100) r.set("LATE", plantlib::Value(i * 0.25));
        out.push_back(std::move(r));
    }
    return out;
}

void write_records(const std::string& path, const std::vector<plantlib::NodeRecord>& records) {
    plantlib::KelStreamWriter w(path);
    for (const auto& r : records) w.write(r);
    w.finish();
}

// A file as though it was last written an hour ago: not one being written now.
void age(const QString& path) {
    std::filesystem::last_write_time(path.toStdString(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// Each variable's samples as `plantctl streams cat` prints the file: numbers and booleans as
// they are, null as NaN (a gap); texts are not samples.
std::map<QString, std::vector<std::pair<double, double>>> cat_samples(const QString& path) {
    QProcess cat;
    cat.start(QStringLiteral(PLANTCTL_PATH), {QStringLiteral("streams"), QStringLiteral("cat"), path});
    if (!cat.waitForFinished(30000) || cat.exitCode() != 0) qFatal("plantctl streams cat failed");
    std::map<QString, std::vector<std::pair<double, double>>> out;
    for (const QByteArray& line : cat.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const double t = o.value(QStringLiteral("t")).toDouble();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == QStringLiteral("t") || it.value().isString()) continue;
            const double v = it.value().isNull()   ? gap
                             : it.value().isBool() ? double(it.value().toBool())
                                                   : it.value().toDouble();
            out[it.key()].push_back({t, v});
        }
    }
    return out;
}

std::vector<std::pair<double, double>> held(const varlens::SampleSeries& s) {
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < s.size(); ++i) out.push_back({s.time(i), s.value(i)});
    return out;
}

bool same_samples(const std::vector<std::pair<double, double>>& a, const std::vector<std::pair<double, double>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first ||
            !(a[i].second == b[i].second || (std::isnan(a[i].second) && std::isnan(b[i].second))))
            return false;
    return true;
}

QStringList labels(const std::vector<PlotWidget::Tick>& ticks) {
    QStringList out;
    for (const auto& t : ticks) out.push_back(t.label);
    return out;
}

}  // namespace

class RecordingTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::string object_;
    libsh_table::Table shm_;
    std::unique_ptr<varlens::MyFrame> frame_;

    QString file(const QString& name) const { return dir_.filePath(name); }

    std::unique_ptr<RecordingWindow> open_window(const QString& path) {
        auto w = std::make_unique<RecordingWindow>(path);
        w->resize(1000, 600);
        return w;
    }

    // A table of three variables: a real, a counter and a text.
    void open_table() {
        shm_ = libsh_table::Table::create(object_, 3);
        libsh_table::set_item(shm_.items()[0], "IORSH_AI_01", 'D');
        libsh_table::set_item(shm_.items()[1], "IORSH_CNT_02", 'L');
        libsh_table::set_item(shm_.items()[2], "LABEL", '$');
        libsh_table::put_real(shm_.items()[0], 12.5);
        shm_.publish();
        varlens::open_mem();
        frame_ = std::make_unique<varlens::MyFrame>();
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }
    void init() {
        static int serial = 0;
        object_ = "/varlens-recording-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        qputenv(LIBSH_NAME_ENV, QByteArray::fromStdString(object_));
        state().ior_to_base.clear();
    }
    void cleanup() {
        frame_.reset();
        auto& st = state();
        st.vars.clear();
        st.var_index.clear();
        st.mem.reset();
        shm_.remove_on_destroy();
        shm_ = libsh_table::Table();
    }

    // --- reading -------------------------------------------------------------------------------

    void each_form_opens_and_plots_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"r.jsons", "r.jsons.xz", "r.msgpack", "r.msgpack.xz"}) QTest::newRow(name) << name;
    }
    void each_form_opens_and_plots() {
        QFETCH(QString, name);
        const QString path = file(name);
        write_records(path.toStdString(), sample_records());
        age(path);
        state().ior_to_base = varlens::SignalNameMap{{"IORSH_DI_005", "Mixer1.sig_is_running"}};
        auto w = open_window(path);
        QTRY_VERIFY_WITH_TIMEOUT(w->read(), 10000);
        QCOMPARE(w->reader().state(), RecordingReader::State::complete);
        QCOMPARE(w->data().records, std::size_t{200});
        QCOMPARE(w->listed(), (QStringList{"IORSH_AI_01", "IORSH_DI_005", "COUNT", "LABEL", "LATE"}));
        QVERIFY(w->status_text().startsWith(QStringLiteral("200 records, 5 variables")));
        // The axis spans the recording before anything is plotted.
        QCOMPARE(w->plot->whole_range().lo, t0);
        QCOMPARE(w->plot->whole_range().hi, t0 + 199 * 0.1);

        // Every plotted lane holds the values streams cat reads, gap included.
        const auto expected = cat_samples(path);
        for (const QString& v : {QStringLiteral("IORSH_AI_01"), QStringLiteral("IORSH_DI_005"), QStringLiteral("COUNT"),
                                 QStringLiteral("LATE")}) {
            QVERIFY2(w->plot_variable(v), qPrintable(v));
            const int i = w->plot->find_series(v);
            QVERIFY2(same_samples(held(*w->plot->series(i).data), expected.at(v)), qPrintable(v));
        }
        QVERIFY(!w->plot_variable(QStringLiteral("LABEL")));  // texts are not plotted
        QCOMPARE(w->plot->series(1).label, QStringLiteral("Mixer1.sig_is_running (IORSH_DI_005)"));
        QVERIFY(w->plot->series(1).data->binary());
        QCOMPARE(w->plot->lane_count(), 4);
        // The filter of the main window, symbolic names included.
        w->set_filter(QStringLiteral("mixer1|late"));
        QCOMPARE(w->listed(), (QStringList{"IORSH_DI_005", "LATE"}));
        QVERIFY(w->unplot_variable(QStringLiteral("LATE")));
        QCOMPARE(w->plot->series_count(), 3);
    }

    // A file being written is followed: what its writer adds comes into the plot.
    void growing_file_gains_points() {
        const QString path = file(QStringLiteral("growing.jsons"));
        const auto records = sample_records();
        plantlib::KelStreamWriter w(path.toStdString(), plantlib::StreamPlacement::grow);
        for (int i = 0; i < 20; ++i) w.write(records[static_cast<std::size_t>(i)]);
        w.flush();
        auto window = open_window(path);
        QTRY_COMPARE_WITH_TIMEOUT(window->reader().state(), RecordingReader::State::following, 10000);
        QCOMPARE(window->data().records, std::size_t{20});
        QVERIFY(window->plot_variable(QStringLiteral("IORSH_AI_01")));
        for (int i = 20; i < 150; ++i) w.write(records[static_cast<std::size_t>(i)]);
        w.flush();
        QTRY_COMPARE_WITH_TIMEOUT(window->data().records, std::size_t{150}, 10000);
        QCOMPARE(window->plot->series(0).data->size(), std::size_t{150});
        // A variable that first comes now is listed.
        QTRY_VERIFY_WITH_TIMEOUT(window->listed().contains(QStringLiteral("LATE")), 5000);
        window->cancel->click();
        QCOMPARE(window->reader().state(), RecordingReader::State::following);
        QTRY_COMPARE_WITH_TIMEOUT(window->reader().state(), RecordingReader::State::cancelled, 5000);
    }

    // What a crash leaves: the whole records are shown, and the window says the end is cut off.
    void cut_off_file_says_so_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        QTest::newRow("xz") << "cut.jsons.xz"
                            << "damaged xz data: compressed data is cut off";
        QTest::newRow("msgpack xz") << "cut.msgpack.xz"
                                    << "damaged xz data: compressed data is cut off";
        QTest::newRow("JSON lines") << "cut.jsons"
                                    << "the last line is cut off";
    }
    void cut_off_file_says_so() {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        const QString whole = file(QStringLiteral("whole.") + name), cut = file(name);
        const auto records = sample_records();
        {
            plantlib::KelStreamWriter w(whole.toStdString(), plantlib::StreamPlacement::grow_overwrite);
            for (int i = 0; i < 120; ++i) w.write(records[static_cast<std::size_t>(i)]);
            w.flush();
            // The file as the crash leaves it: flushed records, then a part of the next one.
            QFile::remove(cut);
            QVERIFY(QFile::copy(whole, cut));
            if (!name.endsWith(QStringLiteral(".xz"))) {
                QFile f(cut);
                QVERIFY(f.open(QIODevice::Append));
                f.write("{\"t\": 1705305700.0, \"IORSH_AI_0");
            }
        }
        age(cut);
        auto w = open_window(cut);
        QTRY_VERIFY_WITH_TIMEOUT(w->read(), 10000);
        QCOMPARE(w->reader().state(), RecordingReader::State::cut_off);
        QCOMPARE(w->data().records, std::size_t{120});
        QVERIFY2(w->reader().problem().endsWith(problem), qPrintable(w->reader().problem()));
        QVERIFY2(w->status_text().contains(QStringLiteral("the end of the file is cut off")),
                 qPrintable(w->status_text()));
    }

    void unreadable_file_says_why() {
        auto w = open_window(file(QStringLiteral("missing.jsons")));
        QTRY_VERIFY_WITH_TIMEOUT(w->read(), 10000);
        QCOMPARE(w->reader().state(), RecordingReader::State::failed);
        QVERIFY2(w->status_text().startsWith(QStringLiteral("cannot read the recording: ")) &&
                     w->status_text().contains(QStringLiteral("missing.jsons")),
                 qPrintable(w->status_text()));
    }

    // --- drawing -------------------------------------------------------------------------------

    // One sample far off a million others shows at every zoom: the pixel column holding it
    // reaches it, in the columns and in the picture.
    void spike_survives_every_zoom() {
        auto s = std::make_shared<varlens::SampleSeries>();
        constexpr int n = 1'000'000;
        constexpr int spike = 654'321;
        for (int i = 0; i < n; ++i) s->append(t0 + i * 0.01, i == spike ? 500.0 : std::sin(i * 0.001));
        PlotWidget plot;
        plot.resize(900, 400);
        plot.add_series(QStringLiteral("x"), QStringLiteral("x"), s);
        const double at = s->time(spike);
        const int width = plot.plot_area().width();
        for (double span = plot.whole_range().span(); span > 0.05; span /= 3) {
            // The spike off the centre, as a zoom around another time leaves it.
            plot.set_view({at - span * 0.3, at + span * 0.7});
            double top = -1;
            for (const auto& c : plot.columns(0, plot.view_range(), width)) top = std::max(top, c.hi);
            QCOMPARE(top, 500.0);
            QVERIFY(plot.lane_scale(0).hi > 500.0);
            const QImage picture = plot.picture();
            const int x = static_cast<int>(plot.x_of(at));
            const QRect area = plot.plot_area();
            bool seen = false;
            // Near the top of the lane, within a pixel of the spike's column.
            for (int y = area.top(); y < area.top() + area.height() / 8 && !seen; ++y)
                for (int dx = -1; dx <= 1; ++dx)
                    if (picture.pixelColor(x + dx, y) == plot.series(0).colour) seen = true;
            QVERIFY2(seen, qPrintable(QStringLiteral("span %1 s").arg(span)));
        }
    }

    // The variables of a recording number the records' times: each reads its own times back, a
    // time stepping back is held at the last one, and dropping old samples keeps the times right.
    void series_share_the_records_times() {
        auto times = std::make_shared<varlens::SampleTimes>();
        varlens::SampleSeries a(times), b(times);
        a.append(t0, 1);
        b.append(t0 + 1, 5);
        a.append(t0 + 1, 2);
        b.append(t0 + 2, 6);
        a.append(t0 + 0.5, 3);
        QCOMPARE(held(a), (std::vector<std::pair<double, double>>{{t0, 1}, {t0 + 1, 2}, {t0 + 2, 3}}));
        QCOMPARE(held(b), (std::vector<std::pair<double, double>>{{t0 + 1, 5}, {t0 + 2, 6}}));
        QCOMPARE(b.lower_bound(t0 + 1.5), std::size_t{1});
        QCOMPARE(a.upper_bound(t0 + 1), std::size_t{2});
        QCOMPARE(b.value_at(t0 + 1.5), std::optional<double>(5));
        b.drop_before(t0 + 2);  // shared: the times stay for a
        QCOMPARE(held(a).front(), (std::pair<double, double>{t0, 1}));

        varlens::SampleSeries own;
        for (int i = 0; i < 300; ++i) own.append(t0 + i, i);
        const std::size_t before = own.bytes();
        own.drop_before(t0 + 250);
        own.shrink();
        QCOMPARE(held(own).front(), (std::pair<double, double>{t0 + 250, 250}));
        QCOMPARE(own.extent(0, own.size()).lo, 250.0);
        QVERIFY(own.bytes() < before);
        own.append(t0, -1);
        QCOMPARE(own.time(own.size() - 1), t0 + 299);
    }

    // A NaN is a gap: no line runs across it, and the cursor reads nothing in it.
    void gaps_stay_gaps() {
        auto s = std::make_shared<varlens::SampleSeries>();
        for (int i = 0; i < 10; ++i) s->append(t0 + i, i == 5 ? gap : 1.0 + i);
        PlotWidget plot;
        plot.resize(600, 300);
        plot.add_series(QStringLiteral("x"), QStringLiteral("x"), s);
        const auto cols = plot.columns(0, plot.whole_range(), plot.plot_area().width());
        int gaps = 0;
        for (const auto& c : cols) gaps += std::isnan(c.lo) ? 1 : 0;
        QCOMPARE(gaps, 1);
        QCOMPARE(s->value_at(t0 + 5.5), std::nullopt);
        QCOMPARE(s->value_at(t0 + 6.5), std::optional<double>(7.0));
        QCOMPARE(s->value_at(t0 - 1), std::nullopt);
        plot.set_cursor(t0 + 3.2);
        QCOMPARE(plot.cursor_readout(), QStringList{QStringLiteral("x = 4")});
        // Between samples 4 and 6 (at pixel columns around the gap) nothing is drawn.
        const QImage picture = plot.picture();
        const int x_gap = static_cast<int>((plot.x_of(t0 + 4) + plot.x_of(t0 + 6)) / 2);
        for (int y = plot.plot_area().top() + 20; y < plot.plot_area().bottom(); ++y)
            QVERIFY2(picture.pixelColor(x_gap, y) != plot.series(0).colour, qPrintable(QString::number(y)));
    }

    void zoom_pan_and_back_to_the_whole() {
        auto s = std::make_shared<varlens::SampleSeries>();
        for (int i = 0; i <= 100; ++i) s->append(t0 + i, i);
        PlotWidget plot;
        plot.resize(600, 300);
        plot.add_series(QStringLiteral("x"), QStringLiteral("x"), s);
        QVERIFY(plot.showing_whole());
        plot.zoom(0.5, t0 + 50);
        QCOMPARE(plot.view_range().lo, t0 + 25);
        QCOMPARE(plot.view_range().hi, t0 + 75);
        plot.pan(0.2);
        QCOMPARE(plot.view_range().lo, t0 + 35);
        QTest::keyClick(&plot, Qt::Key_Left);
        QCOMPARE(plot.view_range().lo, t0 + 30);
        QTest::keyClick(&plot, Qt::Key_Plus);
        QCOMPARE(plot.view_range().span(), 25.0);
        QTest::keyClick(&plot, Qt::Key_Home);
        QVERIFY(plot.showing_whole());
        // A dragged box zooms to its time.
        const QRect area = plot.plot_area();
        const double from = plot.time_at(area.left() + 100), to = plot.time_at(area.left() + 300);
        QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(area.left() + 100, area.center().y()));
        QTest::mouseMove(&plot, QPoint(area.left() + 200, area.center().y()));
        QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(area.left() + 300, area.center().y()));
        QCOMPARE(plot.view_range().lo, from);
        QCOMPARE(plot.view_range().hi, to);
        // Zoomed out past the whole, it is the whole again.
        plot.zoom(100, (from + to) / 2);
        QVERIFY(plot.showing_whole());
        plot.jump_to(t0 + 10);
        QCOMPARE(plot.cursor(), std::optional<double>(t0 + 10));
    }

    // The axis reads the plant's clock: the hour that comes twice when summer time ends is shown
    // twice, the one skipped when it begins is not shown.
    void time_axis_across_summer_time_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("expected");
        // 2024-10-26 22:00 UTC (00:00 summer time) to 04:00 UTC (05:00 winter time).
        QTest::newRow("summer time ends") << 1729980000.0 << 1730001600.0 << 1000
                                          << QStringList{"00:00", "01:00", "02:00", "02:00", "03:00", "04:00", "05:00"};
        // 2024-03-30 23:00 UTC (00:00 winter time) to 03:00 UTC (05:00 summer time).
        QTest::newRow("summer time begins")
            << 1711839600.0 << 1711854000.0 << 600 << QStringList{"00:00", "01:00", "03:00", "04:00", "05:00"};
    }
    void time_axis_across_summer_time() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, width);
        QFETCH(QStringList, expected);
        PlotWidget plot;
        // The hours among the ticks: how many ticks fit between them depends on the font.
        QStringList hours;
        for (const QString& label : labels(plot.time_ticks({lo, hi}, width)))
            if (label.size() == 5 && label.endsWith(QStringLiteral(":00"))) hours.push_back(label);
        QCOMPARE(hours, expected);
        QCOMPARE(varlens::plant_time_text(1729990800.0 - 1800), QStringLiteral("2024-10-27 02:30:00.000 +02:00"));
        QCOMPARE(varlens::plant_time_text(1729990800.0 + 1800), QStringLiteral("2024-10-27 02:30:00.000 +01:00"));
    }

    void typed_times_are_the_plant_clock_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("t");  // NaN: refused
        QTest::newRow("time of day on the recording's day") << "09:30:15" << t0 + 1815;
        QTest::newRow("hours and minutes") << "10:00" << t0 + 3600;
        QTest::newRow("date and time") << "2024-01-16 09:00" << t0 + 86400;
        QTest::newRow("POSIX seconds") << "1705305600.5" << t0 + 0.5;
        QTest::newRow("the second 02:30 is the first") << "2024-10-27 02:30" << 1729989000.0;
        QTest::newRow("no time") << "soon" << gap;
        QTest::newRow("no such day") << "2024-02-30 10:00" << gap;
        QTest::newRow("one-digit hour") << "9:30" << gap;
    }
    void typed_times_are_the_plant_clock() {
        QFETCH(QString, typed);
        QFETCH(double, t);
        const auto got = varlens::parse_plant_time(typed, t0 + 100);
        if (std::isnan(t))
            QVERIFY(!got);
        else
            QCOMPARE(got, std::optional<double>(t));
    }

    // --- export --------------------------------------------------------------------------------

    void export_of_the_visible_range() {
        const QString path = file(QStringLiteral("export.jsons"));
        write_records(path.toStdString(), sample_records());
        age(path);
        auto w = open_window(path);
        QTRY_VERIFY_WITH_TIMEOUT(w->read(), 10000);
        QVERIFY(w->plot_variable(QStringLiteral("COUNT")));
        QVERIFY(w->plot_variable(QStringLiteral("LATE")));
        // 09:00:09.85 to 09:00:10.15: the records 99 to 101; COUNT has a gap at record 50 only.
        w->plot->set_view({t0 + 9.85, t0 + 10.15});
        const QString csv = file(QStringLiteral("range.csv"));
        QVERIFY(w->export_csv(csv));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString eol = QString::fromUtf8(plantlib::text_line_end.data());
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("\xef\xbb\xbf"));  // a byte-order mark, as the main window's export
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 QStringLiteral("time,t,COUNT,LATE") + eol +                                     //
                     QStringLiteral("2024-01-15 09:00:09.900 +01:00,1705305609.9,297,") + eol +  //
                     QStringLiteral("2024-01-15 09:00:10.000 +01:00,1705305610.0,300,25.0") + eol +
                     QStringLiteral("2024-01-15 09:00:10.100 +01:00,1705305610.1,303,25.25") + eol);
        const QString png = file(QStringLiteral("range.png"));
        QVERIFY(w->export_png(png));
        const QImage picture(png);
        QCOMPARE(picture.size(), w->plot->size());
        QVERIFY(!w->export_csv(file(QStringLiteral("no/such/dir/x.csv"))));
        QVERIFY(w->status_text().contains(QStringLiteral("export failed")));
    }

    // --- recording from the window ---------------------------------------------------------------

    void record_then_stop_gives_a_whole_file_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"rec.jsons", "rec.msgpack.xz"}) QTest::newRow(name) << name;
    }
    void record_then_stop_gives_a_whole_file() {
        QFETCH(QString, name);
        open_table();
        frame_->findChild<QLineEdit*>(QStringLiteral("filter"))->setText(QStringLiteral("IORSH"));
        const QString path = file(name);
        QFile::remove(path);
        QVERIFY(frame_->start_recording(path));
        QVERIFY(frame_->recorder()->running());
        QTRY_VERIFY_WITH_TIMEOUT(frame_->recorder()->records() >= 3, 5000);
        // The status bar tells file, records, size and time.
        frame_->refresh();
        const QString shown = frame_->findChild<varlens::RecordingIndicator*>()->text->text();
        QVERIFY2(shown.startsWith(QStringLiteral("● recording ") + name), qPrintable(shown));
        // A second recording into the same file is refused while the first has it.
        frame_->stop_recording();
        QVERIFY(!frame_->recorder());
        QVERIFY(!frame_->start_recording(path));
        QVERIFY(frame_->status_message().contains(QStringLiteral("exists")));

        std::size_t n = 0;
        for (const auto& r : plantlib::read_stream_file(path.toStdString())) {
            QCOMPARE(r.size(), std::size_t{3});  // t and the two variables the filter shows
            QCOMPARE(r.find("IORSH_AI_01")->as_real(), 12.5);
            QVERIFY(r.find("IORSH_CNT_02"));
            ++n;
        }
        QVERIFY(n >= 3);
        const auto cat = cat_samples(path);
        QCOMPARE(cat.at(QStringLiteral("IORSH_AI_01")).size(), n);
    }

    void closing_the_window_stops_the_recording() {
        open_table();
        const QString path = file(QStringLiteral("closed.jsons.xz"));
        QFile::remove(path);
        QVERIFY(frame_->start_recording(path));
        QTRY_VERIFY_WITH_TIMEOUT(frame_->recorder()->records() >= 2, 5000);
        frame_->close();
        QVERIFY(!frame_->recorder());
        // An xz stream with its end: whole.
        std::size_t n = 0;
        for (const auto& r : plantlib::read_stream_file(path.toStdString())) n += r.size() == 4 ? 1 : 0;
        QVERIFY(n >= 2);
    }

#ifndef _WIN32
    // A killed varlens leaves every record older than a second and a half readable.
    void kill_while_recording_keeps_the_records() {
        open_table();
        const QString path = file(QStringLiteral("killed.jsons"));
        QFile::remove(path);
        QProcess varlens;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        varlens.setProcessEnvironment(env);
        varlens.start(QStringLiteral(VARLENS_PATH), {QStringLiteral("--record"), path});
        QVERIFY(varlens.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, 10000);
        QTest::qWait(2500);
        const double killed =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        ::kill(static_cast<pid_t>(varlens.processId()), SIGKILL);
        QVERIFY(varlens.waitForFinished());
        double last = 0;
        std::size_t n = 0;
        for (const auto& r : plantlib::read_stream_file(path.toStdString())) {
            last = r.find("t")->as_real();
            ++n;
        }
        QVERIFY(n >= 10);
        QVERIFY2(last >= killed - 1.5,
                 qPrintable(QStringLiteral("last record %1 s before the kill").arg(killed - last)));
    }
#endif
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RecordingTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "recording_test.moc"
