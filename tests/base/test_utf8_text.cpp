/*
 * Checks the handling of UTF-8 held in std::string against byte tables: where the first invalid
 * sequence starts, whether there is one, what the repaired bytes are and what QString the bytes
 * give. In strictUtf8 one row drives the first three, so they can't disagree about the same input.
 * Conversion to QString has its own table because it counts replacements differently for a cut
 * sequence.
 */
#include "base/utf8_text.h"

#include <QTest>

using namespace kalvoro;

Q_DECLARE_METATYPE(std::string)

class TestUtf8Text : public QObject
{
    Q_OBJECT

private slots:
    void strictUtf8_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<int>("invalid_at"); // -1: valid
        QTest::addColumn<std::string>("repaired");
        const std::string fffd = "\xEF\xBF\xBD";
        QTest::addRow("empty") << std::string() << -1 << std::string();
        QTest::addRow("ASCII") << std::string("plain") << -1 << std::string("plain");
        QTest::addRow("two, three and four bytes")
            << std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << -1
            << std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
        QTest::addRow("highest code point")
            << std::string("\xF4\x8F\xBF\xBF") << -1 << std::string("\xF4\x8F\xBF\xBF");
        QTest::addRow("lone continuation byte") << std::string("a\x80z") << 1 << "a" + fffd + "z";
        QTest::addRow("byte that never starts a sequence") << std::string("ab\xFF") << 2 << "ab" + fffd;
        QTest::addRow("overlong two bytes") << std::string("\xC0\x80") << 0 << fffd + fffd;
        // The offset is that of the lead byte, 1 behind the x, although it is the 80 that breaks
        // the sequence: after E0 the second byte has to be A0 to BF. E0 80 is no valid start, so
        // the three bytes are replaced one by one.
        QTest::addRow("overlong three bytes")
            << std::string("x\xE0\x80\x80") << 1 << "x" + fffd + fffd + fffd;
        QTest::addRow("overlong four bytes")
            << std::string("\xF0\x8F\xBF\xBF") << 0 << fffd + fffd + fffd + fffd;
        QTest::addRow("encoded surrogate") << std::string("\xED\xA0\x80") << 0 << fffd + fffd + fffd;
        QTest::addRow("past U+10FFFF") << std::string("\xF4\x90\x80\x80") << 0 << fffd + fffd + fffd + fffd;
        QTest::addRow("lead byte past F4") << std::string("\xF5\x80") << 0 << fffd + fffd;
        // A cut sequence is one maximal subpart: one U+FFFD, and what follows stays.
        QTest::addRow("cut at the end") << std::string("ok\xE2\x82") << 2 << "ok" + fffd;
        QTest::addRow("cut before ASCII") << std::string("\xF0\x9F\x98z") << 0 << fffd + "z";
        // C3 can't continue E2 but starts its own character, so it must survive: skipping three
        // bytes on the strength of the lead E2 would swallow it.
        QTest::addRow("cut before another lead") << std::string("\xE2\xC3\xA9") << 0 << fffd + "\xC3\xA9";
    }
    void strictUtf8()
    {
        QFETCH(std::string, bytes);
        QFETCH(int, invalid_at);
        QFETCH(std::string, repaired);
        const std::optional<std::size_t> at = invalid_utf8_offset(bytes);
        // An empty optional becomes -1, so that an error at offset 0 stays distinct from no error.
        QCOMPARE(at ? int(*at) : -1, invalid_at);
        QCOMPARE(is_valid_utf8(bytes), invalid_at < 0);
        QCOMPARE(QByteArray::fromStdString(repaired_utf8(bytes)), QByteArray::fromStdString(repaired));
        QVERIFY(is_valid_utf8(repaired_utf8(bytes)));
    }

    void qstringFromUtf8_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addRow("byte order mark kept") << std::string("\xEF\xBB\xBFx") << QStringLiteral("\uFEFFx");
        QTest::addRow("invalid byte replaced") << std::string("a\xFFz") << QStringLiteral("a\uFFFDz");
        // Not dropped as the start of a character that may follow: nothing follows.
        // Qt replaces byte by byte here.
        QTest::addRow("cut at the end replaced")
            << std::string("ok\xE2\x82") << QStringLiteral("ok\uFFFD\uFFFD");
    }
    void qstringFromUtf8()
    {
        QFETCH(std::string, bytes);
        QFETCH(QString, text);
        QCOMPARE(qstring_from_utf8(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestUtf8Text)
#include "test_utf8_text.moc"
