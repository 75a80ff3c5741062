// Loaded into a program with LD_PRELOAD by bench_start, never linked into one.
// When KALVORO_BENCH_EXIT_AFTER_PAINT is set, it watches the application's
// events, prints the monotonic time of the first paint event of the main window
// as "first_paint_ns=<ns>", and ends the process: at once when the variable is
// 0, otherwise after that many milliseconds, so the work posted by start-up can
// settle before the peak memory is read. It also prints the columns of tile-sized
// buttons the window shows at the first paint ("first_paint_cols=") and when it
// ends ("final_cols="), so a reflow after the first paint shows.
//
// The same probe goes into the program and the baseline, so both are measured
// in exactly the same way and neither carries code of its own for it.
#include "bench_common.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

namespace {

// Distinct left edges of the tile-sized buttons the window shows.
int shown_columns(const QWidget *window)
{
    QSet<int> xs;
    for (const QToolButton *b : window->findChildren<QToolButton *>()) {
        if (b->size() == QSize(150, 140) && b->isVisibleTo(window)) {
            xs.insert(b->mapTo(window, QPoint(0, 0)).x());
        }
    }
    return int(xs.size());
}

class PaintProbe : public QObject
{
public:
    explicit PaintProbe(int settle_ms, QObject *parent) : QObject(parent), m_settle_ms(settle_ms) {}

    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && qobject_cast<QMainWindow *>(obj) != nullptr) {
            m_seen = true;
            const long long now = static_cast<long long>(kalvoro::bench::mono_ns());
            auto *window = static_cast<QWidget *>(obj);
            std::printf("first_paint_ns=%lld\nfirst_paint_cols=%d\n", now, shown_columns(window));
            std::fflush(stdout);
            if (m_settle_ms <= 0) {
                std::_Exit(0);
            }
            QTimer::singleShot(m_settle_ms, this, [w = QPointer<QWidget>(window)] {
                std::printf("final_cols=%d\n", w ? shown_columns(w) : -1);
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    int m_settle_ms;
    bool m_seen = false;
};

void install_paint_probe()
{
    if (!qEnvironmentVariableIsSet("KALVORO_BENCH_EXIT_AFTER_PAINT")) {
        return;
    }
    const int settle_ms = qEnvironmentVariableIntValue("KALVORO_BENCH_EXIT_AFTER_PAINT");
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new PaintProbe(settle_ms, app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_paint_probe)
