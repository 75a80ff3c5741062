#pragma once

#include <QApplication>

namespace kalvoro {

// Hands every failure that escapes an event handler to the failure hook instead
// of letting it end the program.
class KalvoroApplication : public QApplication
{
public:
    KalvoroApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace kalvoro
