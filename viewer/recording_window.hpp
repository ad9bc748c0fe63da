#pragma once
// The recording window: a recording file's variables, listed with their symbolic names under the
// filter rules of the main window, and the chosen ones plotted against the plant's local time;
// zoom, pan, a cursor that reads every plotted value, a jump to a time, and the visible range
// exported as CSV or PNG.
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

#include "recording.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace varlens {

class PlotWidget;

// The rows of a plot's visible time range as CSV (the rules of the main window's export): a header
// "time,t,<name>,...", then one line per time at which some plotted variable has a sample, with
// the plant's local time, POSIX seconds and each variable's value at that time ("" where it has
// none or a gap).
std::string visible_range_csv(const PlotWidget& plot, char separator = ',');

class RecordingWindow : public QWidget {
    Q_OBJECT
public:
    // Starts reading the file at once.
    explicit RecordingWindow(const QString& path, QWidget* parent = nullptr);
    ~RecordingWindow() override;

    const RecordingData& data() const noexcept { return data_; }
    RecordingReader& reader() noexcept { return *reader_; }
    // True once the initial read has ended (a followed file goes on growing).
    bool read() const noexcept;

    // The variables the filter shows, in list order.
    QStringList listed() const;
    void set_filter(const QString& text);
    // Plots a numeric variable of the recording (or stops plotting it); false when it has none
    // such or is plotted already.
    bool plot_variable(const QString& name);
    bool unplot_variable(const QString& name);

    // Centres the plot on a time typed as the plant's clock reads it; false when it is no time.
    bool go_to(const QString& text);
    // The visible range as CSV, or the plot as PNG, into that file (replaced at once); the status
    // line tells how it went. False when it failed.
    bool export_csv(const QString& path, char separator = ',');
    bool export_png(const QString& path);

    // What the window says under its tool bar: records, variables, and how reading stands.
    QString status_text() const;

    PlotWidget* plot = nullptr;
    QLineEdit* filter = nullptr;
    QListWidget* variables = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cancel = nullptr;
    QLabel* status = nullptr;
    QLineEdit* go_to_edit = nullptr;
    QCheckBox* one_lane = nullptr;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void add_list_items(std::size_t from);
    void refresh_status();
    void apply_filter();
    void say(const QString& text);

    RecordingData data_;
    std::unique_ptr<RecordingReader> reader_;
    std::size_t listed_variables_ = 0;
    std::size_t listed_numeric_ = 0;
    QString said_;
    int progress_timer_ = 0;
};

}  // namespace varlens
