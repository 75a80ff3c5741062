// Loaded into a program with LD_PRELOAD by bench_start, never linked into one.
// When KALVORO_BENCH_EXIT_AFTER_PAINT is set, it watches the application's
// events, prints the monotonic time of the first paint event of the main window
// as "first_paint_ns=<ns>", and ends the process: at once when the variable is
// 0, otherwise after that many milliseconds, so the work posted by start-up can
// settle before the peak memory is read.
//
// The same probe goes into the program and the baseline, so both are measured
// in exactly the same way and neither carries code of its own for it.
#include "bench_common.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

class PaintProbe : public QObject
{
public:
    explicit PaintProbe(int settle_ms, QObject *parent) : QObject(parent), m_settle_ms(settle_ms) {}

    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && qobject_cast<QMainWindow *>(obj) != nullptr) {
            m_seen = true;
            std::printf("first_paint_ns=%lld\n", static_cast<long long>(kalvoro::bench::mono_ns()));
            std::fflush(stdout);
            if (m_settle_ms <= 0) {
                std::_Exit(0);
            }
            QTimer::singleShot(m_settle_ms, this, [] { std::_Exit(0); });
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
