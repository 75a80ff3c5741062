// The Windows-only launch paths against the real system: the registry, Chrome
// found through App Paths and LOCALAPPDATA, a tile opened in a Chrome profile
// through CreateProcessW, and the command-line quoting read back by
// CommandLineToArgvW. Registry values are written with reg.exe, under
// HKCU\Software\KalvoroTest and the current user's App Paths key, and removed
// at the end; run it in a Windows user (or Wine prefix) of its own.
#include "launch/browser_chrome_win.h"
#include "launch/launch_cascade.h"
#include "launch/process_start.h"
#include "launch/system_context.h"
#include "launch/windows_registry.h"
#include "support/test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using kalvoro::test::read_file;
using kalvoro::test::write_file;

namespace {

const QString TEST_KEY = u"HKCU\\Software\\KalvoroTest"_s;
const QString READER_KEY = u"Software\\KalvoroTest\\Reader"_s;
const QString APP_PATHS_KEY = u"HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe"_s;

// reg.exe, as `wine reg` or an administrator would run it.
bool reg(const QStringList &arguments)
{
    QProcess process;
    process.start(u"reg.exe"_s, arguments);
    // An exit code means something only after a normal exit, so a timeout, a failure to start and
    // a crash are ruled out first.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << "reg" << arguments << "failed:" << process.readAllStandardError()
                   << process.readAllStandardOutput();
        return false;
    }
    return true;
}

// Calls QProcess::execute() and ignores its result instead of using reg(), which would print a
// warning each time the key is absent, the usual case.
void remove_app_paths()
{
    // Fails harmlessly when the key is not there.
    QProcess::execute(u"reg.exe"_s, {u"delete"_s, APP_PATHS_KEY, u"/f"_s});
}

// What CommandLineToArgvW makes of a command line.
QStringList split_command_line(const QString &command_line)
{
    int count = 0;
    const std::wstring wide = command_line.toStdWString();
    // Windows reads the first argument by simpler rules than the rest: backslashes do not escape a
    // quote there. Callers therefore put a program path first, so that the arguments under test
    // are read by the full rules. The result is one block, copied into QStrings before the single
    // LocalFree().
    wchar_t **argv = ::CommandLineToArgvW(wide.c_str(), &count);
    if (argv == nullptr) {
        // A marker instead of an empty list, so a failed parse shows up by name in the caller's
        // comparison.
        return {u"<CommandLineToArgvW failed>"_s};
    }
    QStringList out;
    for (int i = 0; i < count; ++i) {
        out.append(QString::fromWCharArray(argv[i]));
    }
    ::LocalFree(argv);
    return out;
}

// Sets an environment variable for the test's duration. Through the wide C
// runtime call: qputenv() takes the value in the ANSI code page, which garbles
// a non-ASCII folder name.
class ScopedEnv
{
public:
    // The members are initialised before the body runs, so the old value is read before the new
    // one replaces it.
    ScopedEnv(const char *name, const QString &value)
        : m_name(QString::fromLatin1(name).toStdWString()), m_had(qEnvironmentVariableIsSet(name)),
          m_old(qEnvironmentVariable(name).toStdWString())
    {
        // The runtime call also updates the process's Windows environment, which is what a child
        // started later inherits.
        _wputenv_s(m_name.c_str(), value.toStdWString().c_str());
    }
    // An empty value makes the runtime remove the variable, so one that was not set before is gone
    // again, not left behind empty.
    ~ScopedEnv() { _wputenv_s(m_name.c_str(), m_had ? m_old.c_str() : L""); }
    // A copy would restore the old value a second time, perhaps while another object still relies
    // on the new one.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::wstring m_name;
    bool m_had;
    std::wstring m_old;
};

// A handle the test process holds open, inheritable, to a file of its own.
class InheritableFile
{
public:
    explicit InheritableFile(const QString &path)
    {
        // bInheritHandle only makes the handle eligible. Whether a child gets it depends on how
        // CreateProcessW is called, which is what the probe tests tell apart.
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.bInheritHandle = TRUE;
        // Full sharing lets the child open the probe file and the test read stdout.txt while this
        // handle is still open. The temporary string behind utf16() lives until the call returns.
        m_handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                 GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~InheritableFile()
    {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so there is nothing to
        // close in that case.
        if (valid()) {
            ::CloseHandle(m_handle);
        }
    }
    // Two copies would close the same handle twice, and by then its number may belong to another
    // object.
    InheritableFile(const InheritableFile &) = delete;
    InheritableFile &operator=(const InheritableFile &) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_handle; }
    // Decimal, because the child parses it with std::stoull in base 10: handle 0x1a4 is passed as
    // "420". An inherited handle keeps its numeric value in the child, so the number is enough to
    // find it there.
    QString number() const { return QString::number(reinterpret_cast<quintptr>(m_handle)); }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Does not fail by itself: it collects the warnings, and the test compares the list with an empty
// one, so a failure prints the warning's text.
class FailOnWarning : public LaunchUi
{
public:
    void show_launch_warning(const QString &title, const QString &text) override
    {
        warnings.append(title + u": "_s + text);
    }
    QStringList warnings;
};

QString fake_chrome_exe()
{
    return QCoreApplication::applicationDirPath() + u"/fake_chrome.exe"_s;
}

} // namespace

// Qt Test calls each slot once for every row of its _data partner and runs cleanup() after every
// row, also when a QVERIFY has returned early from the test.
class TestWindowsLaunch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(fake_chrome_exe()));
        // /ve writes the key's unnamed default value, and /f overwrites without the question that
        // would leave reg.exe waiting for an answer.
        QVERIFY(reg({u"add"_s, u"HKCU\\"_s + READER_KEY, u"/ve"_s, u"/t"_s, u"REG_SZ"_s, u"/d"_s,
                     u"the default"_s, u"/f"_s}));
        // Each entry is name, type and data. No shell is involved, so %LOCALAPPDATA% reaches the
        // registry unexpanded. The 3000 characters are far beyond MAX_PATH (260), so a reader with
        // a path-sized buffer would be caught.
        const QList<QStringList> values = {
            {u"Plain"_s, u"REG_SZ"_s, u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"_s},
            {u"Expand"_s, u"REG_EXPAND_SZ"_s, u"%LOCALAPPDATA%\\Chrome\\chrome.exe"_s},
            {u"Unicode"_s, u"REG_SZ"_s, u"C:\\Jürgen\\東京\\chrome.exe"_s},
            {u"Long"_s, u"REG_SZ"_s, QString(3000, u'x')},
            {u"Empty"_s, u"REG_SZ"_s, QString()},
            {u"Number"_s, u"REG_DWORD"_s, u"7"_s},
        };
        for (const QStringList &value : values) {
            QVERIFY(reg({u"add"_s, u"HKCU\\"_s + READER_KEY, u"/v"_s, value[0], u"/t"_s, value[1], u"/d"_s,
                         value[2], u"/f"_s}));
        }
        // An interrupted run can leave the key behind, and the rows that expect no App Paths entry
        // would then find it.
        remove_app_paths();
    }

    void cleanupTestCase()
    {
        QProcess::execute(u"reg.exe"_s, {u"delete"_s, TEST_KEY, u"/f"_s});
        remove_app_paths();
    }

    // Without this, the path written by one chromeFound row would still be there for "per-user
    // install only", which expects the key to be missing.
    void cleanup() { remove_app_paths(); }

    void registryReader_data()
    {
        QTest::addColumn<bool>("machine");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value_name");
        QTest::addColumn<QString>("expected"); // "<none>": nullopt

        // Stands for nullopt in the table, so a missing value stays distinct from the "empty text"
        // row, where a value exists and is empty.
        const QString none = u"<none>"_s;
        QTest::addRow("default value") << false << READER_KEY << QString() << u"the default"_s;
        QTest::addRow("text") << false << READER_KEY << u"Plain"_s
                              << u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"_s;
        QTest::addRow("expandable text, not expanded")
            << false << READER_KEY << u"Expand"_s << u"%LOCALAPPDATA%\\Chrome\\chrome.exe"_s;
        QTest::addRow("non-ASCII text")
            << false << READER_KEY << u"Unicode"_s << u"C:\\Jürgen\\東京\\chrome.exe"_s;
        QTest::addRow("longer than a path") << false << READER_KEY << u"Long"_s << QString(3000, u'x');
        QTest::addRow("empty text") << false << READER_KEY << u"Empty"_s << QString();
        QTest::addRow("a number is no text") << false << READER_KEY << u"Number"_s << none;
        QTest::addRow("missing value") << false << READER_KEY << u"Missing"_s << none;
        QTest::addRow("missing key") << false << u"Software\\KalvoroTest\\Missing"_s << u"Plain"_s << none;
        // The same key and value name as the "text" row, but they were written under the current
        // user only, so a reader that ignored the hive would return text here.
        QTest::addRow("other hive") << true << READER_KEY << u"Plain"_s << none;
    }

    void registryReader()
    {
        QFETCH(bool, machine);
        QFETCH(QString, key);
        QFETCH(QString, value_name);
        QFETCH(QString, expected);

        const RegistryReader reader;
        QVERIFY(reader.has_hive(RegistryHive::CurrentUser));
        const auto value = reader.read_text(machine ? RegistryHive::LocalMachine : RegistryHive::CurrentUser,
                                            key, value_name);
        QCOMPARE(value.value_or(u"<none>"_s), expected);
        // QString's == treats null and empty as equal, so the comparison above cannot tell them
        // apart. This check requires a value that was read to be non-null even when it is empty.
        if (value) {
            QCOMPARE(value->isNull(), false);
        }
    }

    void chromeFound_data()
    {
        QTest::addColumn<QString>("app_paths"); // "<exe>": the installed copy; "<none>": no key
        QTest::addColumn<bool>("per_user");     // a chrome.exe under LOCALAPPDATA
        QTest::addColumn<QString>("expected");  // "<exe>", "<local>" or "<none>"

        QTest::addRow("App Paths") << u"<exe>"_s << false << u"<exe>"_s;
        QTest::addRow("App Paths before the per-user install") << u"<exe>"_s << true << u"<exe>"_s;
        QTest::addRow("App Paths names a missing file")
            << u"C:\\nowhere\\chrome.exe"_s << true << u"<local>"_s;
        // The quotes become part of the registry text. The row expects such a value not to count
        // as the installed copy, and the search to go on to LOCALAPPDATA.
        QTest::addRow("quoted App Paths value") << u"\"<exe>\""_s << true << u"<local>"_s;
        QTest::addRow("per-user install only") << u"<none>"_s << true << u"<local>"_s;
        QTest::addRow("nothing installed") << u"<none>"_s << false << u"<none>"_s;
    }

    // LOCALAPPDATA under a folder with spaces and non-ASCII letters: every file
    // call must take the wide path.
    void chromeFound()
    {
        QFETCH(QString, app_paths);
        QFETCH(bool, per_user);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString local = QDir::toNativeSeparators(dir.path() + u"/Jürgen Ö/AppData Local"_s);
        const QString installed = QDir::toNativeSeparators(dir.path() + u"/Programme/Chrome Ü/chrome.exe"_s);
        // Native separators up to the LOCALAPPDATA folder, forward slashes after it. The final
        // comparison is on exact text, so this mixed spelling is what find_chrome_exe() must
        // return.
        const QString local_exe = local + u"/Google/Chrome/Application/chrome.exe"_s;
        QVERIFY(QDir().mkpath(QFileInfo(installed).path()));
        // Copied in every row, even when no key names it, so the rows differ only in the registry
        // value and the per-user copy.
        QVERIFY(QFile::copy(fake_chrome_exe(), installed));
        if (per_user) {
            QVERIFY(QDir().mkpath(QFileInfo(local_exe).path()));
            QVERIFY(QFile::copy(fake_chrome_exe(), local_exe));
        }
        if (app_paths != u"<none>"_s) {
            // Works inside quotes as well: "<exe>" in quotes becomes the full path in quotes. The
            // row with C:\nowhere has no placeholder and is written as it stands.
            app_paths.replace(u"<exe>"_s, installed);
            QVERIFY(
                reg({u"add"_s, APP_PATHS_KEY, u"/ve"_s, u"/t"_s, u"REG_SZ"_s, u"/d"_s, app_paths, u"/f"_s}));
        }
        const ScopedEnv env("LOCALAPPDATA", local);

        const SystemContext system;
        const auto found = find_chrome_exe(system);
        const QString want = expected == u"<exe>"_s     ? installed
                             : expected == u"<local>"_s ? local_exe
                                                        : expected;
        QCOMPARE(found.value_or(u"<none>"_s), want);
    }

    void chromeProfiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString local = QDir::toNativeSeparators(dir.path() + u"/Jürgen Ö"_s);
        const QString user_data = local + u"/Google/Chrome/User Data"_s;
        QVERIFY(QDir().mkpath(user_data + u"/Default"_s));
        // Profile 2 has both names, to show which one wins. Default gets a folder but no entry in
        // info_cache, so it has to be listed without one.
        QVERIFY(write_file(user_data + u"/Local State"_s,
                           R"({"profile":{"info_cache":{
                                "Profile 2":{"name":"Work","gaia_name":"Ana"},
                                "Profile 3":{"name":"ärger"},
                                "Profile 1":{"name":"Zed"}}}})"));
        const ScopedEnv env("LOCALAPPDATA", local);

        const SystemContext system;
        // Default comes first and the rest follow by label, not by folder number. The gaia_name
        // "Ana" is shown in place of "Work". "ärger" comes after "Zed", as in a comparison by
        // character code (ä is U+00E4, Z is U+005A); German dictionary order would put it before.
        const std::vector<ChromeProfile> expected = {
            {u"Default"_s, u"Default (Default)"_s},
            {u"Profile 2"_s, u"Ana (Profile 2)"_s},
            {u"Profile 1"_s, u"Zed (Profile 1)"_s},
            {u"Profile 3"_s, u"ärger (Profile 3)"_s},
        };
        QCOMPARE(list_chrome_profiles(system), expected);
    }

    void tileOpensInChromeProfile_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("open_target");
        QTest::addColumn<QString>("url");

        // The & would end a command in cmd.exe; here the whole address must arrive as one
        // argument.
        QTest::addRow("profile in a tab") << u"Profile 2"_s << u"tab"_s << u"https://example.com/a?b=1&c=2"_s;
        QTest::addRow("new window") << u"Default"_s << u"window"_s << u"https://example.com/"_s;
        QTest::addRow("non-ASCII address")
            << u"Profile 3"_s << u"tab"_s << u"https://bücher.example/straße?q=ä"_s;
    }

    // The whole launch: the tile's plan, Chrome found through App Paths, and
    // CreateProcessW with the handle list. The stand-in chrome.exe says what
    // command line it got and whether a handle the test holds, inheritable but
    // not a standard one, reached it.
    void tileOpensInChromeProfile()
    {
        QFETCH(QString, profile);
        QFETCH(QString, open_target);
        QFETCH(QString, url);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The space in the folder name means the program path itself has to be quoted to come back
        // as one argument.
        const QString chrome = QDir::toNativeSeparators(dir.path() + u"/Google Chrome/chrome.exe"_s);
        QVERIFY(QDir().mkpath(QFileInfo(chrome).path()));
        QVERIFY(QFile::copy(fake_chrome_exe(), chrome));
        QVERIFY(reg({u"add"_s, APP_PATHS_KEY, u"/ve"_s, u"/t"_s, u"REG_SZ"_s, u"/d"_s, chrome, u"/f"_s}));

        const QString record = QDir::toNativeSeparators(dir.path() + u"/record.txt"_s);
        const InheritableFile probe(dir.path() + u"/probe.txt"_s);
        QVERIFY(probe.valid());
        // Chrome's standard output goes to a file, through an inheritable handle.
        const InheritableFile out(dir.path() + u"/stdout.txt"_s);
        QVERIFY(out.valid());
        const HANDLE saved_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        QVERIFY(::SetStdHandle(STD_OUTPUT_HANDLE, out.handle()));
        // Declared after out, so it is destroyed first: the standard output is put back before the
        // handle it pointed to is closed.
        const auto restore = qScopeGuard([saved_out] { ::SetStdHandle(STD_OUTPUT_HANDLE, saved_out); });
        const ScopedEnv record_env("KALVORO_FAKE_CHROME_RECORD", record);
        const ScopedEnv probe_env("KALVORO_PROBE_HANDLE", probe.number());
        const ScopedEnv probe_path_env("KALVORO_PROBE_PATH",
                                       QDir::toNativeSeparators(dir.path() + u"/probe.txt"_s));

        Tile tile;
        tile.name = u"Tile"_s;
        tile.url = url;
        tile.browser = u"chrome"_s;
        tile.chrome_profile = profile;
        tile.open_target = open_target;
        SystemContext system;
        FailOnWarning ui;
        open_tile_in_browser(tile, ui, "test", system);
        QCOMPARE(ui.warnings, QStringList());

        // The test has no process handle to wait on, so the record's appearance is the signal that
        // the child has done its work.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
        const QList<QByteArray> lines = read_file(record).split('\n');
        // The command line, the probe line, and the empty piece that split() yields after the
        // final newline.
        QCOMPARE(lines.size(), 3);
        QStringList expected = {chrome, u"--profile-directory="_s + profile};
        if (open_target == u"window"_s) {
            expected.append(u"--new-window"_s);
        }
        expected.append(url);
        QCOMPARE(split_command_line(QString::fromUtf8(lines[0])), expected);
        QCOMPARE(lines[1], QByteArray("probe not inherited"));
        // The counterpart of the probe check: both handles are inheritable, but this one is the
        // standard output and has to get through.
        QTRY_COMPARE_WITH_TIMEOUT(read_file(dir.path() + u"/stdout.txt"_s), QByteArray("hello from chrome\n"),
                                  10000);
    }

    // The probe itself: with inheritance not limited, the same handle does reach
    // the child, so "not inherited" above is the handle list's doing.
    void probeSeesUnlimitedInheritance()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString record = QDir::toNativeSeparators(dir.path() + u"/record.txt"_s);
        const InheritableFile probe(dir.path() + u"/probe.txt"_s);
        QVERIFY(probe.valid());
        const ScopedEnv record_env("KALVORO_FAKE_CHROME_RECORD", record);
        const ScopedEnv probe_env("KALVORO_PROBE_HANDLE", probe.number());
        const ScopedEnv probe_path_env("KALVORO_PROBE_PATH",
                                       QDir::toNativeSeparators(dir.path() + u"/probe.txt"_s));

        // CreateProcessW may write into the command line, so it needs a buffer of its own that can
        // be modified. With no separate program name given, the quotes keep a path with spaces
        // together.
        std::wstring command =
            (u"\""_s + QDir::toNativeSeparators(fake_chrome_exe()) + u"\""_s).toStdWString();
        STARTUPINFOW info{};
        info.cb = sizeof info;
        PROCESS_INFORMATION process{};
        // TRUE with no handle list passes on every inheritable handle of this process, the probe
        // among them.
        QVERIFY(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info,
                                 &process));
        ::WaitForSingleObject(process.hProcess, 30000);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        // value(1) gives an empty array when there is no second line, so a child that wrote
        // nothing fails the comparison instead of indexing past the end.
        QCOMPARE(read_file(record).split('\n').value(1), QByteArray("probe inherited"));
    }

    void quotingRoundTrip_data()
    {
        QTest::addColumn<QStringList>("arguments");

        QTest::addRow("plain") << QStringList{u"--new-window"_s, u"https://example.com/"_s};
        QTest::addRow("space") << QStringList{u"--profile-directory=Profile 2"_s};
        QTest::addRow("tab and newline") << QStringList{u"a\tb"_s, u"c\nd"_s};
        // An empty argument has to be written as a pair of quotes, or it would vanish and shift
        // the ones after it.
        QTest::addRow("empty") << QStringList{QString(), u"x"_s, QString()};
        QTest::addRow("quote") << QStringList{u"say \"hi\""_s, u"\""_s};
        // Before a quote, backslashes are doubled and one more escapes the quote: one backslash
        // becomes three, two become five.
        QTest::addRow("backslashes before a quote") << QStringList{u"a\\\"b"_s, u"a\\\\\"b"_s};
        // The first needs quotes for its spaces, so its last backslash must be doubled or it would
        // escape the closing quote. The second has no space, and its backslashes count literally
        // if it is left unquoted.
        QTest::addRow("trailing backslashes") << QStringList{u"C:\\dir with space\\"_s, u"C:\\dir\\\\"_s};
        QTest::addRow("backslashes alone") << QStringList{u"\\"_s, u"\\\\"_s, u"\\\\server\\share"_s};
        QTest::addRow("non-ASCII") << QStringList{u"https://bücher.example/東京"_s, u"😀 x"_s};
    }

    // Windows' own parser reads back every argument as it was.
    void quotingRoundTrip()
    {
        QFETCH(QStringList, arguments);
        const QStringList argv =
            QStringList{u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"_s} + arguments;
        QCOMPARE(split_command_line(_windows_command_line(argv)), argv);
    }

    // The same over generated arguments made of the characters that matter.
    void quotingRoundTripGenerated()
    {
        // Three of the ten characters are backslashes, so runs of them, also right before a quote
        // or at the end, turn up often.
        const QString alphabet = u"a \t\"\\\\\\=-ü"_s;
        // A fixed seed gives the same arguments on every run, so the round number in a failure is
        // enough to reproduce it.
        QRandomGenerator random(20261215);
        for (int round = 0; round < 2000; ++round) {
            QStringList argv = {u"C:\\Program Files\\Chrome\\chrome.exe"_s};
            // The upper bound is exclusive: one to four arguments, each of zero to eight
            // characters, so empty ones occur too.
            const int count = random.bounded(1, 5);
            for (int i = 0; i < count; ++i) {
                QString argument;
                const int length = random.bounded(0, 9);
                for (int j = 0; j < length; ++j) {
                    argument += alphabet.at(random.bounded(alphabet.size()));
                }
                argv.append(argument);
            }
            const QString command_line = _windows_command_line(argv);
            // Compared by hand, not with QCOMPARE, so that the failure can show the round and the
            // command line that was built.
            if (split_command_line(command_line) != argv) {
                QFAIL(qPrintable(u"round %1: %2 reads back as %3"_s.arg(round).arg(
                    command_line, split_command_line(command_line).join(u'|'))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowsLaunch)
#include "test_windows_launch.moc"
