/*
 * Answers modal dialogs that would otherwise block a test inside exec(), by polling from timers
 * that the dialog's own event loop serves. A test arms the object before it triggers the dialog;
 * _poll() then looks for the active modal widget, runs the stored action on it and watches until
 * it is gone. The state moves from Waiting through Answering to Idle, with a fresh deadline for
 * each of the two watched phases. Failures are reported at the place that armed the object.
 */
#include "support/modal_answerer.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace kalvoro::test {
namespace {

QString describe(const QWidget *w)
{
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle());
}

// Closes the widget as its own close button would, so exec() returns.
void dismiss(QWidget *w)
{
    if (auto *dialog = qobject_cast<QDialog *>(w)) {
        dialog->reject();
    } else {
        w->close();
    }
}

} // namespace

// Covers a test that ends before the deadline, when no poll could report the missing dialog. A
// test that has already failed gets no second message.
ModalAnswerer::~ModalAnswerer()
{
    if (m_state == State::Waiting && m_expect == Expect::Appears && !QTest::currentTestFailed()) {
        _fail(QStringLiteral("the expected modal dialog never appeared"));
    }
}

void ModalAnswerer::arm(Action act, Expect expect, std::source_location where)
{
    m_act = std::move(act);
    m_expect = expect;
    m_where = where;
    m_state = State::Waiting;
    m_seen = false;
    m_answered.clear();
    m_deadline = std::chrono::steady_clock::now() + deadline;
    // The first poll runs once an event loop does, so arming returns before anything is answered.
    QTimer::singleShot(0, &m_context, [this] { _poll(); });
}

void ModalAnswerer::arm_crash_dialog(std::source_location where)
{
    arm(
        [this](QWidget *w) {
            // By name: the crash dialog lives in a library this one does not link.
            auto *summary = w->findChild<QLabel *>(QStringLiteral("summary"));
            if (!w->inherits("kalvoro::CrashDialog") || !summary) {
                _fail(QStringLiteral("expected the crash dialog, got ") + describe(w));
                // Even the wrong dialog is closed, or the exec() behind it would keep the test
                // hanging.
                dismiss(w);
                return;
            }
            title = w->windowTitle();
            text = summary->text();
            dismiss(w);
        },
        Expect::Appears, where);
}

void ModalAnswerer::arm_message_box(QMessageBox::StandardButton button, std::source_location where)
{
    arm(
        [this, button](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box) {
                _fail(QStringLiteral("expected a message box, got ") + describe(w));
                dismiss(w);
                return;
            }
            // Copied out before done(), since the box may be gone once its exec() returns.
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            icon = box->icon();
            default_button =
                box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
            box->done(button);
        },
        Expect::Appears, where);
}

void ModalAnswerer::_schedule()
{
    QTimer::singleShot(5, &m_context, [this] { _poll(); });
}

void ModalAnswerer::_poll()
{
    const bool late = std::chrono::steady_clock::now() > m_deadline;
    if (m_state == State::Answering) {
        // A deleted or hidden dialog counts as answered.
        if (!m_answered || !m_answered->isVisible()) {
            m_state = State::Idle;
            return;
        }
        if (late) {
            _fail(QStringLiteral("the answer left %1 open").arg(describe(m_answered)));
            // Innermost first: a dialog the answer opened blocks the one beneath it.
            while (QWidget *w = QApplication::activeModalWidget()) {
                dismiss(w);
                // Stops once the answered dialog has had its turn, or when a dialog refuses to
                // close, which would otherwise repeat the loop for ever.
                if (w == m_answered || QApplication::activeModalWidget() == w) {
                    break;
                }
            }
            m_state = State::Idle;
            return;
        }
        _schedule();
        return;
    }
    if (m_state != State::Waiting) {
        return;
    }
    QWidget *w = QApplication::activeModalWidget();
    if (!w) {
        if (!late) {
            _schedule();
        } else {
            // Running out of time is a failure only when a dialog was required; otherwise the
            // watch just ends.
            if (m_expect == Expect::Appears) {
                _fail(QStringLiteral("no modal dialog appeared within %1 ms").arg(deadline.count()));
            }
            m_state = State::Idle;
        }
        return;
    }
    m_seen = true;
    // Set before the action runs, because an event loop inside the action re-enters _poll(), which
    // must then find the Answering state.
    m_state = State::Answering;
    m_answered = w;
    m_deadline = std::chrono::steady_clock::now() + deadline;
    // The watch goes on while the action runs: a dialog the action opens
    // would otherwise block it for ever.
    _schedule();
    m_act(w);
}

// qFail() records the failure but does not leave the calling function, so callers still have to
// close dialogs and set the state themselves.
void ModalAnswerer::_fail(const QString &message)
{
    QTest::qFail(qPrintable(QStringLiteral("ModalAnswerer: ") + message), m_where.file_name(),
                 static_cast<int>(m_where.line()));
}

} // namespace kalvoro::test
