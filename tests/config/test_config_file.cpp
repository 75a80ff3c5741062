// The configuration file compared with what this process last read or wrote,
// and the watch that notices another program's edit.
#include "config/config_file.h"
#include "config/config_store.h"
#include "config/config_watcher.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

bool write_file(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// As editors and sync tools save: a new file renamed over the old one.
bool replace_file(const QString &path, const QByteArray &text)
{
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
    void init()
    {
        QVERIFY(dir.isValid());
        QFile::remove(path());
    }

    void checkTellsOwnWritesFromOthers_data()
    {
        QTest::addColumn<QByteArray>("outside"); // empty: the file is removed
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("normalised");
        QTest::addColumn<QString>("error_part");

        QTest::addRow("another valid configuration")
            << config_to_text(with_tile(u"Outside"_s)) << int(ConfigFileCheck::State::Changed) << false
            << QString();
        QTest::addRow("valid, but the tab rules change it")
            << QByteArray("{\"tabs\": [\"A\", \"A\"], \"tiles\": []}") << int(ConfigFileCheck::State::Changed)
            << true << QString();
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
        QCOMPARE(check.text, outside);
        QCOMPARE(check.config.has_value(), state == int(ConfigFileCheck::State::Changed));
        QVERIFY2(check.error.contains(error_part), qPrintable(check.error));
        QVERIFY(check.state != ConfigFileCheck::State::Malformed || !check.error.isEmpty());
        if (check.config) {
            // The tab rules hold on what was read.
            LauncherConfig again = *check.config;
            enforce_tab_invariants(again);
            QCOMPARE(again, *check.config);
        }

        // Once taken, the same bytes are ours.
        file.adopt(check.text);
        QCOMPARE(int(file.check().state), int(ConfigFileCheck::State::Unchanged));
    }

    void loadRemembersWhatItRead()
    {
        // Another program's formatting is not ours, but it is what we read.
        const QByteArray text =
            "{\"title\": \"Hand made\", \"tiles\": [{\"name\": \"A\", \"url\": \"https://a.example/\"}]}";
        QVERIFY(write_file(path(), text));
        ConfigFile file(path());
        QCOMPARE(file.load().title, u"Hand made"_s);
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
            QVERIFY(i % 2 ? replace_file(path(), config_to_text(with_tile(QString::number(i))))
                          : write_file(path(), config_to_text(with_tile(QString::number(i)))));
        }
        // Settled: one call came and none is waiting.
        QTRY_VERIFY(calls >= 1 && !watcher.settling());
        QVERIFY2(calls <= 3, qPrintable(QString::number(calls)));
    }
};

QTEST_GUILESS_MAIN(TestConfigFile)
#include "test_config_file.moc"
