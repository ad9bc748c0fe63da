// A recording on the screen, timed as the technician meets it: the recording window opens FILE,
// reads it to its end and draws its busiest variables, one lane each; then the redraws a look
// through it asks for (zoom in step by step, pan, move the cursor). Prints "name value" lines for
// bench/recording_compare.sh, which times `plantctl streams cat` over the same file beside it.
//   recording_bench FILE [LANES]      (LANES: how many variables are plotted, default 8)
#include <QApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "plot.hpp"
#include "recording.hpp"
#include "recording_window.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The plot drawn as the screen would show it; the painting of a frame is what a redraw costs.
double draw_ms(varlens::PlotWidget& plot) {
    const auto start = Clock::now();
    const QImage picture = plot.picture();
    const double ms = ms_since(start);
    if (picture.isNull()) std::abort();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: recording_bench FILE [LANES]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int lanes = argc > 2 ? std::atoi(argv[2]) : 8;

    // The window opens from a program already on the screen: its fonts and styles are loaded.
    {
        varlens::PlotWidget warm;
        warm.resize(200, 100);
        draw_ms(warm);
    }

    const auto start = Clock::now();
    varlens::RecordingWindow window(path);
    window.resize(1280, 800);
    window.show();
    while (!window.read()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The batches still queued when the reader ended.
    QApplication::processEvents();
    if (window.reader().state() != varlens::RecordingReader::State::complete) {
        std::fprintf(stderr, "recording_bench: %s\n", window.status_text().toLocal8Bit().constData());
        return 1;
    }
    std::vector<const varlens::RecordingData::Variable*> busiest;
    for (const auto& v : window.data().variables)
        if (v.numeric) busiest.push_back(&v);
    std::sort(busiest.begin(), busiest.end(),
              [](const auto* a, const auto* b) { return a->samples->size() > b->samples->size(); });
    busiest.resize(std::min(busiest.size(), static_cast<std::size_t>(lanes)));
    for (const auto* v : busiest) window.plot_variable(v->name);
    varlens::PlotWidget& plot = *window.plot;
    draw_ms(plot);
    const double open_ms = ms_since(start);

    // Zoom in by halves around a time off the centre, down to a few seconds; pan back and forth;
    // move the cursor over the view.
    std::vector<double> redraws;
    double slowest[3] = {0, 0, 0};  // zoom, pan, cursor
    const auto redraw = [&](int kind) {
        redraws.push_back(draw_ms(plot));
        slowest[kind] = std::max(slowest[kind], redraws.back());
    };
    const varlens::PlotWidget::Range whole = plot.whole_range();
    const double about = whole.lo + whole.span() * 0.37;
    while (plot.view_range().span() > 5) {
        plot.zoom(0.5, about);
        redraw(0);
    }
    plot.show_whole();
    plot.zoom(1.0 / 16, about);
    for (int i = 0; i < 40; ++i) {
        plot.pan(i < 20 ? 0.1 : -0.1);
        redraw(1);
    }
    plot.show_whole();
    for (int i = 0; i < 40; ++i) {
        plot.set_cursor(whole.lo + whole.span() * i / 40);
        redraw(2);
    }
    std::vector<double> sorted = redraws;
    std::sort(sorted.begin(), sorted.end());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto& data = window.data();
    std::printf("records %zu\n", data.records);
    std::printf("variables %zu\n", data.variables.size());
    std::printf("samples %zu\n", data.samples());
    std::printf("lanes %zu\n", busiest.size());
    std::printf("open_and_draw_s %.3f\n", open_ms / 1000);
    std::printf("redraws %zu\n", redraws.size());
    std::printf("redraw_median_ms %.2f\n", sorted[sorted.size() / 2]);
    std::printf("redraw_max_ms %.2f\n", sorted.back());
    std::printf("redraw_max_zoom_pan_cursor_ms %.2f %.2f %.2f\n", slowest[0], slowest[1], slowest[2]);
    std::printf("bytes_per_sample %.2f\n", data.bytes_per_sample());
    std::printf("peak_rss_mib %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
