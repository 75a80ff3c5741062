/*
 * Wraps Qt's event delivery in a catch-all: an exception thrown during it is reported, and the
 * event counts as not handled.
 */
#include "window/application.h"

#include "diagnostics/debug_scaffold.h"

namespace kalvoro {

KalvoroApplication::KalvoroApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool KalvoroApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handle_exception(std::current_exception());
        return false;
    }
}

} // namespace kalvoro
