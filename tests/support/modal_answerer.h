#pragma once

// Answers modal dialogs the way a person would, never by changing the product.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <source_location>

namespace kalvoro::test {

// Waits for the next modal widget, lets `act` look at it and close it. Arm it
// before the call that opens the dialog; the call then returns once it is closed.
//
// Nothing waits for ever: a dialog that is expected but does not appear within
// the deadline, or that is still open that long after `act` saw it, fails the
// test where it was armed, and the dialog is closed so the call can return.
class ModalAnswerer
{
public:
    using Action = std::function<void(QWidget *)>;
    enum class Expect { Appears, MayAppear };

    static constexpr std::chrono::milliseconds DEADLINE{20000};
    // How long a dialog may take to appear, and to close once answered.
    std::chrono::milliseconds deadline = DEADLINE;

    ModalAnswerer() = default;
    ~ModalAnswerer();
    ModalAnswerer(const ModalAnswerer &) = delete;
    ModalAnswerer &operator=(const ModalAnswerer &) = delete;

    void arm(Action act, Expect expect = Expect::Appears,
             std::source_location where = std::source_location::current());

    // Closes the next crash dialog and remembers its title and summary.
    void arm_crash_dialog(std::source_location where = std::source_location::current());

    // Presses `button` in the next message box and remembers its title and text.
    void arm_message_box(QMessageBox::StandardButton button = QMessageBox::Ok,
                         std::source_location where = std::source_location::current());

    bool seen() const { return m_seen; }

    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;

private:
    void _poll();
    void _fail(const QString &message);
    void _schedule();

    enum class State { Idle, Waiting, Answering };

    Action m_act;
    Expect m_expect = Expect::Appears;
    std::source_location m_where;
    State m_state = State::Idle;
    bool m_seen = false;
    QPointer<QWidget> m_answered; // handed to the action, maybe still open
    std::chrono::steady_clock::time_point m_deadline;
    QObject m_context; // stops the polling when the answerer goes away
};

} // namespace kalvoro::test
