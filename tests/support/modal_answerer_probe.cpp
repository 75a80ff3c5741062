// Test functions that go wrong with modal dialogs on purpose, run one at a
// time by test_modal_answerer: each must end, and fail with a clear message.
#include "support/modal_answerer.h"

#include <QDialog>
#include <QTest>

using kalvoro::test::ModalAnswerer;
using namespace std::chrono_literals;

// Drives `ModalAnswerer` through its outcomes, one slot per case: two slots are meant to pass and
// the others to fail. An armed answerer acts from inside the event loop, so the slots either block
// in `exec()` or spin with `qWait`, and a failure is reported while the slot runs or when the
// answerer goes out of scope. Short deadlines keep the failing cases quick.
class ModalAnswererProbe : public QObject
{
    Q_OBJECT

private slots:
    void answered()
    {
        ModalAnswerer answerer;
        answerer.arm_message_box(QMessageBox::No);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Asked"), QStringLiteral("Sure?"),
                        QMessageBox::Yes | QMessageBox::No);
        // `exec()` returns the pressed button as an int, so this shows that No was really pressed
        // and the box was not merely closed.
        QCOMPARE(box.exec(), int(QMessageBox::No));
        QVERIFY(answerer.seen());
        QCOMPARE(answerer.title, QStringLiteral("Asked"));
    }

    void mayAppearAndDoesNot()
    {
        ModalAnswerer answerer;
        answerer.deadline = 50ms;
        answerer.arm([](QWidget *w) { w->close(); }, ModalAnswerer::Expect::MayAppear);
        QTest::qWait(200); // lets the deadline pass: nothing may be reported
    }

    void neverAppears()
    {
        ModalAnswerer answerer;
        // The slot returns at once, long before the default deadline of 20 seconds, so the missing
        // dialog has to be noticed when the answerer is destroyed.
        answerer.arm_message_box();
    }

    void neverAppearsWhileWaiting()
    {
        ModalAnswerer answerer;
        answerer.deadline = 50ms;
        answerer.arm_message_box();
        QTest::qWait(300); // the answerer's own deadline passes meanwhile
    }

    void neverCloses()
    {
        ModalAnswerer answerer;
        answerer.deadline = 200ms;
        // The action looks and does nothing, so `exec()` below returns only because the answerer
        // closes the box after 200 ms.
        answerer.arm([](QWidget *) {});
        QMessageBox box(QMessageBox::Information, QStringLiteral("Stuck"), QStringLiteral("Nobody answers"));
        box.exec();
    }

    void wrongKind()
    {
        ModalAnswerer answerer;
        answerer.arm_message_box();
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("Other"));
        dialog.exec();
    }

    void answerOpensAnotherDialog()
    {
        ModalAnswerer answerer;
        answerer.deadline = 200ms;
        // The action itself blocks in a second `exec()`, so two event loops are nested, and both
        // dialogs must be closed before the slot can end.
        answerer.arm([](QWidget *) {
            QMessageBox inner(QMessageBox::Warning, QStringLiteral("Inner"),
                              QStringLiteral("Also unanswered"));
            inner.exec();
        });
        QMessageBox outer(QMessageBox::Information, QStringLiteral("Outer"),
                          QStringLiteral("Nobody answers"));
        outer.exec();
    }
};

QTEST_MAIN(ModalAnswererProbe)
#include "modal_answerer_probe.moc"
