// The import's decisions without a window: the three readers, the plan that
// turns folders into tabs and tiles, source discovery and the browsers' icons.
#include "base/platform.h"
#include "config/icon_names.h"
#include "import/bookmark_import.h"
#include "import/bookmark_parsers.h"
#include "import/browser_icons.h"
#include "import/browser_sources.h"
#include "import/sqlite_snapshot.h"
#include "import_fixtures.h"

#include <QGuiApplication>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvoro;
using namespace kalvoro::fixture;
using namespace Qt::StringLiterals;

namespace {

// One string per root, in the parser's order. The strings hold titles, nesting and sibling order
// but no addresses or roles, so tests that care about those check them separately.
QStringList shapes(const std::vector<BookmarkNode> &roots)
{
    QStringList out;
    for (const BookmarkNode &root : roots) {
        out << shape(root);
    }
    return out;
}

// The enum goes out as int so that the same list type can also serve as a test column, as
// expected_roles does below.
QList<int> roles(const std::vector<BookmarkNode> &roots)
{
    QList<int> out;
    for (const BookmarkNode &root : roots) {
        out << int(root.role);
    }
    return out;
}

// Leaves folder, role and checked at the defaults of BookmarkNode; a tick is decided later, by
// apply_default_checks in loaded().
BookmarkNode url_node(const QString &title, const QString &url)
{
    BookmarkNode n;
    n.title = title;
    n.url = url;
    return n;
}

BookmarkNode folder_node(const QString &title, std::vector<BookmarkNode> children,
                         FolderRole role = FolderRole::Plain)
{
    BookmarkNode n;
    n.folder = true;
    n.title = title;
    n.role = role;
    n.children = std::move(children);
    return n;
}

// Stands in for a source that was read without error. The default ticks are applied here, so a
// test that wants other ticks has to change checked on the returned source, after this call.
LoadedSource loaded(std::vector<BookmarkNode> roots)
{
    LoadedSource s;
    s.source.browser = u"Chrome"_s;
    s.roots = std::move(roots);
    apply_default_checks(s);
    return s;
}

// Tiles in plan order as "tab | name | address", so one list comparison covers which tiles exist,
// where they land and in which order.
QStringList tile_lines(const ImportPlan &plan)
{
    QStringList out;
    for (const PlannedTile &t : plan.tiles) {
        out << t.tile.tab + u" | "_s + t.tile.name + u" | "_s + t.tile.url;
    }
    return out;
}

// A folder nested `depth` levels deep, with one bookmark at the bottom.
QJsonObject chrome_deep(int depth)
{
    // Built from the inside out: the bookmark comes first and each pass wraps it in one more
    // folder. Depth 2 gives level[level[deep]], depth 0 the bare bookmark. The root folder that
    // chrome_bookmarks adds is not part of depth.
    QJsonObject node = chrome_url(u"deep"_s, u"https://deep.example/"_s);
    for (int i = 0; i < depth; ++i) {
        node = chrome_folder(u"level"_s, QJsonArray{node});
    }
    return node;
}

const QString ENV_UNSET = u"\x01unset"_s;

} // namespace

// QTest runs each private slot as a test; where a slot has a partner with the suffix _data, it
// runs once per row of that partner. File tests work in their own QTemporaryDir, so the tests
// share no state and can run alone or in any order.
class TestBookmarkImport : public QObject
{
    Q_OBJECT

private slots:

    // ---- Chrome's Bookmarks file

    void chromiumFileKeepsNestingOrderAndRoles()
    {
        // The three arrays become the roots bookmark_bar, other and synced. Work mixes bookmarks
        // with a folder in the middle, so a reader that gathered folders before or after the
        // bookmarks would give a different string.
        const QByteArray json = chrome_bookmarks(
            {chrome_url(u"A"_s, u"https://a.example/"_s),
             chrome_folder(u"Work"_s,
                           {chrome_url(u"B"_s, u"https://b.example/"_s),
                            chrome_folder(u"Deep"_s, {chrome_url(u"C"_s, u"https://c.example/"_s)}),
                            chrome_url(u"D"_s, u"https://d.example/"_s)})},
            {chrome_url(u"O"_s, u"https://o.example/"_s)}, {chrome_url(u"M"_s, u"https://m.example/"_s)});
        const std::vector<BookmarkNode> roots = parse_chromium_bookmarks(json);
        QCOMPARE(shapes(roots), (QStringList{u"Bookmarks bar[A,Work[B,Deep[C],D]]"_s, u"Other bookmarks[O]"_s,
                                             u"Mobile bookmarks[M]"_s}));
        // The JSON states no role; the reader has to work out one per root, and the "synced" root
        // has to come out as Mobile.
        QCOMPARE(roles(roots),
                 (QList<int>{int(FolderRole::Bar), int(FolderRole::Other), int(FolderRole::Mobile)}));
        // The path to C by index: root 0 is the bar, its child 1 is Work, child 1 of that is Deep,
        // and child 0 is the bookmark. The shape above would not notice a wrong address.
        QCOMPARE(roots[0].children[1].children[1].children[0].url, u"https://c.example/"_s);
    }

    void malformedChromiumFileIsRefusedWithReason_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        // This text stops inside an object, so the JSON parser itself rejects it. The rows "array"
        // and "roots a string" are valid JSON, so there the refusal has to come from checking the
        // structure.
        QTest::addRow("not JSON") << QByteArray("{\"roots\": {") << u"not valid JSON"_s;
        QTest::addRow("empty") << QByteArray() << u"not valid JSON"_s;
        QTest::addRow("array") << QByteArray("[1, 2]") << u"no \"roots\""_s;
        QTest::addRow("roots a string") << QByteArray("{\"roots\": \"x\"}") << u"no \"roots\""_s;
        // One folder more than the limit, not counting the bar around them. The expected text
        // spells out 32 while the input uses the constant, so a changed MAX_FOLDER_DEPTH means
        // checking this text and the one in the HTML rows.
        QTest::addRow("too deep") << chrome_bookmarks({chrome_deep(MAX_FOLDER_DEPTH + 1)})
                                  << u"nested deeper than 32"_s;
    }
    void malformedChromiumFileIsRefusedWithReason()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        try {
            // QFAIL ends the test function, so a reader that accepts the input fails the row
            // instead of slipping past the catch. Another exception type is not taken for a
            // refusal either, as just ImportError is caught.
            parse_chromium_bookmarks(json);
            QFAIL("no error");
        } catch (const ImportError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
    }

    // The accepted side of the limit. With the limit at 32 there are 31 nested folders, which
    // together with the bar make 32 from the root down to the bookmark. The count of 1 shows that
    // the innermost bookmark was reached and not cut off.
    void chromiumFolderAtTheDepthLimitIsRead()
    {
        const std::vector<BookmarkNode> roots =
            parse_chromium_bookmarks(chrome_bookmarks({chrome_deep(MAX_FOLDER_DEPTH - 1)}));
        QCOMPARE(count_importable(roots[0]), 1);
    }

    // ---- Exported HTML

    void netscapeExportsOfChromeAndFirefox_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<int>>("expected_roles");
        // Titles are decoded once: &amp;lt;b&amp;gt; ends up as the literal characters of a b tag,
        // not as markup, and both decimal and hexadecimal references work. One HREF uses single
        // quotes. "Other bookmarks" has no attribute that marks it, so its role has to be found
        // without one, while the bar has PERSONAL_TOOLBAR_FOLDER.
        QTest::addRow("chrome")
            << netscape_html(
                   u"<DT><H3 ADD_DATE=\"1\" PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>\n<DL><p>\n"
                   "<DT><A HREF=\"https://a.example/?x=1&amp;y=2\" ADD_DATE=\"1\">Fish &amp; Chips</A>\n"
                   "<DT><H3>Sub</H3>\n<DL><p>\n<DT><A "
                   "HREF=\"https://b.example/\">&lt;b&gt;bold&lt;/b&gt;</A>\n</DL><p>\n"
                   "<DT><A HREF='https://c.example/'>C&#233;&#x263A;</A>\n"
                   "</DL><p>\n<DT><H3>Other bookmarks</H3>\n<DL><p>\n<DT><A HREF=\"https://o.example/\">O</A>\n</DL><p>\n"_s)
            << QStringList{u"Bookmarks bar[Fish & Chips,Sub[<b>bold</b>],Cé☺]"_s, u"Other bookmarks[O]"_s}
            << QList<int>{int(FolderRole::Bar), int(FolderRole::Other)};
        // M sits directly in the outer list, outside any folder. Such bookmarks are gathered into
        // a root of their own that takes the H1 text as its title, comes first and gets the role
        // Menu. Tags and attributes are in lower case here, and the empty unfiled folder is kept
        // as a root with no children.
        QTest::addRow("firefox, loose bookmarks first")
            << QByteArray(
                   "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<meta charset=\"UTF-8\">\n<title>Bookmarks</title>\n"
                   "<h1>Bookmarks Menu</h1>\n<dl><p>\n<dt><a href=\"https://m.example/\">M</a>\n"
                   "<dt><h3 personal_toolbar_folder=\"true\">Bookmarks Toolbar</h3>\n<dl><p>\n"
                   "<dt><a href=\"https://t.example/\">T</a>\n</dl><p>\n"
                   "<dt><h3 unfiled_bookmarks_folder=\"true\">Other "
                   "Bookmarks</h3>\n<dl><p>\n</dl><p>\n</dl>\n")
            << QStringList{u"Bookmarks Menu[M]"_s, u"Bookmarks Toolbar[T]"_s, u"Other Bookmarks[]"_s}
            << QList<int>{int(FolderRole::Menu), int(FolderRole::Bar), int(FolderRole::Other)};
        // Input ends inside the link text, with neither the link nor the two lists closed. The
        // reader has to finish the pending bookmark and the open folders at the end of the data,
        // or F1 would be lost.
        QTest::addRow("unclosed lists")
            << QByteArray("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><H3>F</H3><DL>"
                          "<DT><A HREF=\"https://f.example/\">F1")
            << QStringList{u"F[F1]"_s} << QList<int>{int(FolderRole::Plain)};
    }
    void netscapeExportsOfChromeAndFirefox()
    {
        QFETCH(QByteArray, html);
        QFETCH(QStringList, expected);
        QFETCH(QList<int>, expected_roles);
        const std::vector<BookmarkNode> roots = parse_netscape_bookmarks(html);
        QCOMPARE(shapes(roots), expected);
        QCOMPARE(roles(roots), expected_roles);
    }

    // The shape comparison sees titles and no addresses, so entity decoding inside HREF is checked
    // here: "x=1&amp;y=2" in the file has to become "x=1&y=2", or the second parameter would reach
    // the site under a wrong name.
    void netscapeHrefKeepsItsQuery()
    {
        const auto roots = parse_netscape_bookmarks(netscape_html(
            u"<DT><H3>F</H3><DL><p><DT><A HREF=\"https://a.example/?x=1&amp;y=2\">A</A></DL><p>"_s));
        QCOMPARE(roots[0].children[0].url, u"https://a.example/?x=1&y=2"_s);
    }

    void malformedNetscapeFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("reason");
        QTest::addRow("plain text") << QByteArray("just some words") << u"not an exported bookmark file"_s;
        QTest::addRow("json") << chrome_bookmarks({}) << u"not an exported bookmark file"_s;
        QByteArray deep = "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL>";
        // The loop includes its upper bound: with a limit of 32, i runs from 0 to 32 and opens 33
        // folders. The outer DL belongs to the file and is no folder.
        for (int i = 0; i <= MAX_FOLDER_DEPTH; ++i) {
            deep += "<DT><H3>F</H3><DL>";
        }
        QTest::addRow("too deep") << deep << u"nested deeper than 32"_s;
    }
    void malformedNetscapeFileIsRefused()
    {
        QFETCH(QByteArray, html);
        QFETCH(QString, reason);
        try {
            parse_netscape_bookmarks(html);
            QFAIL("no error");
        } catch (const ImportError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
    }

    // A file cut anywhere (a crash while the browser wrote it) is read or
    // refused with a reason; it never brings more bookmarks than the whole.
    void everyCutOfAFileIsReadOrRefused_data()
    {
        // This column chooses the reader in the test body; the data column has to hold the
        // matching format. Both rows hold exactly two importable bookmarks, which the test checks
        // before it starts cutting.
        QTest::addColumn<bool>("html");
        QTest::addColumn<QByteArray>("data");
        QTest::addRow("html")
            << true
            << netscape_html(u"<DT><H3 PERSONAL_TOOLBAR_FOLDER=\"true\">Bar</H3>\n<DL><p>\n"
                             "<DT><A HREF=\"https://a.example/?x=1&amp;y=2\">A &amp; B</A>\n"
                             "<DT><H3>Sub</H3>\n<DL><p>\n<DT><A HREF='https://b.example/'>&#x263A;</A>\n"
                             "</DL><p>\n</DL><p>\n"_s);
        QTest::addRow("json")
            << false
            << chrome_bookmarks({chrome_url(u"A"_s, u"https://a.example/"_s),
                                 chrome_folder(u"Sub"_s, {chrome_url(u"B"_s, u"https://b.example/"_s)})});
    }
    void everyCutOfAFileIsReadOrRefused()
    {
        QFETCH(bool, html);
        QFETCH(QByteArray, data);
        // Both readers take the bytes and return the same vector of roots, so a single loop can
        // drive either format.
        const auto parse = [html](const QByteArray &bytes) {
            return html ? parse_netscape_bookmarks(bytes) : parse_chromium_bookmarks(bytes);
        };
        const auto count = [](const std::vector<BookmarkNode> &roots) {
            int n = 0;
            for (const BookmarkNode &root : roots) {
                n += count_importable(root);
            }
            return n;
        };
        const int whole = count(parse(data));
        // Fixes the upper bound to a known number. If a reader returned nothing for the whole
        // file, the comparison in the loop would be 0 <= 0 for empty results and prove little.
        QCOMPARE(whole, 2);
        int refused = 0;
        // One parse for each length from 0 up to one byte short of the file, so the cuts fall
        // inside tags, attributes, entities and JSON strings as well as between them.
        for (qsizetype cut = 0; cut < data.size(); ++cut) {
            try {
                // A cut may shorten an address or title and still leave an importable bookmark, so
                // fewer or equal is the rule, not an exact count.
                QVERIFY(count(parse(data.left(cut))) <= whole);
            } catch (const ImportError &e) {
                // Looks at the first character of the message: a refusal with an empty text would
                // leave the user without a reason.
                QVERIFY(*e.what());
                ++refused;
            }
        }
        // Shows that the refusal path was really taken. For the JSON row the cut at 0 is enough,
        // since empty input is not valid JSON.
        QVERIFY(refused > 0);
    }

    // ---- Firefox's places.sqlite

    void firefoxPlacesGiveTheRootsUnderTheirLabels()
    {
        QTemporaryDir dir;
        {
            // The fixture writes each database inside one transaction that is committed by its
            // destructor. The block has to end before the reader runs, or the reader would not see
            // these rows.
            FirefoxProfile ff(dir.path(), u"p.default"_s, u"default"_s);
            ff.bookmark(FirefoxProfile::MENU, u"M"_s, u"https://m.example/"_s);
            const qint64 work = ff.folder(FirefoxProfile::TOOLBAR, u"Work"_s);
            ff.bookmark(work, u"W1"_s, u"https://w1.example/"_s);
            // Stored as a row of type 3 with a NULL title between W1 and Deep. It must leave no
            // trace in the expected tree, not even an empty entry.
            ff.separator(work);
            const qint64 deep = ff.folder(work, u"Deep"_s);
            ff.bookmark(deep, u"D"_s, u"https://d.example/"_s);
            ff.bookmark(work, u"W2"_s, u"https://w2.example/"_s);
            ff.bookmark(FirefoxProfile::TOOLBAR, u"T"_s, u"https://t.example/"_s);
            // Firefox keeps tags as folders under a root of their own. This entry must not turn up
            // in the result, which therefore has four roots and not five.
            ff.bookmark(FirefoxProfile::TAGS, u"tagged"_s, u"https://tag.example/"_s);
            ff.bookmark(FirefoxProfile::UNFILED, u"U"_s, u"https://u.example/"_s);
            ff.bookmark(FirefoxProfile::MOBILE, u"Phone"_s, u"https://phone.example/"_s);
        }
        const auto roots = read_firefox_places(dir.filePath(u"p.default/places.sqlite"_s));
        // The database holds the short root titles "toolbar", "menu", "unfiled" and "mobile"; the
        // reader supplies the labels. It also puts the toolbar first, although menu has the lower
        // id and position. Positions come from one counter for the whole fixture, so the children
        // of Work have 2, 3, 4 and 6: the order counts, gaps do not matter.
        QCOMPARE(shapes(roots),
                 (QStringList{u"Bookmarks Toolbar[Work[W1,Deep[D],W2],T]"_s, u"Bookmarks Menu[M]"_s,
                              u"Other Bookmarks[U]"_s, u"Mobile Bookmarks[Phone]"_s}));
        QCOMPARE(roles(roots), (QList<int>{int(FolderRole::Bar), int(FolderRole::Menu),
                                           int(FolderRole::Other), int(FolderRole::Mobile)}));
    }

    // Firefox keeps places.sqlite in WAL mode under an exclusive lock while it
    // runs; what it committed last is still in the log.
    void lockedFirefoxDatabaseIsReadWithItsLogAndLeftUnwritten()
    {
        QTemporaryDir dir;
        const QString places = dir.filePath(u"p/places.sqlite"_s);
        {
            FirefoxProfile ff(dir.path(), u"p"_s, u"default"_s);
            ff.bookmark(FirefoxProfile::TOOLBAR, u"Old"_s, u"https://old.example/"_s);
        }
        // Opened with create false, so there is no surrounding transaction: each statement commits
        // by itself, and SQLite can switch to WAL, which it cannot do inside a transaction. The
        // object lives until the end of the test, since closing the last connection would normally
        // move the log into the database and delete it.
        SqlFile firefox(places, false);
        firefox.exec(u"PRAGMA journal_mode=WAL"_s);
        // Without this SQLite may copy the log back into the main file by itself once the log has
        // grown; the new rows have to stay in the log for this test.
        firefox.exec(u"PRAGMA wal_autocheckpoint=0"_s);
        // Takes effect with the next access to the database, so it has to come before the inserts;
        // from then on the connection keeps its lock instead of releasing it after each statement.
        firefox.exec(u"PRAGMA locking_mode=EXCLUSIVE"_s);
        firefox.exec(u"INSERT INTO moz_places(id, url, title) VALUES(900, 'https://new.example/', 'New')"_s);
        // Id 900 stays clear of the fixture's ids, which count up from 100. Parent 3 is the
        // toolbar, and position 99 sorts behind "Old", which has position 0, hence [Old,New]
        // below.
        firefox.exec(u"INSERT INTO moz_bookmarks VALUES(900, 1, 900, 3, 99, 'New', 'new_guid')"_s);
        // A precondition of the test: with an empty log, a reader that ignored it would pass too.
        QVERIFY(QFileInfo(places + u"-wal"_s).size() > 0);
        {
            // A second connection that does not wait for the lock. Its query has to fail, which
            // value() reports as an invalid QVariant; if it could read, the database would not be
            // locked and the test would show nothing. The block closes this connection before the
            // folder is hashed.
            SqlFile other(places, false, u"QSQLITE_BUSY_TIMEOUT=0"_s);
            QVERIFY2(!other.value(u"SELECT count(*) FROM moz_bookmarks"_s).isValid(),
                     "the lock does not hold");
        }
        const auto before = folder_digest(dir.filePath(u"p"_s));

        const auto roots = read_firefox_places(places);
        QCOMPARE(shapes(roots).value(0), u"Bookmarks Toolbar[Old,New]"_s);
        // The digest maps file names to hashes, so this catches changed content in the database or
        // its log as well as a file added or removed beside them.
        QCOMPARE(folder_digest(dir.filePath(u"p"_s)), before);
    }

    void unreadableDatabasesGiveAClearError_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        // The text is 54 bytes long and repeated 20 times, so 1080 bytes: far more than the 100
        // bytes of an SQLite header. The file is refused for its content, not for being too short.
        QTest::addRow("not sqlite")
            << QByteArray("this is not a database at all, but it is long enough. ").repeated(20)
            << u"cannot be read"_s;
        // SQLite takes a file of zero bytes for a valid database without tables. Opening it
        // succeeds, and the error has to come from looking for the table.
        QTest::addRow("empty sqlite") << QByteArray() << u"has no table moz_bookmarks"_s;
    }
    void unreadableDatabasesGiveAClearError()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString places = dir.filePath(u"places.sqlite"_s);
        put_file(places, content);
        // load_source does not throw for an unreadable file; it returns the reason in error and
        // leaves roots empty, so one broken source does not stop the others.
        const LoadedSource source = load_source({u"Firefox"_s, u"p"_s, SourceKind::Firefox, places, {}});
        QVERIFY2(source.error.contains(reason), qPrintable(source.error));
        QVERIFY(source.error.contains(QDir::toNativeSeparators(places)));
        QVERIFY(source.roots.empty());
        // Reading must not write to the user's file. The empty row matters most here, as SQLite
        // would turn an empty file into a real database on the first write.
        QCOMPARE(QFile(places).size(), qint64(content.size()));
    }

    void missingAndOversizedFilesAreRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        // The kind travels as int and is cast back to SourceKind in the test body. A missing
        // Firefox database has its own wording, "no such file", unlike the other two.
        QTest::addRow("chromium missing") << int(SourceKind::Chromium) << u"cannot be read"_s;
        QTest::addRow("html missing") << int(SourceKind::Html) << u"cannot be read"_s;
        QTest::addRow("firefox missing") << int(SourceKind::Firefox) << u"no such file"_s;
        QTest::addRow("chromium oversized") << int(SourceKind::Chromium) << u"larger than 64 MB"_s;
        QTest::addRow("html oversized") << int(SourceKind::Html) << u"larger than 64 MB"_s;
        QTest::addRow("firefox oversized") << int(SourceKind::Firefox) << u"larger than 64 MB"_s;
    }
    void missingAndOversizedFilesAreRefused()
    {
        QFETCH(int, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"file"_s);
        // The expected text also decides the setup: rows starting with "larger" get a file, the
        // others get none. A new row for an oversized file has to keep that beginning.
        if (reason.startsWith(u"larger"_s)) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte over the limit. The file holds nothing but zeros and is not valid in any of
            // the three formats, so the size has to be checked before the content for this reason
            // to appear.
            QVERIFY(f.resize(MAX_IMPORT_FILE_BYTES + 1)); // sparse: costs no disk
        }
        const LoadedSource source = load_source({u"B"_s, u"p"_s, SourceKind(kind), path, {}});
        QVERIFY2(source.error.contains(reason), qPrintable(source.error));
        QVERIFY(source.roots.empty());
    }

    // ---- The plan

    void defaultChecksLeaveOtherMobileAndEmptyFoldersOut()
    {
        // The bar holds one folder for each case: Empty has no children, Scripts holds just an
        // address that cannot be imported, Sub holds a usable one. Other and Mobile hold usable
        // bookmarks as well, so it is their role that leaves them unticked.
        LoadedSource s = loaded(
            {folder_node(u"Bar"_s,
                         {url_node(u"a"_s, u"https://a.example/"_s), folder_node(u"Empty"_s, {}),
                          folder_node(u"Scripts"_s, {url_node(u"js"_s, u"javascript:alert(1)"_s)}),
                          folder_node(u"Sub"_s, {url_node(u"b"_s, u"https://b.example/"_s)})},
                         FolderRole::Bar),
             folder_node(u"Other"_s,
                         {folder_node(u"In other"_s, {url_node(u"o"_s, u"https://o.example/"_s)})},
                         FolderRole::Other),
             folder_node(u"Mobile"_s, {url_node(u"m"_s, u"https://m.example/"_s)}, FolderRole::Mobile)});
        const BookmarkNode &bar = s.roots[0];
        QVERIFY(bar.checked);
        QVERIFY(!bar.children[1].checked);
        QVERIFY(!bar.children[2].checked);
        QVERIFY(bar.children[3].checked);
        QVERIFY(!s.roots[1].checked);
        // The default of the root carries down: this folder is a plain one with an importable
        // bookmark, yet it is unticked because it lies under Other.
        QVERIFY(!s.roots[1].children[0].checked);
        QVERIFY(!s.roots[2].checked);
        // Counts a, b, o and m. The number does not depend on the ticks, and the javascript
        // address is left out.
        QCOMPARE(count_importable(s), 4);
    }

    void planFlattensFoldersIntoUniqueTabs()
    {
        LauncherConfig cfg;
        // "Bookmarks bar" exists and is hidden, but a hidden tab still owns its name. The first
        // imported folder therefore becomes "Bookmarks bar (2)", and the folder of the same name
        // in the second source "(3)".
        cfg.tabs = {u"Main"_s, u"Bookmarks bar"_s};
        cfg.hidden_tabs = {u"Bookmarks bar"_s};
        cfg.tiles.push_back(make_tile({.name = u"Have"_s, .url = u"https://have.example/"_s}));
        std::vector<LoadedSource> sources;
        sources.push_back(loaded(
            {folder_node(u"Bookmarks bar"_s,
                         {url_node(u"One"_s, u"https://one.example/"_s),
                          folder_node(u"Sub"_s,
                                      {url_node(u"Two"_s, u"https://two.example/"_s),
                                       folder_node(u"Off"_s, {url_node(u"Off"_s, u"https://off.example/"_s)}),
                                       url_node(u"Three"_s, u"https://three.example/"_s)}),
                          url_node(u"Have again"_s, u"https://have.example/"_s),
                          url_node(u"Four"_s, u"HTTPS://four.example/"_s),
                          url_node(u"Twice"_s, u"https://one.example/"_s)},
                         FolderRole::Bar),
             folder_node(u"Other bookmarks"_s, {url_node(u"O"_s, u"https://o.example/"_s)},
                         FolderRole::Other)}));
        // Set after loaded(), which has ticked this folder by default. An unticked folder inside a
        // ticked one is left out, while its siblings Two and Three stay.
        sources[0].roots[0].children[1].children[1].checked = false; // "Off" unticked
        sources.push_back(
            loaded({folder_node(u"Bookmarks bar"_s, {url_node(u"Five"_s, u"https://five.example/"_s),
                                                     url_node(u"Dup"_s, u"https://two.example/"_s)})}));
        // A source that failed to load, with an error and no roots. It adds no tiles or tabs and
        // is not counted, so counts.sources below is 2 out of 3.
        LoadedSource broken;
        broken.error = u"unreadable"_s;
        sources.push_back(broken);

        const ImportPlan plan = plan_import(cfg, sources);
        QCOMPARE(plan.new_tabs, (QStringList{u"Bookmarks bar (2)"_s, u"Bookmarks bar (3)"_s}));
        // Sub gets no tab of its own: its bookmarks go into the tab of the bar, at the place where
        // the folder stood, between One and Four. The upper-case scheme of Four is accepted and
        // kept as it was written.
        QCOMPARE(tile_lines(plan), (QStringList{u"Bookmarks bar (2) | One | https://one.example/"_s,
                                                u"Bookmarks bar (2) | Two | https://two.example/"_s,
                                                u"Bookmarks bar (2) | Three | https://three.example/"_s,
                                                u"Bookmarks bar (2) | Four | HTTPS://four.example/"_s,
                                                u"Bookmarks bar (3) | Five | https://five.example/"_s}));
        // An index into the sources vector passed to plan_import. attach_browser_icons gets the
        // same kind of index, so the vector must not be reordered between the two calls.
        QCOMPARE(plan.tiles[4].source, std::size_t(1));
        // The three are "Have again", already a tile in the configuration, "Twice", already
        // planned from the same folder, and "Dup", planned from the first source. Off and O are
        // unticked and do not count as duplicates.
        QCOMPARE(plan.counts.duplicates, 3);
        QCOMPARE(plan.counts.tiles, 5);
        QCOMPARE(plan.counts.tabs, 2);
        QCOMPARE(plan.counts.sources, 2);
        for (const PlannedTile &t : plan.tiles) {
            QCOMPARE(t.tile.bg, u"#F5F6FA"_s);
            // Planning sets no icons; they are added by attach_browser_icons in a later step.
            QVERIFY(!t.tile.icon);
        }
    }

    void onlyWebAddressesBecomeTiles_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("importable");
        QTest::addRow("https") << u"https://a.example/p?q=1#f"_s << true;
        QTest::addRow("http with port") << u"http://a.example:8080/"_s << true;
        QTest::addRow("upper-case scheme") << u"HTTP://a.example/"_s << true;
        QTest::addRow("javascript") << u"javascript:alert(document.cookie)"_s << false;
        QTest::addRow("data") << u"data:text/html,<script>alert(1)</script>"_s << false;
        QTest::addRow("place") << u"place:sort=8&maxResults=10"_s << false;
        QTest::addRow("file") << u"file:///etc/passwd"_s << false;
        QTest::addRow("chrome") << u"chrome://settings"_s << false;
        QTest::addRow("no host") << u"https:///path"_s << false;
        QTest::addRow("port only") << u"https://:80/"_s << false;
        QTest::addRow("no scheme") << u"a.example/p"_s << false;
        QTest::addRow("option-like") << u"--help"_s << false;
        QTest::addRow("empty") << QString() << false;
    }
    void onlyWebAddressesBecomeTiles()
    {
        QFETCH(QString, url);
        QFETCH(bool, importable);
        QCOMPARE(is_importable_url(url), importable);
        const ImportPlan plan =
            plan_import(LauncherConfig{}, {loaded({folder_node(u"F"_s, {url_node(u"x"_s, url)})})});
        QCOMPARE(int(plan.tiles.size()), importable ? 1 : 0);
        // A folder of nothing but unsupported addresses is unchecked by default,
        // so count what a ticked folder skips.
        std::vector<LoadedSource> ticked{loaded({folder_node(u"F"_s, {url_node(u"x"_s, url)})})};
        // Has to follow loaded(), which leaves the folder unticked when its one address is
        // unsupported.
        ticked[0].roots[0].checked = true;
        // Despite its name the counter covers every refused address in this table, including those
        // that fail for lack of a host and the empty one.
        QCOMPARE(plan_import(LauncherConfig{}, ticked).counts.skipped_schemes, importable ? 0 : 1);
    }

    void oddNamesBecomePlainSingleLines_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("tile_name");
        QTest::addColumn<QString>("tab_name");
        QTest::addRow("ampersand") << u"Fish & Chips"_s << u"Fish & Chips"_s << u"Fish & Chips"_s;
        QTest::addRow("markup") << u"<b>bold</b>"_s << u"<b>bold</b>"_s << u"<b>bold</b>"_s;
        // A run of white space becomes one space and the ends are trimmed, so a title with line
        // breaks still fits on one line.
        QTest::addRow("line breaks and tabs") << u"  two\n\tlines \r\n"_s << u"two lines"_s << u"two lines"_s;
        QTest::addRow("control characters") << u"a\x01\x7f\u200Eb"_s << u"a b"_s << u"a b"_s;
        // Without a usable title the tile is named after the host and port of its address, and the
        // tab gets a fixed name. The user name and password in the address must not appear in the
        // tile name.
        QTest::addRow("empty") << QString() << u"host.example:81"_s << u"Bookmarks"_s;
        QTest::addRow("white space only") << u" \t "_s << u"host.example:81"_s << u"Bookmarks"_s;
        const QString longer = QString(200, u'x');
        // The ellipsis counts towards the limit: one character less than the maximum is kept, and
        // the result is exactly MAX_IMPORTED_NAME_CHARS long.
        const QString cut = QString(MAX_IMPORTED_NAME_CHARS - 1, u'x') + u'…';
        QTest::addRow("very long") << longer << cut << cut;
        // Each emoji takes two UTF-16 units, so this is two units over the limit. Cutting at the
        // maximum minus one would keep half of the first emoji; the cut therefore moves back one
        // unit, and the result is one shorter than the limit allows.
        const QString emoji = QString(MAX_IMPORTED_NAME_CHARS - 2, u'y') + u"😀😀"_s;
        QTest::addRow("long, cut before a pair") << emoji << QString(MAX_IMPORTED_NAME_CHARS - 2, u'y') + u'…'
                                                 << QString(MAX_IMPORTED_NAME_CHARS - 2, u'y') + u'…';
    }
    void oddNamesBecomePlainSingleLines()
    {
        QFETCH(QString, title);
        QFETCH(QString, tile_name);
        QFETCH(QString, tab_name);
        const ImportPlan plan = plan_import(
            LauncherConfig{},
            {loaded({folder_node(title, {url_node(title, u"https://user:pw@host.example:81/p"_s)})})});
        QCOMPARE(plan.tiles.size(), std::size_t(1));
        QCOMPARE(plan.tiles[0].tile.name, tile_name);
        QCOMPARE(plan.new_tabs, QStringList{tab_name});
        QCOMPARE(plan.tiles[0].tile.tab, tab_name);
    }

    // ---- Where the browsers keep their files

    void sourcesAreFoundWhereEachPlatformKeepsThem_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("files"); // below the fake home
        QTest::addColumn<QStringList>("labels");
        // XDG_CONFIG_HOME is set, so the copy under home/.config must not be found, or Chrome
        // would be listed twice. "System Profile" has no Bookmarks file and gives no source. The
        // Firefox entry comes from the profile that the test body creates.
        QTest::addRow("linux") << u"linux"_s
                               << QStringList{u"xdg/google-chrome/Default/Bookmarks"_s,
                                              u"xdg/google-chrome/Profile 1/Bookmarks"_s,
                                              u"xdg/google-chrome/System Profile/Preferences"_s,
                                              u"xdg/chromium/Default/Bookmarks"_s,
                                              u"xdg/microsoft-edge/Default/Bookmarks"_s,
                                              u"xdg/BraveSoftware/Brave-Browser/Default/Bookmarks"_s,
                                              u"home/.config/google-chrome/Default/Bookmarks"_s}
                               << QStringList{u"Chrome — Default"_s,   u"Chrome — Work"_s,
                                              u"Chromium — Default"_s, u"Edge — Default"_s,
                                              u"Brave — Default"_s,    u"Firefox — default"_s};
        // The last file lies where the Linux row looks. It must be ignored here, which shows that
        // the platform argument decides and not the files that happen to exist.
        QTest::addRow("windows") << u"win32"_s
                                 << QStringList{u"local/Google/Chrome/User Data/Default/Bookmarks"_s,
                                                u"local/Google/Chrome/User Data/Profile 1/Bookmarks"_s,
                                                u"local/Microsoft/Edge/User Data/Default/Bookmarks"_s,
                                                u"xdg/google-chrome/Default/Bookmarks"_s}
                                 << QStringList{u"Chrome — Default"_s, u"Chrome — Work"_s,
                                                u"Edge — Default"_s, u"Firefox — default"_s};
        QTest::addRow("macos")
            << u"darwin"_s
            << QStringList{u"home/Library/Application Support/Google/Chrome/Default/Bookmarks"_s,
                           u"home/Library/Application Support/BraveSoftware/Brave-Browser/Default/Bookmarks"_s}
            << QStringList{u"Chrome — Default"_s, u"Brave — Default"_s, u"Firefox — default"_s};
    }
    void sourcesAreFoundWhereEachPlatformKeepsThem()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, files);
        QFETCH(QStringList, labels);
        QTemporaryDir dir;
        const QString home = dir.filePath(u"home"_s);
        for (const QString &file : files) {
            // Bookmark files without a single bookmark are enough, since discovery lists a source
            // whatever its content.
            put_file(dir.filePath(file), chrome_bookmarks({}));
        }
        // "Profile 1" has a name of its own in Local State.
        for (const char *user_data : {"xdg/google-chrome", "local/Google/Chrome/User Data"}) {
            // Written for each row, but read just where the platform looks there. Default has no
            // entry in info_cache, so its label falls back to the folder name, while "Profile 1"
            // is shown as "Work".
            put_file(dir.filePath(QString::fromLatin1(user_data) + u"/Local State"_s),
                     R"({"profile": {"info_cache": {"Profile 1": {"name": "Work"}}}})");
        }
        const QString firefox_root = platform == u"win32"_s ? dir.filePath(u"roaming/Mozilla/Firefox"_s)
                                     : platform == u"darwin"_s
                                         ? dir.filePath(u"home/Library/Application Support/Firefox"_s)
                                         : dir.filePath(u"home/.mozilla/firefox"_s);
        {
            // The constructor writes profiles.ini and both databases below the root; the object is
            // dropped at once so that the databases are closed before discovery runs.
            FirefoxProfile ff(firefox_root, u"Profiles/abc.default"_s, u"default"_s);
        }
        const QHash<QString, QString> env{{u"HOME"_s, home},
                                          {u"XDG_CONFIG_HOME"_s, dir.filePath(u"xdg"_s)},
                                          {u"APPDATA"_s, dir.filePath(u"roaming"_s)},
                                          {u"LOCALAPPDATA"_s, dir.filePath(u"local"_s)}};
        // Environment and platform are passed in, so every row runs on any system and the real
        // browsers of the machine stay out of it. A missing name gives nullopt, which is not the
        // same as a variable set to an empty string.
        const std::vector<BookmarkSource> sources = discover_sources(
            [&env](const QString &name) -> std::optional<QString> {
                if (env.contains(name)) {
                    return env.value(name);
                }
                return std::nullopt;
            },
            Platform(platform));
        QStringList found;
        for (const BookmarkSource &s : sources) {
            found << source_label(s);
            QVERIFY(QFileInfo(s.bookmarks_path).isFile());
        }
        QCOMPARE(found, labels);
        // The comparison above ends the test on a mismatch, and each expected list ends with
        // Firefox, so the vector is not empty here and its last entry is the Firefox source.
        const BookmarkSource &firefox = sources.back();
        QCOMPARE(firefox.kind, SourceKind::Firefox);
        QCOMPARE(QFileInfo(firefox.favicons_path).fileName(), u"favicons.sqlite"_s);
    }

    void firefoxProfilesIniWithAbsoluteAndMissingProfiles()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(u"home/.mozilla/firefox"_s);
        {
            // Creates the profile folder that the second profiles.ini points to. The constructor
            // also writes a profiles.ini under "elsewhere", which discovery does not look at
            // because it is not below HOME.
            FirefoxProfile a(dir.filePath(u"elsewhere"_s), u"abs"_s, u"x"_s);
        }
        // Three sections for three cases: an install section that is no profile, a relative
        // profile whose folder does not exist, and an absolute path with IsRelative=0. One source
        // remains, labelled by its Name and not by its folder "abs".
        put_file(
            root + u"/profiles.ini"_s,
            QStringLiteral("[Install4F96D1932A9F858E]\nDefault=gone\n\n[Profile1]\nName=Gone\nIsRelative=1\n"
                           "Path=gone\n\n[Profile0]\nName=Elsewhere\nIsRelative=0\nPath=%1\n")
                .arg(dir.filePath(u"elsewhere/abs"_s))
                .toUtf8());
        const auto sources = discover_sources(
            [&](const QString &name) -> std::optional<QString> {
                if (name == u"HOME"_s) {
                    return dir.filePath(u"home"_s);
                }
                return std::nullopt;
            },
            Platform(u"linux"_s));
        QCOMPARE(sources.size(), std::size_t(1));
        QCOMPARE(source_label(sources[0]), u"Firefox — Elsewhere"_s);
    }

    // ---- The browsers' icons

    void iconCandidatesRankedForATile_data()
    {
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QList<int>>("ranked");
        // Widths that are big enough come first in ascending order, so 96, 192, 256; smaller ones
        // follow in descending order. Anything below 32 is dropped, which is why 16 is missing
        // here and the row with 16, 24 and 31 ends up empty.
        QTest::addRow("smallest at tile size first")
            << QList<int>{16, 32, 256, 96, 192} << QList<int>{96, 192, 256, 32};
        QTest::addRow("else the largest") << QList<int>{32, 16, 64, 48} << QList<int>{64, 48, 32};
        QTest::addRow("all too small") << QList<int>{16, 24, 31} << QList<int>{};
        // 72 stays ahead of 128, so a width of 72 already counts as big enough; as a smaller one
        // it would have come second.
        QTest::addRow("exact size") << QList<int>{72, 128} << QList<int>{72, 128};
    }
    void iconCandidatesRankedForATile()
    {
        QFETCH(QList<int>, widths);
        QFETCH(QList<int>, ranked);
        std::vector<IconCandidate> candidates;
        for (int w : widths) {
            candidates.push_back({w, w});
        }
        QList<int> got;
        for (const IconCandidate &c : rank_icon_candidates(candidates)) {
            got << c.width;
        }
        QCOMPARE(got, ranked);
    }

    void iconDataBecomesPngOrNothing_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("width"); // 0: refused
        QTest::addColumn<bool>("same_bytes");
        // A usable PNG is passed on byte for byte, without being encoded again.
        QTest::addRow("png 64") << png_icon(64, Qt::red) << 64 << true;
        QTest::addRow("png 16") << png_icon(16, Qt::red) << 0 << false;
        // The width alone would pass, as 32 is the smallest size that is kept; the height of 8 has
        // to be looked at too.
        QTest::addRow("png 32 wide, 8 high") << [] {
            QImage i(32, 8, QImage::Format_ARGB32);
            i.fill(Qt::blue);
            QByteArray b;
            QBuffer buf(&b);
            buf.open(QIODevice::WriteOnly);
            i.save(&buf, "PNG");
            return b;
        }() << 0 << false;
        // A format other than PNG is decoded and written again as PNG, so the size stays 48 while
        // the bytes differ.
        QTest::addRow("bmp 48") << [] {
            QImage i(48, 48, QImage::Format_RGB32);
            i.fill(Qt::green);
            QByteArray b;
            QBuffer buf(&b);
            buf.open(QIODevice::WriteOnly);
            i.save(&buf, "BMP");
            return b;
        }() << 48 << false;
        QTest::addRow("garbage") << QByteArray("<svg but not really") << 0 << false;
        // Eight bytes that look like a PNG at the start but hold no image. Checking the signature
        // is not enough; the data has to decode.
        QTest::addRow("png signature, nothing else") << QByteArray("\x89PNG\r\n\x1a\n", 8) << 0 << false;
        QTest::addRow("empty") << QByteArray() << 0 << false;
    }
    void iconDataBecomesPngOrNothing()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, width);
        QFETCH(bool, same_bytes);
        const std::optional<PngIcon> icon = icon_as_png(data);
        QCOMPARE(icon ? icon->width : 0, width);
        if (icon) {
            QCOMPARE(icon->png == data, same_bytes);
            // The format is given, so the decoding succeeds just for a real PNG and not for a BMP
            // that was passed through.
            QImage decoded = QImage::fromData(icon->png, "PNG");
            QCOMPARE(decoded.width(), width);
        }
    }

    void iconsComeFromChromeAndFirefoxCachesOncePerHost()
    {
        QTemporaryDir dir;
        const QString icons = dir.filePath(u"icons"_s);
        QDir().mkpath(icons);
        const QString chrome = dir.filePath(u"chrome"_s);
        put_file(chrome + u"/Bookmarks"_s, chrome_bookmarks({}));
        // The first three rows are one page with three widths. 128 is the one big enough for a
        // tile, so it is chosen over 16 and 32, whatever their order in the database.
        write_chrome_favicons(chrome + u"/Favicons"_s,
                              {{u"https://a.example/"_s, 16, png_icon(16, Qt::red)},
                               {u"https://a.example/"_s, 128, png_icon(128, Qt::red)},
                               {u"https://a.example/"_s, 32, png_icon(32, Qt::red)},
                               {u"https://small.example/"_s, 16, png_icon(16, Qt::red)},
                               {u"https://other.example/page"_s, 64, png_icon(64, Qt::blue)}});
        {
            FirefoxProfile ff(dir.filePath(u"ff"_s), u"p"_s, u"default"_s);
            ff.page_icon(u"https://f.example/"_s, 48, png_icon(48, Qt::green));
            // Stored with root set and no page mapping, so it can be found through the host alone.
            // The tile that needs it points to a deeper page of that host.
            ff.root_icon(u"https://root.example"_s, 32, png_icon(32, Qt::yellow));
        }
        const auto before = folder_digest(dir.path() + u"/chrome"_s);

        std::vector<LoadedSource> sources(2);
        sources[0].source = {u"Chrome"_s, u"Default"_s, SourceKind::Chromium, chrome + u"/Bookmarks"_s,
                             chrome + u"/Favicons"_s};
        // No bookmarks path is given: the icon step works from favicons_path.
        sources[1].source = {u"Firefox"_s, u"default"_s, SourceKind::Firefox, QString(),
                             dir.filePath(u"ff/p/favicons.sqlite"_s)};
        ImportPlan plan;
        for (const QString &url :
             {u"https://a.example/"_s, u"https://a.example/second"_s, u"https://small.example/"_s,
              u"https://other.example/elsewhere"_s, u"https://none.example/"_s}) {
            // The second value is the index into sources and says which browser's cache belongs to
            // the tile.
            plan.tiles.push_back({{.name = u"t"_s, .url = url}, 0});
        }
        for (const QString &url : {u"https://f.example/"_s, u"https://root.example/deep/page"_s,
                                   u"https://a.example/from-firefox"_s}) {
            plan.tiles.push_back({{.name = u"t"_s, .url = url}, 1});
        }

        // Six of the eight tiles get an icon. small.example has nothing but a 16 pixel icon, and
        // none.example is in neither cache.
        QCOMPARE(attach_browser_icons(plan, sources, icons), 6);
        QCOMPARE(plan.counts.icons, 6);
        const QString a = icons + u'/' + favicon_file_name(u"a.example"_s, 128);
        QStringList got;
        for (const PlannedTile &t : plan.tiles) {
            // Shortens the path to the file name and shows a tile without an icon as "-", so the
            // position in the list still matches the tile.
            got << t.tile.icon.value_or(u"-"_s).replace(icons + u'/', QString());
        }
        // The second tile shares the host of the first and gets the same file. The page stored for
        // other.example is a different one, so the match goes by host. The last tile belongs to
        // Firefox, whose cache lacks a.example, and takes the icon found through Chrome.
        QCOMPARE(got, (QStringList{u"a.example_128.png"_s, u"a.example_128.png"_s, u"-"_s,
                                   u"other.example_64.png"_s, u"-"_s, u"f.example_48.png"_s,
                                   u"root.example_32.png"_s, u"a.example_128.png"_s}));
        QCOMPARE(QImage(a).width(), 128);
        QCOMPARE(QImage(icons + u"/other.example_64.png"_s).pixelColor(1, 1), QColor(Qt::blue));
        // Six tiles but four files, one for each host that has an icon: a, other, f and root.
        QCOMPARE(QDir(icons).entryList(QDir::Files).size(), 4);
        QCOMPARE(folder_digest(dir.path() + u"/chrome"_s), before);
    }

    void unreadableIconCacheLeavesLetterIcons()
    {
        QTemporaryDir dir;
        put_file(dir.filePath(u"Favicons"_s), "garbage, not a database, garbage, not a database");
        std::vector<LoadedSource> sources(1);
        sources[0].source = {u"Chrome"_s, u"Default"_s, SourceKind::Chromium, QString(),
                             dir.filePath(u"Favicons"_s)};
        ImportPlan plan;
        plan.tiles.push_back({{.name = u"t"_s, .url = u"https://a.example/"_s}, 0});
        // An unreadable cache is not an error for the import: no exception, a count of 0 and a
        // tile that stays without an icon.
        QCOMPARE(attach_browser_icons(plan, sources, dir.path()), 0);
        QVERIFY(!plan.tiles[0].tile.icon);
    }

    // An icon written earlier for the same host and size is replaced, as the
    // favicon fetcher replaces its own.
    void iconOfTheSameHostAndSizeReplacesTheOlderFile()
    {
        QTemporaryDir dir;
        const QString icons = dir.filePath(u"icons"_s);
        // Uses the name that the new icon will get, host and width, so the two collide. put_file
        // also creates the icons folder.
        put_file(icons + u"/a.example_64.png"_s, "older");
        write_chrome_favicons(dir.filePath(u"Favicons"_s),
                              {{u"https://a.example/"_s, 64, png_icon(64, Qt::red)}});
        std::vector<LoadedSource> sources(1);
        sources[0].source = {u"Chrome"_s, u"Default"_s, SourceKind::Chromium, QString(),
                             dir.filePath(u"Favicons"_s)};
        ImportPlan plan;
        plan.tiles.push_back({{.name = u"t"_s, .url = u"https://a.example/"_s}, 0});
        QCOMPARE(attach_browser_icons(plan, sources, icons), 1);
        // The old content is no image at all, so a red pixel can come from the new icon alone.
        QCOMPARE(QImage(icons + u"/a.example_64.png"_s).pixelColor(0, 0), QColor(Qt::red));
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the code generated by moc has to be
// included after it, at the end of the file.
QTEST_MAIN(TestBookmarkImport)
#include "test_bookmark_import.moc"
