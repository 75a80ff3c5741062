// The configuration file compared with what this process last read or wrote,
// and the watch that notices another program's edit.
#include "config/config_file.h"
#include "config/config_store.h"
#include "config/config_watcher.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// Truncates and rewrites the existing file in place, and follows a link. The QFile destructor
// closes it, so the bytes are out before the caller goes on.
bool write_file(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// As editors and sync tools save: a new file renamed over the old one.
bool replace_file(const QString &path, const QByteArray &text)
{
    // commit() does the rename; before it the old content stays in place, and a failed open or
    // short write returns without reaching it.
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit();
}

LauncherConfig with_tile(const QString &name)
{
    LauncherConfig cfg;
    cfg.tiles.push_back(make_tile({.name = name, .url = u"https://example.org/"_s}));
    return cfg;
}

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(u"config.json"_s); }

private slots:
    // QTest calls this before each test function and each of its rows, so a file, link or FIFO
    // left at the path by the last row is gone. Removing a link leaves its target alone.
    void init()
    {
        QVERIFY(dir.isValid());
        QFile::remove(path());
        QDir(path()).removeRecursively();
    }

    void checkTellsOwnWritesFromOthers_data()
    {
        // Null and empty differ here: QByteArray() has the file removed, QByteArray("") writes an
        // empty one. isNull() in the test relies on it.
        QTest::addColumn<QByteArray>("outside"); // empty: the file is removed
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("normalised");
        QTest::addColumn<QString>("error_part");

        QTest::addRow("another valid configuration")
            << config_to_text(with_tile(u"Outside"_s)) << int(ConfigFileCheck::State::Changed) << false
            << QString();
        // The duplicate tab name parses but breaks the tab rules, so the configuration is
        // delivered corrected and normalised says that it differs from the file.
        QTest::addRow("valid, but the tab rules change it")
            << QByteArray("{\"tabs\": [\"A\", \"A\"], \"tiles\": []}") << int(ConfigFileCheck::State::Changed)
            << true << QString();
        // The value is missing, so the parser first stumbles over the } on the third line.
        QTest::addRow("syntax error names line and column")
            << QByteArray("{\n  \"title\": \n}") << int(ConfigFileCheck::State::Malformed) << false
            << u"line 3"_s;
        QTest::addRow("empty file") << QByteArray("") << int(ConfigFileCheck::State::Malformed) << false
                                    << QString();
        QTest::addRow("removed: nothing to keep")
            << QByteArray() << int(ConfigFileCheck::State::Unchanged) << false << QString();
    }
    void checkTellsOwnWritesFromOthers()
    {
        QFETCH(QByteArray, outside);
        QFETCH(int, state);
        QFETCH(bool, normalised);
        QFETCH(QString, error_part);

        ConfigFile file(path());
        // save() also records what it wrote, so the check right after it sees no change.
        file.save(with_tile(u"Ours"_s));
        QCOMPARE(int(file.check().state), int(ConfigFileCheck::State::Unchanged));

        if (outside.isNull()) {
            QVERIFY(QFile::remove(path()));
        } else {
            QVERIFY(replace_file(path(), outside));
        }
        const ConfigFileCheck check = file.check();
        QCOMPARE(int(check.state), state);
        QCOMPARE(check.normalised, normalised);
        if (check.state == ConfigFileCheck::State::Unchanged) {
            return;
        }
        // Broken content gets a digest too, because adopt() needs one to accept the file as known
        // and end the reports about it.
        QVERIFY(!check.digest.isEmpty());
        QCOMPARE(check.config.has_value(), state == int(ConfigFileCheck::State::Changed));
        QVERIFY2(check.error.contains(error_part), qPrintable(check.error));
        QVERIFY(check.state != ConfigFileCheck::State::Malformed || !check.error.isEmpty());
        if (check.config) {
            // The tab rules hold on what was read.
            LauncherConfig again = *check.config;
            // Applying the rules a second time changes nothing, which shows that check() had
            // applied them already.
            enforce_tab_invariants(again);
            QCOMPARE(again, *check.config);
        }

        // Once taken, the same bytes are ours.
        file.adopt(check.digest);
        QCOMPARE(int(file.check().state), int(ConfigFileCheck::State::Unchanged));
    }

    // What another program or user may put at the path instead of a file.
    // Reading any of these hung the window or ran it out of memory.
    void hostileContentIsRefusedUnread_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error_part");
        QTest::addRow("FIFO") << u"fifo"_s << u"not a regular file"_s;
        QTest::addRow("link to a FIFO") << u"fifo-link"_s << u"not a regular file"_s;
        QTest::addRow("link to /dev/zero") << u"zero"_s << u"not a regular file"_s;
        QTest::addRow("larger than the limit") << u"huge"_s << u"larger than 64 MB"_s;
    }
    void hostileContentIsRefusedUnread()
    {
#ifdef Q_OS_WIN
        QSKIP("FIFOs, devices and symbolic links are POSIX matters");
#else
        QFETCH(QString, kind);
        QFETCH(QString, error_part);

        ConfigFile file(path());
        file.save(with_tile(u"Ours"_s));
        // file still remembers its own save, so what now appears at the path counts as a foreign
        // change.
        QVERIFY(QFile::remove(path()));
        const QString target = dir.filePath(u"elsewhere"_s);
        const QByteArray native = QFile::encodeName(path());
        if (kind == u"fifo"_s) {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == u"fifo-link"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            QVERIFY(QFile::link(target, path()));
        } else if (kind == u"zero"_s) {
            QVERIFY(QFile::link(u"/dev/zero"_s, path()));
        } else {
            // Sparse: costs no disk, but its size says 2 GB.
            QFile huge(path());
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(2) << 30));
        }

        const ConfigFileCheck check = file.check();
        QCOMPARE(int(check.state), int(ConfigFileCheck::State::Malformed));
        QVERIFY2(check.error.contains(error_part), qPrintable(check.error));
        QVERIFY(!check.digest.isEmpty());
        // The content goes unread, yet the digest has to be the same on each check, or an adopted
        // refusal would be reported again.
        QCOMPARE(file.check().digest, check.digest);

        // At start, the same refusal instead of a hang.
        ConfigFile again(path());
        try {
            again.load();
            QFAIL("load() read what is no configuration file");
        } catch (const ConfigRefused &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(error_part), e.what());
        }
        // Nothing is written over what is no file. (A huge file is one: only the
        // user's "Replace File" saves over it, which it then may.)
        if (kind != u"huge"_s) {
            // A save that replaced the path by renaming would turn the link or FIFO into a plain
            // file, so it has to refuse.
            QVERIFY_THROWS_EXCEPTION(ConfigRefused, file.save(with_tile(u"Mine"_s)));
        }
        const QFileInfo after(path());
        // isFile() looks through a link, so isSymLink() is asked too. The result is true for the
        // huge file and false where the link or FIFO must still be there.
        QCOMPARE(after.isFile() && !after.isSymLink(), kind == u"huge"_s);
        if (kind == u"fifo"_s || kind == u"fifo-link"_s) {
            struct stat st = {};
            // stat() follows links, so one check serves both the FIFO and the link to it.
            QCOMPARE(::stat(native.constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        }
        if (kind == u"huge"_s) {
            QCOMPARE(after.size(), qint64(2) << 30);
        }
#endif
    }

    // A linked config.json: the link stays, the file it names takes the saves,
    // and edits made there are followed.
    void linkedFileIsFollowed()
    {
#ifdef Q_OS_WIN
        QSKIP("symbolic links are POSIX matters");
#else
        // The target lives in another folder than the link, so watching the link's folder alone
        // would miss a replacement of the target.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString target = elsewhere.filePath(u"kalvoro.json"_s);
        QVERIFY(write_file(target, config_to_text(with_tile(u"Start"_s))));
        QVERIFY(QFile::link(target, path()));

        ConfigFile file(path());
        QCOMPARE(file.load().tiles.front()->name, u"Start"_s);
        // Declared before the watcher, whose callback holds a reference to it, so that it is
        // destroyed after it.
        int calls = 0;
        ConfigWatcher watcher(path(), [&calls] { ++calls; });

        file.save(with_tile(u"Saved"_s));
        // Renaming a new file over config.json itself would have replaced the link and cut the
        // target off from the saves.
        QVERIFY(QFileInfo(path()).isSymLink());
        QCOMPARE(QFileInfo(path()).symLinkTarget(), target);
        QCOMPARE(config_from_text(kalvoro::test::read_file(target), target).tiles.front()->name, u"Saved"_s);
        // Our own save triggers the watcher as well. Waiting until it has settled keeps a late
        // call from being counted in the loop below.
        QTRY_VERIFY(calls >= 1 && !watcher.settling());
        // The callback reports own saves and foreign edits alike; check() is what tells them
        // apart.
        QCOMPARE(int(file.check().state), int(ConfigFileCheck::State::Unchanged));

        // Another program replaces the target by rename, in its own folder, twice.
        for (const QString &name : {u"Outside 1"_s, u"Outside 2"_s}) {
            const int before = calls;
            QVERIFY(replace_file(target, config_to_text(with_tile(name))));
            QTRY_VERIFY(calls > before);
            const ConfigFileCheck check = file.check();
            QCOMPARE(int(check.state), int(ConfigFileCheck::State::Changed));
            QCOMPARE(check.config->tiles.front()->name, name);
            // Without this the second round would still be compared with our own save. That round
            // also shows the watch has moved on to the file the first rename put there.
            file.adopt(check.digest);
        }
        QVERIFY(QFileInfo(path()).isSymLink());
#endif
    }

    void danglingLinkGetsTheFirstRunFile()
    {
#ifdef Q_OS_WIN
        QSKIP("symbolic links are POSIX matters");
#else
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString target = elsewhere.filePath(u"kalvoro.json"_s);
        QVERIFY(QFile::link(target, path()));
        ConfigFile file(path());
        // A target that does not exist counts as a first run: the result is the default
        // configuration after the tab rules, written through the link.
        QCOMPARE(file.load(), [] {
            LauncherConfig cfg = first_run_config();
            enforce_tab_invariants(cfg);
            return cfg;
        }());
        QVERIFY(QFileInfo(path()).isSymLink());
        QVERIFY(QFileInfo(target).isFile());
#endif
    }

    void loadRemembersWhatItRead()
    {
        // Another program's formatting is not ours, but it is what we read.
        const QByteArray text =
            "{\"title\": \"Hand made\", \"tiles\": [{\"name\": \"A\", \"url\": \"https://a.example/\"}]}";
        QVERIFY(write_file(path(), text));
        ConfigFile file(path());
        QCOMPARE(file.load().title, u"Hand made"_s);
        // The comparison has to rest on the bytes as read; a digest of the configuration written
        // out anew would depend on our formatting.
        QCOMPARE(int(file.check().state), int(ConfigFileCheck::State::Unchanged));

        // A first run knows the file it wrote.
        QVERIFY(QFile::remove(path()));
        ConfigFile first(path());
        first.load();
        QVERIFY(QFile::exists(path()));
        QCOMPARE(int(first.check().state), int(ConfigFileCheck::State::Unchanged));
    }

    void watcherSeesWritesAndReplacements()
    {
        ConfigFile file(path());
        file.save(with_tile(u"Ours"_s));
        int calls = 0;
        ConfigWatcher watcher(path(), [&calls] { ++calls; });

        QVERIFY(write_file(path(), config_to_text(with_tile(u"In place"_s))));
        // Waiting for the exact count before the next write matters, since changes in quick
        // succession are folded into one call.
        QTRY_COMPARE(calls, 1);
        // A replacement by rename, twice: the watch must follow the new file.
        QVERIFY(replace_file(path(), config_to_text(with_tile(u"Renamed 1"_s))));
        QTRY_COMPARE(calls, 2);
        QVERIFY(replace_file(path(), config_to_text(with_tile(u"Renamed 2"_s))));
        QTRY_COMPARE(calls, 3);
        QVERIFY(write_file(path(), config_to_text(with_tile(u"In place again"_s))));
        QTRY_COMPARE(calls, 4);
    }

    void watcherFoldsABurstIntoFewCalls()
    {
        ConfigFile file(path());
        file.save(with_tile(u"Ours"_s));
        int calls = 0;
        ConfigWatcher watcher(path(), [&calls] { ++calls; });
        for (int i = 0; i < 100; ++i) {
            // Odd rounds rename, even rounds write in place, all without returning to the event
            // loop.
            QVERIFY(i % 2 ? replace_file(path(), config_to_text(with_tile(QString::number(i))))
                          : write_file(path(), config_to_text(with_tile(QString::number(i)))));
        }
        // Settled: one call came and none is waiting.
        QTRY_VERIFY(calls >= 1 && !watcher.settling());
        // A few calls are allowed because a burst may be noticed in more than one piece; one call
        // per write would give 100.
        QVERIFY2(calls <= 3, qPrintable(QString::number(calls)));
    }
};

QTEST_GUILESS_MAIN(TestConfigFile)
#include "test_config_file.moc"
