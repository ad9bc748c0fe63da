#include "status_line.hpp"

#include <QAccessible>
#include <QFontMetrics>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>

namespace varlens {

namespace {

// The name a screen reader gives the line before anything has happened.
const QString idle_name = QStringLiteral("write outcome");

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName(idle_name);
    setAccessibleName(idle_name);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The line takes the width it is given; the text fits itself into it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fade_timer_ = new QTimer(this);
    fade_timer_->setSingleShot(true);
    connect(fade_timer_, &QTimer::timeout, this, [this] { set_stale(true); });
}

void StatusLine::show_message(const QString& message) {
    message_ = message;
    time_ = QDateTime::currentDateTime();
    setToolTip(time_.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + message_);
    set_stale(false);
    fade_timer_->start(fresh_ms_);
    show_fitted();
    // The name is the message, so a screen reader reads the outcome; setting it announces the
    // change (a name-changed event on the accessibility bus).
    setAccessibleName(message_.isEmpty() ? idle_name : message_);
    setAccessibleDescription(message_.isEmpty() ? QString()
                                                : QStringLiteral("at ") + time_.toString(QStringLiteral("HH:mm:ss")));
}

QSize StatusLine::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_fitted();
}

void StatusLine::show_fitted() {
    if (message_.isEmpty()) {
        setText(QString());
        return;
    }
    const QString full = time_.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + message_;
    const int room = contentsRect().width() - 2 * margin() - 2;
    // Before the first layout the line has no width yet: the whole text, fitted at the resize.
    setText(room > 0 ? fontMetrics().elidedText(full, Qt::ElideMiddle, room) : full);
}

void StatusLine::set_stale(bool on) {
    stale_ = on;
    setForegroundRole(on ? QPalette::PlaceholderText : QPalette::WindowText);
}

}  // namespace varlens
