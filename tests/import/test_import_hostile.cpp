// Hostile files under the import: FIFOs where a browser keeps its files, an
// exported file full of "&", crafted places.sqlite files, budgets, and the
// private copies of the SQLite files on every path.
#include "import/bookmark_import.h"
#include "import/bookmark_parsers.h"
#include "import/browser_icons.h"
#include "import/browser_sources.h"
#include "import/sqlite_snapshot.h"
#include "import_fixtures.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kalvoro;
using namespace kalvoro::fixture;
using namespace Qt::StringLiterals;

namespace {

// Replaces the file (or makes it) by a FIFO that nobody writes to: opening it
// for reading in the ordinary way blocks for ever.
void make_fifo(const QString &path)
{
    // mkfifo() fails with EEXIST when the name is taken, so a file already there goes first. A
    // name that does not exist yet, such as a "-wal" file, is fine too: remove() then returns
    // false, which is ignored, and mkpath() makes any missing folders.
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
        throw std::runtime_error("fixture: mkfifo failed");
    }
}

EnvLookup env_of(const QHash<QString, QString> &values)
{
    // The hash is captured by value because the callers pass a temporary that is gone before the
    // lookup is used. A variable missing from it comes back as nullopt, which a caller can tell
    // from one set to an empty text.
    return [values](const QString &name) -> std::optional<QString> {
        if (values.contains(name)) {
            return values.value(name);
        }
        return std::nullopt;
    };
}

// The old decoder's rule, written plainly: a name of at most
// MAX_ENTITY_NAME_CHARS between "&" and the first ";" after it.
QString reference_decode(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // This search runs to the end of the text for each "&", so a long run of "&" costs
            // quadratic time here. That is why the comparison below uses this function only on
            // texts under 1000 characters. Without a ";" the result is -1 and fails the next test.
            const qsizetype end = text.indexOf(u';', i + 1);
            if (end > i && end - i - 1 <= MAX_ENTITY_NAME_CHARS) {
                const QString name = text.mid(i + 1, end - i - 1);
                static const QHash<QString, QString> named{{u"amp"_s, u"&"_s},  {u"lt"_s, u"<"_s},
                                                           {u"gt"_s, u">"_s},   {u"quot"_s, u"\""_s},
                                                           {u"apos"_s, u"'"_s}, {u"nbsp"_s, u" "_s}};
                // value() gives a null string for an unknown name, so isNull() means "nothing
                // decoded yet" both here and after the numeric branch. "&foo;" stays null and is
                // copied as text.
                QString rep = named.value(name);
                if (rep.isNull() && name.startsWith(u'#')) {
                    bool ok = false;
                    const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
                    // For "&#x263A;" the name is "#x263A", so mid(2) leaves "263A" to read in base
                    // 16. For "&#233;" mid(1) leaves "233" in base 10. With no digits, as in
                    // "&#;", ok is false and the text stays as it was.
                    const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
                    // Zero, the surrogates D800 to DFFF and anything above 10FFFF are no
                    // characters that can stand alone in a string, so such entities are left as
                    // written.
                    if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                        const char32_t c = code;
                        rep = QString::fromUcs4(&c, 1);
                    }
                }
                if (!rep.isNull()) {
                    out += rep;
                    // The loop's own ++i then steps past the ";", so decoded text is not looked at
                    // again: "&amp;lt;" becomes "&lt;" and not "<".
                    i = end;
                    continue;
                }
            }
        }
        // An "&" that starts no entity is copied alone and the scan goes on at the very next
        // character, so in "&&amp;" the second "&" still gets its chance and the result is "&&".
        out += text[i];
    }
    return out;
}

// A process id that no longer runs: a child that has ended and been reaped.
qint64 ended_pid()
{
    // The id is read between the two waits: QProcess reports 0 once the child has finished.
    // waitForFinished() also reaps the child, so no zombie is left that would still count as an
    // existing process.
    QProcess p;
    p.start(u"true"_s, {});
    p.waitForStarted();
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

// AT_SYMLINK_NOFOLLOW dates a symbolic link itself and not its target. Both the access and the
// modification time are set, in whole seconds. For a folder, call this after its files are
// written, as adding an entry renews the folder's modification time.
void set_mtime(const QString &path, const QDateTime &when)
{
    const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// TMPDIR pointed at a folder of the test's own while the object lives, so the
// private copies can be counted.
class PrivateTemp
{
public:
    // The member folder is made before the body changes TMPDIR, so it lies in the usual temporary
    // place. Create this object after the test's other temporary folders: a QTemporaryDir made
    // later would land inside it and be counted by entries().
    PrivateTemp() : m_old(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(m_dir.path())); }
    // The variable is restored before the members are destroyed, so TMPDIR does not point at a
    // removed folder. An old value that was empty counts as unset.
    ~PrivateTemp() { m_old.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", m_old); }
    QString path() const { return m_dir.path(); }
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// A places.sqlite whose moz_bookmarks has no primary key.
void write_places_schema(SqlFile &db)
{
    // moz_places keeps its primary key and moz_bookmarks has none, so a test can insert two
    // bookmark rows with the same id, which an ordinary profile's key would reject.
    db.exec(
        u"CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, guid TEXT)"_s);
    db.exec(u"CREATE TABLE moz_bookmarks(id INTEGER, type INTEGER, fk INTEGER, parent INTEGER, "
            "position INTEGER, title LONGVARCHAR, guid TEXT)"_s);
    db.exec(u"INSERT INTO moz_bookmarks VALUES(1, 2, NULL, 0, 0, '', 'root________')"_s);
    // Row 3 is the folder the tests hang their rows under. Its stored title is 'toolbar', yet the
    // expected shapes begin with "Bookmarks Toolbar", so the name shown does not come from this
    // column.
    db.exec(u"INSERT INTO moz_bookmarks VALUES(3, 2, NULL, 1, 0, 'toolbar', 'toolbar_____')"_s);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus "_data" supplies
// its rows, which QFETCH reads by column name. The tests build their own temporary folders, so
// they do not depend on the order they run in.
class TestImportHostile : public QObject
{
    Q_OBJECT

private:
    // A home with a Chrome profile (Local State, Bookmarks, Favicons) and a
    // Firefox profile (profiles.ini, places.sqlite, favicons.sqlite).
    static EnvLookup make_home(const QString &home)
    {
        // Each browser gets one bookmark and one 64 pixel icon for it, so an undamaged home yields
        // a count of 1 per source and 2 icons. The returned lookup knows HOME alone, which keeps
        // the profiles of the machine running the test out of the result.
        const QString chrome = home + u"/.config/google-chrome"_s;
        put_file(chrome + u"/Local State"_s, R"({"profile": {"info_cache": {"Default": {"name": "Me"}}}})");
        put_file(chrome + u"/Default/Bookmarks"_s,
                 chrome_bookmarks({chrome_url(u"C"_s, u"https://c.example/"_s)}));
        write_chrome_favicons(chrome + u"/Default/Favicons"_s,
                              {{u"https://c.example/"_s, 64, png_icon(64, Qt::red)}});
        {
            // The block ends the profile object before the home is handed on, so nothing here
            // still holds it when a test replaces one of its files or reads it.
            FirefoxProfile ff(home + u"/.mozilla/firefox"_s, u"p"_s, u"default"_s);
            ff.bookmark(FirefoxProfile::TOOLBAR, u"F"_s, u"https://f.example/"_s);
            ff.page_icon(u"https://f.example/"_s, 64, png_icon(64, Qt::blue));
        }
        return env_of({{u"HOME"_s, home}});
    }

private slots:
    void initTestCase()
    {
        // Without Qt's SQLite driver nothing below can be built.
        QVERIFY(QSqlDatabase::isDriverAvailable(u"QSQLITE"_s));
    }

    // ---- FIFOs and other files that are not regular files

    void fifoAnywhereGivesALineAndTheOthersImport_data()
    {
        QTest::addColumn<QString>("fifo"); // below the home
        // Expected lines hold the problems of discovery first, then one line per source, with
        // either its count or its error.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("icons");
        // Without Local State the profile is still found, but its name "Me" is lost and the label
        // falls back to the folder name "Default". Both bookmarks keep their icons, hence 2.
        QTest::addRow("Local State")
            << u".config/google-chrome/Local State"_s
            << QStringList{u"Chrome: ~/.config/google-chrome/Local State: not a regular file (a FIFO)"_s,
                           u"Chrome — Default: 1"_s, u"Firefox — default: 1"_s}
            << 2;
        // Without profiles.ini no Firefox profile can be found at all, so the only line about
        // Firefox is the discovery problem, and just Chrome's icon remains.
        QTest::addRow("profiles.ini")
            << u".mozilla/firefox/profiles.ini"_s
            << QStringList{u"Firefox: ~/.mozilla/firefox/profiles.ini: not a regular file (a FIFO)"_s,
                           u"Chrome — Me: 1"_s}
            << 1;
        QTest::addRow("Bookmarks")
            << u".config/google-chrome/Default/Bookmarks"_s
            << QStringList{u"Chrome — Me: ~/.config/google-chrome/Default/Bookmarks: not a "
                           "regular file"_s,
                           u"Firefox — default: 1"_s}
            << 1;
        QTest::addRow("places.sqlite")
            << u".mozilla/firefox/p/places.sqlite"_s
            << QStringList{u"Chrome — Me: 1"_s,
                           u"Firefox — default: ~/.mozilla/firefox/p/places.sqlite: not a regular file"_s}
            << 1;
        // The main database is a regular file here, but its write-ahead log is part of the same
        // database, so the whole source is refused instead of being read without the log.
        QTest::addRow("places.sqlite-wal")
            << u".mozilla/firefox/p/places.sqlite-wal"_s
            << QStringList{u"Chrome — Me: 1"_s,
                           u"Firefox — default: ~/.mozilla/firefox/p/places.sqlite-wal: not a regular file"_s}
            << 1;
        // A bad icon database costs only that source's icon: both bookmarks are still counted, no
        // error line appears, and the icon count drops from 2 to 1. The next row expects the same
        // for a log beside it.
        QTest::addRow("Favicons") << u".config/google-chrome/Default/Favicons"_s
                                  << QStringList{u"Chrome — Me: 1"_s, u"Firefox — default: 1"_s} << 1;
        QTest::addRow("favicons.sqlite-wal")
            << u".mozilla/firefox/p/favicons.sqlite-wal"_s
            << QStringList{u"Chrome — Me: 1"_s, u"Firefox — default: 1"_s} << 1;
    }
    void fifoAnywhereGivesALineAndTheOthersImport()
    {
        QFETCH(QString, fifo);
        QFETCH(QStringList, lines);
        QFETCH(int, icons);
        QTemporaryDir dir;
        const QString home = dir.filePath(u"home"_s);
        const EnvLookup env = make_home(home);
        make_fifo(home + u'/' + fifo);
        // Favicons listed even when they are not regular files: the copy must refuse them.
        QStringList problems;
        std::vector<BookmarkSource> sources = discover_sources(env, Platform(u"linux"_s), &problems);
        for (BookmarkSource &s : sources) {
            const QString favicons =
                QFileInfo(s.bookmarks_path)
                    .dir()
                    .filePath(s.kind == SourceKind::Chromium ? u"Favicons"_s : u"favicons.sqlite"_s);
            s.favicons_path = favicons;
        }
        const std::vector<LoadedSource> loaded = load_sources(sources);

        QStringList got = problems;
        for (const LoadedSource &s : loaded) {
            got << source_label(s.source) + u": "_s +
                       (s.error.isEmpty() ? QString::number(count_importable(s)) : s.error);
        }
        // The temporary home has a random name, so it is replaced by "~" to make the lines
        // comparable with the fixed ones in the rows.
        got.replaceInStrings(QDir::toNativeSeparators(home), u"~"_s);
        QCOMPARE(got, lines);

        // The plan starts from an empty configuration and includes the sources that failed, which
        // shows that an unreadable source does not stop icons from being attached to the others.
        ImportPlan plan = plan_import(LauncherConfig(), loaded);
        const QString icon_dir = dir.filePath(u"icons"_s);
        QDir().mkpath(icon_dir);
        QCOMPARE(attach_browser_icons(plan, loaded, icon_dir), icons);
    }

    void exportedFileThatIsNoRegularFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("fifo") << u"fifo"_s;
        QTest::addRow("folder") << u"folder"_s;
        QTest::addRow("link to a fifo") << u"link"_s;
    }
    void exportedFileThatIsNoRegularFileIsRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"bookmarks.html"_s);
        if (kind == u"folder"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == u"fifo"_s) {
            make_fifo(path);
        } else {
            // The FIFO has another name and the chosen path is a link to it, so the check has to
            // judge the target of the link. The error still names the path the user chose, not the
            // target.
            make_fifo(dir.filePath(u"f"_s));
            QVERIFY(QFile::link(dir.filePath(u"f"_s), path));
        }
        const LoadedSource s = load_source(exported_file_source(path));
        QCOMPARE(s.error, QDir::toNativeSeparators(path) + u": not a regular file"_s);
        QVERIFY(s.roots.empty());
    }

    // ---- Entities of exported files

    void entitiesDecode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::addRow("named") << u"a &amp; b &lt;c&gt; &quot;&apos;&nbsp;"_s << u"a & b <c> \"' "_s;
        QTest::addRow("numeric") << u"&#233;&#x263A;&#X41;"_s << u"é☺A"_s;
        // These two rows pin the limit from both sides: "#00000065" has 9 characters and is
        // decoded to "A", while "#000000065" has 10 and stays text, although both stand for the
        // same number.
        QTest::addRow("longest name read") << u"&#00000065;"_s << u"A"_s;
        QTest::addRow("one longer is text") << u"&#000000065;"_s << u"&#000000065;"_s;
        QTest::addRow("unknown name") << u"&copy; &foo;"_s << u"&copy; &foo;"_s;
        QTest::addRow("no semicolon") << u"&amp &lt"_s << u"&amp &lt"_s;
        QTest::addRow("semicolon far away") << u"&amp                ;"_s << u"&amp                ;"_s;
        QTest::addRow("& before an entity") << u"&&amp;&"_s << u"&&&"_s;
        QTest::addRow("decoded & starts nothing") << u"&amp;lt;"_s << u"&lt;"_s;
        QTest::addRow("surrogate, zero, too high")
            << u"&#xD800;&#0;&#x110000;"_s << u"&#xD800;&#0;&#x110000;"_s;
        QTest::addRow("at the end") << u"x&"_s << u"x&"_s;
        QTest::addRow("none") << u"plain"_s << u"plain"_s;
    }
    void entitiesDecode()
    {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(decode_html_entities(text), decoded);
    }

    // The decoder looks at no more than MAX_ENTITY_NAME_CHARS + 1 characters
    // past each "&", and at no character twice, whatever follows (a search to
    // the end of the text made a file of "&" quadratic); it decodes as the
    // plain rule does.
    void entityDecodingIsLinearAndRight()
    {
        // "&" and ";" are repeated to make them likelier picks, and the other characters are the
        // parts of "&amp;", "&lt;" and numeric entities. The random texts therefore mix whole,
        // broken and overlapping entities.
        const QString alphabet = u"&&&;;amp#x1A9 lt<"_s;
        auto *random = QRandomGenerator::global();
        // The large inputs cover a run with no ";", a run whose ";" is far from nearly every "&",
        // entities that all decode, and names of 8 "#" that fit the limit but mean nothing. The
        // checks after the loop use positions 0 and 2, so keep the order.
        QList<QString> inputs{QString(640 * 1024, u'&'), QString(640 * 1024, u'&') + u';',
                              u"&amp;"_s.repeated(100'000),
                              (u'&' + QString(8, u'#') + u';').repeated(50'000)};
        for (int round = 0; round < 2000; ++round) {
            QString text;
            const int length = int(random->bounded(200));
            for (int i = 0; i < length; ++i) {
                text += alphabet[int(random->bounded(alphabet.size()))];
            }
            inputs << text;
        }
        for (const QString &text : inputs) {
            qsizetype examined = 0;
            const QString got = decode_html_entities(text, &examined);
            // With a limit of 9 this allows 10 characters per "&", and none in a text without "&".
            // The next check is stricter for dense input: 100,000 times "&amp;" would pass here
            // with 1,000,000, but the text has only 500,000 characters.
            QVERIFY2(examined <= (MAX_ENTITY_NAME_CHARS + 1) * text.count(u'&'), qPrintable(text.left(60)));
            QVERIFY2(examined <= text.size(), qPrintable(text.left(60)));
            if (text.size() < 1000) {
                QCOMPARE(got, reference_decode(text));
            }
        }
        QCOMPARE(decode_html_entities(inputs[0]), inputs[0]);
        QCOMPARE(decode_html_entities(inputs[2]), QString(100'000, u'&'));
    }

    void folderNameOfManyAmpersandsIsRead()
    {
        const QByteArray html =
            netscape_html(u"<DT><H3>"_s + QString(640 * 1024, u'&') +
                          u"</H3><DL><p><DT><A HREF=\"https://a.example/\">A</A></DL><p>"_s);
        const auto roots = parse_netscape_bookmarks(html);
        QCOMPARE(roots.size(), std::size_t(1));
        // No ";" follows the run inside the title, so nothing decodes, and an unchanged length
        // shows that the title was neither shortened nor cut.
        QCOMPARE(roots[0].title.size(), 640 * 1024);
        QCOMPARE(roots[0].children.size(), std::size_t(1));
    }

    // ---- Crafted places.sqlite files

    // Two rows of each id at every level of a table without a primary key
    // doubled the work per level: 19 s and 1.2 GB at depth 22.
    void duplicateIdsAtEveryLevelAreReadOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"places.sqlite"_s);
        // Following both copies at each level would reach the deepest folder 2^22 times, which is
        // 4,194,304 visits for a table of fewer than 50 rows.
        constexpr int DEPTH = 22;
        {
            SqlFile db(path);
            write_places_schema(db);
            qint64 parent = 3;
            for (int level = 1; level <= DEPTH; ++level) {
                const qint64 id = 100 + level;
                for (int copy = 0; copy < 2; ++copy) {
                    db.exec(u"INSERT INTO moz_bookmarks VALUES(?, 2, NULL, ?, 0, ?, ?)"_s,
                            {id, parent, QStringLiteral("L%1").arg(level), QStringLiteral("g%1").arg(id)});
                }
                // Each level hangs under the one before it: 101 under 3, 102 under 101, up to 122.
                // After the loop parent is 122, the folder that receives the doubled bookmark 901.
                parent = id;
            }
            db.exec(u"INSERT INTO moz_places VALUES(900, 'https://deep.example/', 'deep', 'p')"_s);
            for (int copy = 0; copy < 2; ++copy) {
                db.exec(u"INSERT INTO moz_bookmarks VALUES(901, 1, 900, ?, 1, 'deep', 'b')"_s, {parent});
            }
        }
        const auto roots = read_firefox_places(path);
        QString expected = u"deep"_s;
        // The expected text is built from the inside out: "deep", then "L22[deep]", then
        // "L21[L22[deep]]", up to L1. A copy read twice would show up as a second entry at its
        // level.
        for (int level = DEPTH; level >= 1; --level) {
            expected = QStringLiteral("L%1[%2]").arg(level).arg(expected);
        }
        QCOMPARE(roots.size(), std::size_t(1));
        QCOMPARE(shape(roots[0]), u"Bookmarks Toolbar["_s + expected + u']');
    }

    // A root folder filed under one of its own folders is read once, not
    // round the loop until the depth limit.
    void folderCycleIsReadOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"places.sqlite"_s);
        {
            SqlFile db(path);
            write_places_schema(db);
            db.exec(u"INSERT INTO moz_bookmarks VALUES(10, 2, NULL, 3, 0, 'A', 'a')"_s);
            db.exec(u"INSERT INTO moz_bookmarks VALUES(11, 2, NULL, 10, 0, 'B', 'b')"_s);
            // This closes the loop 3, 10, 11, 3 and takes the toolbar out of root folder 1, so
            // walking down from row 1 no longer reaches it. It must still be found, and B must
            // come out empty because its only child is the toolbar already being read.
            db.exec(u"UPDATE moz_bookmarks SET parent = 11 WHERE id = 3"_s);
        }
        const auto roots = read_firefox_places(path);
        QCOMPARE(shape(roots.at(0)), u"Bookmarks Toolbar[A[B[]]]"_s);
    }

    void placesThatAreNoTablesAreRefused_data()
    {
        QTest::addColumn<QStringList>("schema");
        QTest::addColumn<QString>("reason");
        const QString places = u"CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT, title TEXT)"_s;
        // The view has the expected columns, but its recursion has no end. The kind of the object
        // therefore has to be checked before any row is asked for. Creating the view is harmless,
        // as SQLite does not run its SELECT then.
        QTest::addRow("recursive view")
            << QStringList{places,
                           u"CREATE VIEW moz_bookmarks AS WITH RECURSIVE r(id, type, fk, parent, "
                           "position, title, guid) AS (SELECT 1, 2, NULL, 0, 0, 'x', 'root________' "
                           "UNION ALL SELECT id + 1, 2, NULL, id, 0, 'x', 'g' FROM r) SELECT * FROM r"_s}
            << u"moz_bookmarks is a view, not a table"_s;
        QTest::addRow("places a view")
            << QStringList{u"CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, "
                           "parent INTEGER, position INTEGER, title TEXT, guid TEXT)"_s,
                           u"CREATE VIEW moz_places AS SELECT 1 AS id, 'https://v.example/' AS url"_s}
            << u"moz_places is a view, not a table"_s;
        // SQLite's schema table lists a virtual table with the type "table", like an ordinary one,
        // so the type alone cannot tell them apart.
        QTest::addRow("virtual table")
            << QStringList{places, u"CREATE VIRTUAL TABLE moz_bookmarks USING fts4(id, type, fk, parent, "
                                   "position, title, guid)"_s}
            << u"moz_bookmarks is a virtual table, not a table"_s;
        QTest::addRow("no bookmarks") << QStringList{places} << u"has no table moz_bookmarks"_s;
    }
    void placesThatAreNoTablesAreRefused()
    {
        QFETCH(QStringList, schema);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"places.sqlite"_s);
        {
            SqlFile db(path);
            for (const QString &sql : schema) {
                db.exec(sql);
            }
        }
        PrivateTemp temp;
        const LoadedSource s = load_source({u"Firefox"_s, u"p"_s, SourceKind::Firefox, path, {}});
        QCOMPARE(s.error, QDir::toNativeSeparators(path) + u": "_s + reason + u", not read"_s);
        QCOMPARE(temp.entries(), QStringList());
    }

    // The icon databases are held to the same rule: a view there gives letter icons.
    void iconTablesThatAreViewsGiveLetterIcons()
    {
        QTemporaryDir dir;
        const QString favicons = dir.filePath(u"Favicons"_s);
        {
            SqlFile db(favicons);
            db.exec(u"CREATE TABLE favicon_bitmaps(id INTEGER PRIMARY KEY, icon_id INTEGER, image_data BLOB, "
                    "width INTEGER)"_s);
            db.exec(u"INSERT INTO favicon_bitmaps VALUES(1, 1, ?, 64)"_s, {png_icon(64, Qt::red)});
            // The view names the tile's page and points at a real bitmap, so the rows it yields
            // would match. Only the rule about views can make the result 0.
            db.exec(u"CREATE VIEW icon_mapping AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                    u"FROM r) "
                    "SELECT 'https://a.example/' AS page_url, 1 AS icon_id FROM r"_s);
        }
        std::vector<LoadedSource> sources(1);
        sources[0].source = {u"Chrome"_s, u"Default"_s, SourceKind::Chromium, QString(), favicons};
        ImportPlan plan;
        plan.tiles.push_back({{.name = u"t"_s, .url = u"https://a.example/"_s}, 0});
        QCOMPARE(attach_browser_icons(plan, sources, dir.path()), 0);
    }

    void budgetStopsASourceWithAClearLine_data()
    {
        QTest::addColumn<int>("time_ms");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("reason");
        // Each row makes one limit strict and leaves the others generous, so the reason can come
        // from that limit alone. A time budget of 0 is already used up at the first check.
        QTest::addRow("time") << 0 << 1000 << false << u"took longer than 0 s, not read"_s;
        QTest::addRow("rows") << 60'000 << 5 << false << u"more than 5 rows, not read"_s;
        QTest::addRow("cancel") << 60'000 << 1000 << true << u"reading cancelled"_s;
    }
    void budgetStopsASourceWithAClearLine()
    {
        QFETCH(int, time_ms);
        QFETCH(int, rows);
        QFETCH(bool, cancel);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        {
            FirefoxProfile ff(dir.path(), u"p"_s, u"default"_s);
            ff.bookmark(FirefoxProfile::TOOLBAR, u"F"_s, u"https://f.example/"_s);
        }
        const QString places = dir.filePath(u"p/places.sqlite"_s);
        const QString html = dir.filePath(u"b.html"_s);
        put_file(html,
                 netscape_html(u"<DT><H3>F</H3><DL><p><DT><A HREF=\"https://h.example/\">H</A></DL><p>"_s));
        ReadLimits limits{std::make_shared<std::atomic<bool>>(cancel), std::chrono::milliseconds(time_ms),
                          rows};
        PrivateTemp temp;

        const LoadedSource firefox =
            load_source({u"Firefox"_s, u"p"_s, SourceKind::Firefox, places, {}}, limits);
        QVERIFY2(firefox.error.endsWith(reason), qPrintable(firefox.error));
        QVERIFY(firefox.roots.empty());
        // The row budget is SQLite's alone; the others stop any source.
        const LoadedSource exported = load_source(exported_file_source(html), limits);
        // The value 5 marks the row that tests the row budget. The exported file is not read
        // through SQLite, so there it must load without an error.
        QCOMPARE(exported.error, rows == 5 ? QString() : reason);
        QCOMPARE(temp.entries(), QStringList());
    }

    // A statement that never ends on its own is stopped inside SQLite, by the
    // budget's clock and by Cancel from another thread.
    void endlessStatementIsStopped_data()
    {
        QTest::addColumn<bool>("by_cancel");
        QTest::addRow("time budget") << false;
        QTest::addRow("cancel") << true;
    }
    void endlessStatementIsStopped()
    {
        QFETCH(bool, by_cancel);
#ifndef KALVORO_SQLITE_HOOKS
        // Without the callback nothing could interrupt the statement below and the test would
        // hang, so it leaves before running it.
        QSKIP("built without SQLite's progress callback");
#endif
        QTemporaryDir dir;
        const QString path = dir.filePath(u"x.sqlite"_s);
        {
            SqlFile db(path);
            db.exec(u"CREATE TABLE t(x)"_s);
        }
        auto flag = std::make_shared<std::atomic<bool>>(false);
        PrivateTemp temp;
        QString error;
        // Declared outside the try block so that it can still be joined after the exception.
        // Destroying a thread that is still joinable ends the whole program.
        std::thread canceller;
        try {
            // The cancel row gets 600 s, so the clock cannot be what stops it. The other row gets
            // 100 ms, which the error reports as 0.1 s.
            SqliteSnapshot snapshot(path,
                                    ReadBudget({flag, std::chrono::milliseconds(by_cancel ? 600'000 : 100)}));
            if (by_cancel) {
                // The thread starts only once the snapshot is open, so the flag is aimed at the
                // running statement and not at the copying. The lambda holds its own share of the
                // flag.
                canceller = std::thread([flag] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    flag->store(true);
                });
            }
            // The query is declared after the snapshot and so is destroyed before it when the
            // exception unwinds, leaving no statement open on a database that is being closed.
            QSqlQuery query(snapshot.db());
            // max() can give its first row only after the recursion ends, which it does not. A
            // check between rows would therefore not be reached, and the stop has to come while
            // SQLite is still working on the first row.
            snapshot.exec(query, u"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) "
                                 "SELECT max(n) FROM c"_s);
        } catch (const ImportError &e) {
            error = QString::fromUtf8(e.what());
        }
        // The join comes before the checks because a failed QCOMPARE returns from the function at
        // once and would leave the thread unjoined.
        if (canceller.joinable()) {
            canceller.join();
        }
        QCOMPARE(error, QDir::toNativeSeparators(path) + u": "_s +
                            (by_cancel ? u"reading cancelled"_s : u"took longer than 0.1 s, not read"_s));
        QCOMPARE(temp.entries(), QStringList());
    }

    // ---- The private copies

    void privateCopyIsGoneOnEveryPath_data()
    {
        QTest::addColumn<QString>("schema"); // empty: a good profile
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("error");
        QTest::addRow("read") << QString() << false << QString();
        QTest::addRow("refused") << u"CREATE VIEW moz_bookmarks AS SELECT 1"_s << false << u"view"_s;
        QTest::addRow("not sqlite") << u"-"_s << false << u"cannot be"_s;
        QTest::addRow("cancelled") << QString() << true << u"reading cancelled"_s;
    }
    void privateCopyIsGoneOnEveryPath()
    {
        QFETCH(QString, schema);
        QFETCH(bool, cancel);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString places = dir.filePath(u"p/places.sqlite"_s);
        if (schema.isEmpty()) {
            FirefoxProfile ff(dir.path(), u"p"_s, u"default"_s);
            ff.bookmark(FirefoxProfile::TOOLBAR, u"F"_s, u"https://f.example/"_s);
        } else if (schema == u"-"_s) {
            // This makes 1600 bytes, more than SQLite's 100-byte header, so the file is refused
            // for its content and not for being too short.
            put_file(places, QByteArray("not a database. ").repeated(100));
        } else {
            SqlFile db(places);
            db.exec(schema);
        }
        PrivateTemp temp;
        const LoadedSource s = load_source({u"Firefox"_s, u"p"_s, SourceKind::Firefox, places, {}},
                                           {std::make_shared<std::atomic<bool>>(cancel)});
        // The empty case needs its own branch: contains() is true for an empty text, so a read
        // that failed would otherwise pass as a good one.
        QVERIFY2(error.isEmpty() ? s.error.isEmpty() : s.error.contains(error), qPrintable(s.error));
        QCOMPARE(temp.entries(), QStringList());
    }

    // Copies left by runs that were killed are removed; nothing else is.
    void staleCopiesOfKilledRunsAreRemoved()
    {
        QTemporaryDir tmp;
        QTemporaryDir outside;
        const QDateTime run_start = QDateTime::currentDateTime();
        const QDateTime earlier = run_start.addSecs(-3600);
        const QString dead = QString::number(ended_pid());
        const QString mine = QString::number(QCoreApplication::applicationPid());
        // The parent process waits for this test, so its id stands for another program that is
        // still running.
        const QString alive = QString::number(::getppid());
        const auto folder = [&](const QString &name, const QDateTime &when) {
            // The file is written before the date is set, since creating it would move the
            // folder's time back to now.
            put_file(tmp.filePath(name + u"/copy.sqlite"_s), "copy");
            set_mtime(tmp.filePath(name), when);
        };
        // Only this folder meets every condition: the right prefix, a process that has ended, and
        // a date before run_start. Each of the others below breaks one of them, so the expected
        // count is 1.
        folder(u"kalvoro-import-"_s + dead + u"-aaaaaa"_s, earlier);
        folder(u"kalvoro-import-"_s + mine + u"-bbbbbb"_s, earlier);
        folder(u"kalvoro-import-"_s + alive + u"-cccccc"_s, earlier);
        folder(u"kalvoro-import-"_s + dead + u"-dddddd"_s, run_start.addSecs(60));
        folder(u"other-import-"_s + dead + u"-eeeeee"_s, earlier);
        put_file(outside.filePath(u"keep/file"_s), "keep");
        QVERIFY(QFile::link(outside.filePath(u"keep"_s),
                            tmp.filePath(u"kalvoro-import-"_s + dead + u"-ffffff"_s)));
        // The link itself is dated an hour back too, so its age does not spare it. It stays
        // because it is a link, and following it would have deleted the "keep" folder outside.
        set_mtime(tmp.filePath(u"kalvoro-import-"_s + dead + u"-ffffff"_s), earlier);

        QCOMPARE(remove_stale_snapshot_folders(tmp.path(), run_start), 1);
        QStringList left = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        left.replaceInStrings(dead, u"DEAD"_s)
            .replaceInStrings(mine, u"MINE"_s)
            .replaceInStrings(alive, u"ALIVE"_s);
        // Sorted after the ids are replaced, because the order of the real names depends on
        // process ids that change with each run.
        left.sort();
        QCOMPARE(left, (QStringList{u"kalvoro-import-ALIVE-cccccc"_s, u"kalvoro-import-DEAD-dddddd"_s,
                                    u"kalvoro-import-DEAD-ffffff"_s, u"kalvoro-import-MINE-bbbbbb"_s,
                                    u"other-import-DEAD-eeeeee"_s}));
        QVERIFY(QFile::exists(outside.filePath(u"keep/file"_s)));
    }
};

QTEST_MAIN(TestImportHostile)
#include "test_import_hostile.moc"
