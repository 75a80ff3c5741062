/*
 * Checks that long text is shortened in the middle to a limit counted in UTF-16 units, without
 * splitting a surrogate pair. A table of short cases fixes the exact cut, and one very long text
 * covers the default limit.
 */
#include "diagnostics/elide_text.h"

#include <QTest>

using namespace kalvoro;
using namespace Qt::StringLiterals;

class TestElideText : public QObject
{
    Q_OBJECT

private slots:
    void elideMiddle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        QTest::addRow("short text unchanged") << u"abc"_s << 5 << u"abc"_s;
        QTest::addRow("exactly the limit") << u"abcde"_s << 5 << u"abcde"_s;
        QTest::addRow("empty") << QString() << 5 << QString();
        // The mark takes one unit of the limit, which leaves 4 of 5 units: two for the start and
        // two for the end.
        QTest::addRow("one over: start and end kept") << u"abcdef"_s << 5 << u"ab…ef"_s;
        QTest::addRow("even room: start gets the extra") << u"abcdefgh"_s << 6 << u"abc…gh"_s;
        // 😀 is the pair D83D DE00; a cut inside it would leave a lone surrogate.
        QTest::addRow("pair at the end of the start") << u"ab😀cdefgh"_s << 6 << u"ab…gh"_s;
        QTest::addRow("pair at the start of the end") << u"abcdef😀g"_s << 6 << u"abc…g"_s;
        QTest::addRow("pair kept whole") << u"a😀bcdef😀"_s << 7 << u"a😀…f😀"_s;
        QTest::addRow("no room but the mark") << u"abc"_s << 1 << u"…"_s;
    }

    void elideMiddle()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        const QString elided = elide_middle(text, limit);
        QCOMPARE(elided, expected);
        // The mark is kept even when the limit leaves no room for it, hence the lower bound of
        // one.
        QVERIFY(elided.size() <= std::max(limit, 1));
        for (qsizetype i = 0; i < elided.size(); ++i) {
            const QChar c = elided.at(i);
            if (c.isHighSurrogate()) {
                QVERIFY(i + 1 < elided.size() && elided.at(i + 1).isLowSurrogate());
            } else if (c.isLowSurrogate()) {
                QVERIFY(i > 0 && elided.at(i - 1).isHighSurrogate());
            }
        }
    }

    void multiMegabyteTextIsBounded()
    {
        const QString huge = u"https://h/"_s + QString(3 * 1024 * 1024, u'a') + u"/end"_s;
        const QString elided = elide_middle(huge);
        QCOMPARE(elided.size(), DISPLAY_TEXT_LIMIT);
        QVERIFY(elided.startsWith(u"https://h/aaa"_s));
        QVERIFY(elided.endsWith(u"aaa/end"_s));
        QVERIFY(elided.contains(QChar(0x2026)));
    }
};

QTEST_GUILESS_MAIN(TestElideText)
#include "test_elide_text.moc"
