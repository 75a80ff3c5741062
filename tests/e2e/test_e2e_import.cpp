// End-to-end: bookmarks of a Chrome and a Firefox profile under the program's
// own home, imported through the "Tabs" menu and the dialog, driven with keys.
#include "../import/import_fixtures.h"
#include "e2e_program.h"

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <sys/stat.h>

using namespace kalvoro::e2e;
using namespace kalvoro::fixture;
using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

// A null list counts as empty when iterated, so comparing `texts(app.config()["tabs"])` while the
// key is still absent gives an ordinary mismatch that QTRY_COMPARE can retry.
QStringList texts(const nlohmann::json &list)
{
    QStringList out;
    for (const auto &item : list) {
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

// Joins tab and name, as in "Main|Have", so that one comparison covers the order, the names and
// the tab of each tile. Every tile must hold both strings: the configurations written below leave
// "tab" out, so this only suits a file the program has saved itself.
QStringList tile_lines(const nlohmann::json &cfg)
{
    QStringList out;
    for (const auto &tile : cfg["tiles"]) {
        out << QString::fromStdString(tile["tab"].get<std::string>() + "|" + tile["name"].get<std::string>());
    }
    return out;
}

// Whether the picture holds a pixel of exactly `color` inside `area`.
bool shows_color(const QImage &picture, const QRect &area, QColor color)
{
    // The area is clipped to the picture, edges included. A picture that failed to load has height
    // 0, so the loop never runs and the answer is false.
    for (int y = qMax(0, area.top()); y <= qMin(picture.height() - 1, area.bottom()); ++y) {
        for (int x = qMax(0, area.left()); x <= qMin(picture.width() - 1, area.right()); ++x) {
            if (picture.pixelColor(x, y).rgb() == color.rgb()) {
                return true;
            }
        }
    }
    return false;
}

// Used both to fill the icons and to search the screen, so neither may be a colour a tile shows
// anyway.
const QColor FISH_GREEN(0, 200, 0);
const QColor MAIL_RED(200, 0, 0);

} // namespace

// Each test builds its own Program, and with it a fresh home. Browser files go in before start(),
// and a failed check returns from the slot, which lets the destructor keep a screenshot and end
// the process.
class TestEndToEndImport : public QObject
{
    Q_OBJECT

private slots:
    void bookmarksOfBothBrowsersBecomeTabsWithIcons()
    {
        Program app;
        app.write_config(json{{"title", "E2E"},
                              {"columns", 5},
                              {"tiles", {{{"name", "Have"}, {"url", "https://have.example/"}}}},
                              {"tabs", {"Main"}},
                              {"auto_fit", false}});
        // Chrome's folder lies under the XDG_CONFIG_HOME that start() sets, Firefox's under HOME.
        const QString chrome = app.path(u"config/google-chrome/Default"_s);
        put_file(
            chrome + u"/Bookmarks"_s,
            chrome_bookmarks({chrome_url(u"Fish & Chips"_s, u"https://fish.example/"_s),
                              chrome_folder(u"Work"_s, {chrome_url(u"Mail"_s, u"https://mail.example/"_s),
                                                        chrome_url(u"Have"_s, u"https://have.example/"_s)})},
                             {chrome_url(u"Other"_s, u"https://other.example/"_s)}));
        // Mail has two sizes in different colours: finding red later proves that the 128 pixel
        // icon was taken, not the black one of 16. Other gets no icon at all.
        write_chrome_favicons(chrome + u"/Favicons"_s,
                              {{u"https://fish.example/"_s, 64, png_icon(64, FISH_GREEN)},
                               {u"https://mail.example/"_s, 16, png_icon(16, Qt::black)},
                               {u"https://mail.example/"_s, 128, png_icon(128, MAIL_RED)}});
        {
            FirefoxProfile firefox(app.path(u".mozilla/firefox"_s), u"Profiles/e2e.default"_s, u"default"_s);
            firefox.bookmark(FirefoxProfile::TOOLBAR, u"Fox"_s, u"https://fox.example/"_s);
            firefox.bookmark(FirefoxProfile::TOOLBAR, u"Script"_s, u"javascript:void(0)"_s);
        }
        // Taken before the program starts and compared after the import, to show that reading
        // leaves Chrome's folder as it was.
        const auto browser_files = folder_digest(app.path(u"config/google-chrome"_s));

        QVERIFY(app.start(u"E2E"_s));
        app.menu(Menu::Tabs, -1); // Import Bookmarks…, the last entry
        const QString dialog = app.wait_for_window(u"^Import Bookmarks$"_s);
        QVERIFY2(!dialog.isEmpty(), "the import dialog did not open");
        app.focus(dialog);
        // Chrome — Default, Bookmarks bar, Work, Other bookmarks: tick Other, then Import.
        app.keys({u"Down"_s, u"Down"_s, u"Down"_s, u"space"_s, u"Return"_s});

        // The program saves from its own process, so the file is read anew on each try. Once the
        // tabs match, the checks below compare just once.
        QTRY_COMPARE(
            texts(app.config()["tabs"]),
            (QStringList{u"Main"_s, u"Bookmarks bar"_s, u"Other bookmarks"_s, u"Bookmarks Toolbar"_s}));
        // Mail sits in the folder Work but lands in the tab of the bar. The bookmark Have is
        // missing because a tile with its address exists, and Script because of its scheme.
        QCOMPARE(tile_lines(app.config()),
                 (QStringList{u"Main|Have"_s, u"Bookmarks bar|Fish & Chips"_s, u"Bookmarks bar|Mail"_s,
                              u"Other bookmarks|Other"_s, u"Bookmarks Toolbar|Fox"_s}));
        // A copy, since the configuration it comes from is gone after this statement. Index 0 is
        // the old tile Have, so Fish & Chips is 1, Mail 2 and Other 3.
        const auto tiles = app.config()["tiles"];
        QCOMPARE(QString::fromStdString(tiles[1]["icon"].get<std::string>()),
                 app.path(u"config/Kalvoro/icons/fish.example_64.png"_s));
        QCOMPARE(QString::fromStdString(tiles[2]["icon"].get<std::string>()),
                 app.path(u"config/Kalvoro/icons/mail.example_128.png"_s));
        QVERIFY(tiles[3]["icon"].is_null());
        QCOMPARE(folder_digest(app.path(u"config/google-chrome"_s)), browser_files);

        // The new tab is current, and its tiles show the browsers' icons.
        const QString shot = app.path(u"window.png"_s);
        // The lambda is called inside the macro, so every try takes a new picture, and a late
        // repaint only costs another round.
        QTRY_VERIFY([&] {
            run_tool(u"import"_s, {u"-window"_s, app.window(), shot});
            const QImage picture(shot);
            const QPoint fish = app.tile_centre(0, 5);
            const QPoint mail = app.tile_centre(1, 5);
            // Fish is centred on (94, 161), so x 24 to 163 is searched; Mail on (256, 161), so x
            // 186 to 325. The areas do not overlap, and neither icon can pass for the other.
            return shows_color(picture, QRect(fish - QPoint(70, 65), QSize(140, 130)), FISH_GREEN) &&
                   shows_color(picture, QRect(mail - QPoint(70, 65), QSize(140, 130)), MAIL_RED);
        }());

        // The log tells the counts, never the addresses.
        const QByteArray lines = read_file(app.log_dir() + u"/debug.log"_s);
        // One exact piece of text, so the order of the fields counts too. The four tiles are Fish
        // & Chips, Mail, Other and Fox.
        QVERIFY(lines.contains("\"event\": \"bookmarks_import\", \"sources\": 2, \"tabs\": 3, \"tiles\": 4, "
                               "\"icons\": 2, \"duplicates\": 1, \"skipped_schemes\": 1"));
        QVERIFY(!lines.contains("fish.example"));
    }

    // FIFOs where Chrome keeps its Local State and Bookmarks and where Firefox
    // keeps its icons: the dialog still finishes reading, the window never
    // hangs, and the Firefox bookmarks import.
    void fifosInBrowserFoldersNeitherHangNorStopTheImport()
    {
        Program app;
        app.write_config(json{{"title", "E2E"},
                              {"columns", 5},
                              {"tiles", {{{"name", "Have"}, {"url", "https://have.example/"}}}},
                              {"tabs", {"Main"}},
                              {"auto_fit", false}});
        const QString chrome = app.path(u"config/google-chrome"_s);
        QDir().mkpath(chrome + u"/Default"_s);
        {
            FirefoxProfile firefox(app.path(u".mozilla/firefox"_s), u"Profiles/e2e.default"_s, u"default"_s);
            firefox.bookmark(FirefoxProfile::TOOLBAR, u"Fox"_s, u"https://fox.example/"_s);
        }
        // Opening a FIFO to read normally blocks until a writer comes, and here none does.
        for (const QString &fifo : {chrome + u"/Local State"_s, chrome + u"/Default/Bookmarks"_s,
                                    app.path(u".mozilla/firefox/Profiles/e2e.default/favicons.sqlite"_s)}) {
            // mkfifo fails on a path that exists, so any file there goes first; removing a missing
            // one does no harm.
            QFile::remove(fifo);
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        }

        QVERIFY(app.start(u"E2E"_s));
        app.menu(Menu::Tabs, -1);
        // The title loses "Reading…" once every source is read.
        const QString dialog = app.wait_for_window(u"^Import Bookmarks$"_s);
        // Were the reading to hang, the title would never match, and the search would be ended
        // after 20 seconds with an empty id.
        QVERIFY2(!dialog.isEmpty(), "the import dialog did not finish reading");
        app.focus(dialog);
        app.keys({u"Return"_s});
        QTRY_COMPARE(texts(app.config()["tabs"]), (QStringList{u"Main"_s, u"Bookmarks Toolbar"_s}));
        QCOMPARE(tile_lines(app.config()), (QStringList{u"Main|Have"_s, u"Bookmarks Toolbar|Fox"_s}));
    }
};

// Fixtures write PNG files and SQLite databases: that needs an application object.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestEndToEndImport test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_e2e_import.moc"
