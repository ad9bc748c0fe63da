#pragma once
// The line under the table that tells what the last write did, or why nothing happened. A message
// is never cut before its reason: too long for the line, it loses its middle (the whole text is in
// the tooltip). It carries the time it came, and greys after a while, so an old outcome is not
// taken for a new one. A screen reader reads the message as the line's name and hears each new one.
#include <QDateTime>
#include <QLabel>
#include <QString>

class QTimer;

namespace varlens {

class StatusLine : public QLabel {
    Q_OBJECT
public:
    // How long a message stays in the text colour before it greys.
    static constexpr int default_fresh_ms = 30'000;

    explicit StatusLine(QWidget* parent = nullptr);

    // Shows the message, time-stamped, and announces it.
    void show_message(const QString& message);
    // The message as given, without the time; empty before the first.
    const QString& message() const noexcept { return message_; }
    const QDateTime& message_time() const noexcept { return time_; }
    // Whether the message has greyed.
    bool stale() const noexcept { return stale_; }
    // The time a message stays fresh, from the next message on.
    void set_fresh_ms(int ms) noexcept { fresh_ms_ = ms; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_fitted();
    void set_stale(bool on);

    QString message_;
    QDateTime time_;
    bool stale_ = false;
    int fresh_ms_ = default_fresh_ms;
    QTimer* fade_timer_ = nullptr;
};

}  // namespace varlens
