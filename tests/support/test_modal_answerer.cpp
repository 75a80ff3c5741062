// The answerer fails a test whose dialog never comes or never goes, and the
// test ends instead of hanging. Each case runs in a probe process of its own.
#include <QProcess>
#include <QTest>

// Runs the probe program once per data row, with the name of one probe function as its argument,
// and judges it from outside by three things: that it ends, its exit code and its output. A
// separate process is needed because the failures are deliberate and would otherwise count against
// this test, and because a hang can then be killed.
class TestModalAnswerer : public QObject
{
    Q_OBJECT

private slots:
    void endsWithClearMessage_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("message");
        QTest::addRow("dialog answered") << QStringLiteral("answered") << 0 << QString();
        QTest::addRow("optional dialog that does not come")
            << QStringLiteral("mayAppearAndDoesNot") << 0 << QString();
        QTest::addRow("dialog never comes")
            << QStringLiteral("neverAppears") << 1
            << QStringLiteral("ModalAnswerer: the expected modal dialog never appeared");
        // This message comes from the deadline of 50 ms passing during the wait. The row above has
        // its test end first, hence the other wording.
        QTest::addRow("dialog never comes while the test waits")
            << QStringLiteral("neverAppearsWhileWaiting") << 1
            << QStringLiteral("ModalAnswerer: no modal dialog appeared within 50 ms");
        QTest::addRow("answer leaves the dialog open")
            << QStringLiteral("neverCloses") << 1
            << QStringLiteral("ModalAnswerer: the answer left QMessageBox \"Stuck\" open");
        QTest::addRow("another kind of dialog")
            << QStringLiteral("wrongKind") << 1
            << QStringLiteral("ModalAnswerer: expected a message box, got QDialog \"Other\"");
        // The message names the outer box, the one handed to the action, not the inner one that
        // the action opened.
        QTest::addRow("answer opens a dialog nobody answers")
            << QStringLiteral("answerOpensAnotherDialog") << 1
            << QStringLiteral("ModalAnswerer: the answer left QMessageBox \"Outer\" open");
    }
    void endsWithClearMessage()
    {
        QFETCH(QString, function);
        QFETCH(int, failures);
        QFETCH(QString, message);
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(KALVORO_MODAL_ANSWERER_PROBE), {function});
        // Far above the probe's deadlines: the case hangs if it comes to this.
        const bool ended = probe.waitForFinished(60000);
        const QString out = QString::fromUtf8(probe.readAll());
        // A hung probe is ended before the check below, since a failing `QVERIFY2` returns from
        // the function at once.
        if (!ended) {
            probe.kill();
            probe.waitForFinished();
        }
        QVERIFY2(ended, qPrintable(QStringLiteral("the probe hung:\n") + out));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        // A Qt Test program exits with the number of failed functions, so 1 means that the chosen
        // function failed and 0 that it passed.
        QVERIFY2(probe.exitCode() == failures, qPrintable(out));
        if (!message.isEmpty()) {
            // Matching the function name and the message together ties the failure to the slot
            // that was asked for.
            QVERIFY2(out.contains(QStringLiteral("FAIL!  : ModalAnswererProbe::") + function +
                                  QStringLiteral("() ") + message),
                     qPrintable(out));
            // Where the answerer was armed, not somewhere inside it.
            QVERIFY2(out.contains(QStringLiteral("modal_answerer_probe.cpp(")), qPrintable(out));
        }
    }
};

QTEST_GUILESS_MAIN(TestModalAnswerer)
#include "test_modal_answerer.moc"
