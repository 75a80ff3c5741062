/*
 * Checks how an exception pointer is turned into a type name, a text and a report whose last line
 * sums up both. The fixture functions throw different kinds of objects, `caught` captures them as
 * pointers, and the tests look for the throwing function's name in the stack part of the report.
 * Failures without a throw, from another thread or followed by newer ones cover the cases where
 * that stack could be missing or wrong.
 */
#include "diagnostics/failure.h"

#include <QTest>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kalvoro;

namespace failure_fixture {

// A type of our own in a named namespace, so the test can expect the fully qualified name.
struct ConfigKeyError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Out of line and exported, so the report can name them.
__attribute__((noinline)) void throw_config_key_error()
{
    throw ConfigKeyError("missing key \"tabs\"");
}
__attribute__((noinline)) void throw_runtime_error()
{
    throw std::runtime_error("disk full");
}
__attribute__((noinline)) void throw_int()
{
    throw 42;
}
__attribute__((noinline)) void throw_c_text()
{
    throw "plain text";
}
__attribute__((noinline)) void throw_std_string()
{
    throw std::string("string text");
}
__attribute__((noinline)) void read_past_end()
{
    // Index 5 in a vector of two throws from inside the library, so the throwing frame is not this
    // function but one it called.
    std::vector<int> values{1, 2};
    (void)values.at(5);
}

// Catches, then lets another function rethrow: the stack must stay the thrower's.
__attribute__((noinline)) void rethrow_elsewhere(std::exception_ptr failure)
{
    std::rethrow_exception(failure);
}

} // namespace failure_fixture

// Handles a failure that was made, never thrown; external and not inlined so that
// the handler's stack names it even in optimised builds.
[[gnu::noinline]] FailureInfo kalvoro_describe_made_failure()
{
    FailureInfo info = describe_failure(std::make_exception_ptr(std::logic_error("made, not thrown")));
    asm volatile("" ::: "memory"); // keeps this frame from becoming a tail call
    return info;
}

using Thrower = std::function<void()>;
// Lets Qt Test store the callable in a data column and fetch it again. It has to stand outside any
// namespace and before the first use.
Q_DECLARE_METATYPE(Thrower)

namespace {
// Runs the callable and keeps what it threw alive beyond the catch block. Returns null when
// nothing was thrown, which `describe_failure` turns into an empty result.
std::exception_ptr caught(const Thrower &thrower)
{
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Section -1 is the part after the last line break, or the whole text when there is none. A report
// ending in a line break would give an empty string and fail the comparison.
QString last_line(const std::string &report)
{
    const QString text = QString::fromStdString(report);
    return text.section(QLatin1Char('\n'), -1);
}
} // namespace

class TestFailure : public QObject
{
    Q_OBJECT

private slots:
    void describesThrownObject_data()
    {
        QTest::addColumn<Thrower>("thrower");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("thrower_function");
        QTest::addColumn<QString>("lastLine");

        QTest::addRow("own type in a namespace")
            << Thrower(failure_fixture::throw_config_key_error)
            << QStringLiteral("failure_fixture::ConfigKeyError") << QStringLiteral("missing key \"tabs\"")
            << QStringLiteral("failure_fixture::throw_config_key_error()")
            << QStringLiteral("failure_fixture::ConfigKeyError: missing key \"tabs\"");
        QTest::addRow("std::runtime_error")
            << Thrower(failure_fixture::throw_runtime_error) << QStringLiteral("std::runtime_error")
            << QStringLiteral("disk full") << QStringLiteral("failure_fixture::throw_runtime_error()")
            << QStringLiteral("std::runtime_error: disk full");
        QTest::addRow("an int has no text")
            << Thrower(failure_fixture::throw_int) << QStringLiteral("int") << QString()
            << QStringLiteral("failure_fixture::throw_int()") << QStringLiteral("int");
        // A thrown string literal decays to a pointer, so the reported type is a pointer to const
        // char and not an array.
        QTest::addRow("C text") << Thrower(failure_fixture::throw_c_text) << QStringLiteral("char const*")
                                << QStringLiteral("plain text")
                                << QStringLiteral("failure_fixture::throw_c_text()")
                                << QStringLiteral("char const*: plain text");
        QTest::addRow("std::string")
            << Thrower(failure_fixture::throw_std_string)
            << QStringLiteral(
                   "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >")
            << QStringLiteral("string text") << QStringLiteral("failure_fixture::throw_std_string()")
            << QStringLiteral(
                   "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >: "
                   "string text");
        // The inner call captures the failure and the outer one catches it again after the
        // rethrow. The report must still name the function that threw first.
        QTest::addRow("rethrown from another function")
            << Thrower(
                   [] { failure_fixture::rethrow_elsewhere(caught(failure_fixture::throw_runtime_error)); })
            << QStringLiteral("std::runtime_error") << QStringLiteral("disk full")
            << QStringLiteral("failure_fixture::throw_runtime_error()")
            << QStringLiteral("std::runtime_error: disk full");
        // The text is the library's own wording, with index 5 and size 2 filled in from the
        // fixture.
        QTest::addRow("thrown inside the standard library")
            << Thrower(failure_fixture::read_past_end) << QStringLiteral("std::out_of_range")
            << QStringLiteral("vector::_M_range_check: __n (which is 5) >= this->size() (which is 2)")
            << QStringLiteral("failure_fixture::read_past_end()")
            << QStringLiteral("std::out_of_range: vector::_M_range_check: __n (which is 5) >= this->size() "
                              "(which is 2)");
    }

    void describesThrownObject()
    {
        QFETCH(Thrower, thrower);
        QFETCH(QString, typeName);
        QFETCH(QString, text);
        QFETCH(QString, thrower_function);
        QFETCH(QString, lastLine);

        const FailureInfo info = describe_failure(caught(thrower));
        QCOMPARE(QString::fromStdString(info.type_name), typeName);
        QCOMPARE(QString::fromStdString(info.text), text);
        const QString report = QString::fromStdString(info.report);
        // The heading tells the two kinds of stack apart. This one means that the stack was
        // recorded at the throw and not where the failure was handled.
        QVERIFY2(report.startsWith(QLatin1String("Stack where thrown")), qPrintable(report));
        QVERIFY2(report.contains(thrower_function), qPrintable(report));
        QCOMPARE(last_line(info.report), lastLine);
    }

    void nullFailureIsEmpty()
    {
        // A null pointer is a valid argument and gives empty fields, not a crash or a made-up
        // type.
        const FailureInfo info = describe_failure(nullptr);
        QCOMPARE(info.type_name, std::string());
        QCOMPARE(info.report, std::string());
    }

    // An exception that was never thrown has no stack of its own, so the report uses the stack of
    // the code handling it and says so in its heading. The helper's name in that stack proves it
    // is the right one.
    void madeWithoutThrowFallsBackToHandlerStack()
    {
        const FailureInfo info = kalvoro_describe_made_failure();
        QCOMPARE(QString::fromStdString(info.type_name), QStringLiteral("std::logic_error"));
        QVERIFY2(QString::fromStdString(info.report).startsWith(QLatin1String("Stack where handled")),
                 info.report.c_str());
        QVERIFY2(QString::fromStdString(info.report).contains(QLatin1String("kalvoro_describe_made_failure")),
                 info.report.c_str());
        QCOMPARE(last_line(info.report), QStringLiteral("std::logic_error: made, not thrown"));
    }

    void thrownOnAnotherThread()
    {
        std::exception_ptr failure;
        std::thread worker([&failure] { failure = caught(failure_fixture::throw_runtime_error); });
        // The pointer is written by the worker and read here without a lock, so the join must come
        // first. The exception itself outlives the thread that threw it.
        worker.join();
        const FailureInfo info = describe_failure(failure);
        QCOMPARE(QString::fromStdString(info.type_name), QStringLiteral("std::runtime_error"));
        QCOMPARE(last_line(info.report), QStringLiteral("std::runtime_error: disk full"));
    }

    void newerThrowsDoNotHideOlderOnes()
    {
        // Handling one failure may throw and catch several others meanwhile.
        const auto first = caught(failure_fixture::throw_config_key_error);
        // Five newer throws follow while the first failure is still held. A record of only the
        // latest throw would name `throw_int` here instead of the function behind the first
        // failure.
        for (int i = 0; i < 5; ++i) {
            (void)caught(failure_fixture::throw_int);
        }
        const FailureInfo info = describe_failure(first);
        QVERIFY2(QString::fromStdString(info.report).contains(QLatin1String("throw_config_key_error")),
                 info.report.c_str());
    }
};

QTEST_GUILESS_MAIN(TestFailure)
#include "test_failure.moc"
