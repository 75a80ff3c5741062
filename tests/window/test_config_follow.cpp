// The window follows config.json while other programs edit it, and never
// overwrites such an edit unseen.
#include "config/config_store.h"
#include "config/config_watcher.h"
#include "tile_test_support.h"
#include "window/main_window.h"
#include "window_test_support.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// `QSaveFile` writes to a temporary file and renames it over `path` on commit, so the path then
// leads to a new file. A watch on the old file alone would miss this. Without the commit the old
// content stays.
bool replace_file(const QString &path, const QByteArray &text)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit();
}

// Reads the labels from the tab widget and not from the config, so a page that was not rebuilt
// shows up as a difference.
QStringList page_labels(const Main &w)
{
    QStringList out;
    for (int i = 0; i < w.tabs_widget->count(); ++i) {
        out.append(w.tabs_widget->tabText(i));
    }
    return out;
}

} // namespace

// Each test saves a config, opens a window on it and then changes the file behind the window's
// back, either by writing in place or by renaming a new file over it. Some wait with `QTRY_`
// checks, which run the event loop so that the watch can react; others act straight after the
// write, before the loop has run, to reach the moment when window and file disagree. Results are
// read from three places: the window's config, the file on disk and the breadcrumbs that count
// reloads and saves.
class TestConfigFollow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString cfg_file() const { return dir->filePath(QStringLiteral("config.json")); }
    // Loads the file afresh on each call, so inside a `QTRY_` check it follows the file as it
    // changes. The names come as "name@tab".
    QStringList saved_tiles() const { return names_of(load_config(cfg_file()).tiles); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        set_app_paths(dir->path());
        // Breadcrumbs outlive a single test within this process. Without clearing them, the exact
        // counts below would include those of earlier tests.
        clear_breadcrumbs_for_tests();
    }

    void outsideEditShowsUp_data()
    {
        QTest::addColumn<bool>("by_rename");
        QTest::addRow("written in place") << false;
        QTest::addRow("replaced by rename, as editors save") << true;
    }
    void outsideEditShowsUp()
    {
        QFETCH(bool, by_rename);
        save_config(tiles_config({u"A@1"_s, u"B@2"_s}, {u"1"_s, u"2"_s}), cfg_file());
        Main w;
        // Picks the second tab before the edit, so that a reload falling back to the first tab
        // would be noticed.
        w.tabs_widget->setCurrentIndex(1);

        // Built with the program's own writer, so the text is already in the form the window would
        // save. That is what makes the byte comparison at the end fair.
        const QByteArray edit =
            config_to_text(tiles_config({u"A@1"_s, u"B@2"_s, u"New@2"_s}, {u"1"_s, u"2"_s, u"3"_s}));
        QVERIFY(by_rename ? replace_file(cfg_file(), edit) : write_file(cfg_file(), edit));

        QTRY_COMPARE(names_of(w.config().tiles), (QStringList{u"A@1"_s, u"B@2"_s, u"New@2"_s}));
        QCOMPARE(page_labels(w), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
        QCOMPARE(w.current_tab(), u"2"_s); // the tab the user was on
        QCOMPARE(count_breadcrumbs("config_reload"), 1);
        // Nothing to normalise: the user's bytes stay as they are.
        QCOMPARE(read_file(cfg_file()), edit);
    }

    void normalisedEditIsWrittenBack()
    {
        save_config(tiles_config({u"A"_s}), cfg_file());
        Main w;
        // Needs normalising in two ways: "X" is listed twice, and the tile sits on a tab "Y" that
        // the list lacks. The result is X, Y.
        const QByteArray edit = "{\"tabs\": [\"X\", \"X\"], \"tiles\": "
                                "[{\"name\": \"N\", \"url\": \"https://n.example/\", \"tab\": \"Y\"}]}";
        QVERIFY(write_file(cfg_file(), edit));
        QTRY_COMPARE(w.config().tabs, (QStringList{u"X"_s, u"Y"_s}));
        // Polled separately, because the window's own config may change before the file has been
        // written back.
        QTRY_COMPARE(load_config(cfg_file()).tabs, (QStringList{u"X"_s, u"Y"_s}));
        // The edit was a single line without a title. This beginning shows that the file was
        // rewritten in the program's layout, not just read.
        QVERIFY(read_file(cfg_file()).startsWith("{\n  \"title\""));
    }

    void closeKeepsOutsideEdit()
    {
        save_config(tiles_config({u"A"_s}), cfg_file());
        auto w = std::make_unique<Main>();
        w->show();
        // Closed before the watch has even noticed.
        QVERIFY(write_file(cfg_file(), config_to_text(tiles_config({u"A"_s, u"Typed by hand"_s}))));
        // No event loop has run since the write, so the window still holds the old config with one
        // tile. Saving that as it is would lose the tile typed by hand; the close has to take the
        // file's content and add the geometry to it.
        w->close();
        const LauncherConfig saved = load_config(cfg_file());
        QCOMPARE(names_of(saved.tiles), (QStringList{u"A@Main"_s, u"Typed by hand@Main"_s}));
        QVERIFY(saved.window_w.has_value()); // and the geometry went in too
        QCOMPARE(count_breadcrumbs("geometry_saved"), 1);
    }

    void commandAppliesToOutsideEdit()
    {
        save_config(tiles_config({u"A"_s, u"B"_s}), cfg_file());
        Main w;
        // Taken before the edit, so this tile belongs to the config that the edit replaces. The
        // window must find its counterpart in the new file.
        const TilePtr b = w.config().tiles[1];
        // The file gains a tile; the command runs before the watch notices.
        QVERIFY(write_file(cfg_file(), config_to_text(tiles_config({u"Outside"_s, u"A"_s, u"B"_s}))));
        // B was at position 1 and is at position 2 in the edited file. Going by the old position
        // would copy A; the expected list shows that B is copied, right behind itself.
        w.duplicate_tile(b);
        const QStringList both{u"Outside@Main"_s, u"A@Main"_s, u"B@Main"_s, u"B@Main"_s};
        QCOMPARE(saved_tiles(), both);
        QCOMPARE(names_of(w.config().tiles), both);
        QCOMPARE(count_breadcrumbs("config_reload"), 1);
    }

    void commandForAVanishedTileIsNotApplied()
    {
        save_config(tiles_config({u"A"_s, u"B"_s}), cfg_file());
        Main w;
        const TilePtr b = w.config().tiles[1];
        const QByteArray edit = config_to_text(tiles_config({u"A"_s}));
        QVERIFY(write_file(cfg_file(), edit));
        // B is no longer in the file, so there is nothing to copy. Applying the command to the old
        // list would bring the deleted tile back.
        w.duplicate_tile(b);
        QCOMPARE(read_file(cfg_file()), edit);
        QCOMPARE(names_of(w.config().tiles), QStringList{u"A@Main"_s});
        QCOMPARE(count_breadcrumbs("config_change_dropped"), 1);
        // The message box is looked for among the visible top-level windows. It can still be open
        // here because it is not modal and `duplicate_tile` returned without waiting for an
        // answer.
        QMessageBox *told = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                told = box;
            }
        }
        QVERIFY(told);
        QCOMPARE(told->windowTitle(), u"Not applied"_s);
        QVERIFY(!told->isModal());
        told->close();
    }

    void malformedEditIsKeptByteForByte()
    {
        save_config(tiles_config({u"A"_s, u"B"_s}), cfg_file());
        auto w = std::make_unique<Main>();
        const QByteArray broken = "{\n  \"title\": \"Half typed\",\n  \"tiles\": [\n";
        QVERIFY(write_file(cfg_file(), broken));
        QTRY_VERIFY(w->file_notice() && w->file_notice()->isVisible());
        QVERIFY(!w->file_notice()->isModal());
        // With Close as the default button, pressing Enter in the notice does not pick a choice
        // that would touch the file.
        QCOMPARE(w->file_notice()->standardButton(w->file_notice()->defaultButton()), QMessageBox::Close);
        QVERIFY2(w->file_notice()->text().contains(u"line 4"_s), qPrintable(w->file_notice()->text()));

        // The window stays usable: a command shows, but the file stays the user's.
        w->duplicate_tile(w->config().tiles[0]);
        QCOMPARE(names_of(w->config().tiles), (QStringList{u"A@Main"_s, u"A@Main"_s, u"B@Main"_s}));
        QCOMPARE(w->tabs_widget->count(), 1);
        QCOMPARE(read_file(cfg_file()), broken);

        // Fixed by hand: the held-back change goes into the fixed file.
        QVERIFY(replace_file(cfg_file(), config_to_text(tiles_config({u"A"_s, u"B"_s, u"Fixed"_s}))));
        // The copy of A is applied to the fixed file, not the window's old list saved over it: A,
        // B, Fixed becomes A, A, B, Fixed. Losing either the copy or "Fixed" would fail here.
        QTRY_COMPARE(saved_tiles(), (QStringList{u"A@Main"_s, u"A@Main"_s, u"B@Main"_s, u"Fixed@Main"_s}));
        QTRY_VERIFY(!w->file_notice());
        QCOMPARE(names_of(w->config().tiles), saved_tiles());
    }

    // Another program puts a FIFO where the file was: reading it used to block
    // the window for good. Now it is a finding like a broken edit, and the
    // window goes on with its changes held until a file is back.
    void fifoInPlaceOfTheFileIsNotRead()
    {
        save_config(tiles_config({u"A"_s, u"B"_s}), cfg_file());
        auto w = std::make_unique<Main>();
        QVERIFY(QFile::remove(cfg_file()));
        // Opening a FIFO for reading normally blocks until something opens it for writing, and
        // nothing here does. A window that simply opened the path would hang at this point.
        QCOMPARE(::mkfifo(QFile::encodeName(cfg_file()).constData(), 0600), 0);
        QTRY_VERIFY(w->file_notice() && w->file_notice()->isVisible());
        QVERIFY2(w->file_notice()->text().contains(u"not a regular file"_s),
                 qPrintable(w->file_notice()->text()));

        w->duplicate_tile(w->config().tiles[0]);
        QCOMPARE(names_of(w->config().tiles), (QStringList{u"A@Main"_s, u"A@Main"_s, u"B@Main"_s}));
        struct stat st = {};
        // `lstat` looks at the path without opening it, so the check cannot block on the FIFO, and
        // it shows that the held-back copy did not replace it.
        QCOMPARE(::lstat(QFile::encodeName(cfg_file()).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));

        // A file again: the held change goes in.
        QVERIFY(QFile::remove(cfg_file()));
        QVERIFY(replace_file(cfg_file(), config_to_text(tiles_config({u"A"_s, u"B"_s, u"Back"_s}))));
        QTRY_COMPARE(saved_tiles(), (QStringList{u"A@Main"_s, u"A@Main"_s, u"B@Main"_s, u"Back@Main"_s}));
        QTRY_VERIFY(!w->file_notice());
    }

    void malformedEditSurvivesClose_data()
    {
        QTest::addColumn<bool>("changed_meanwhile");
        QTest::addColumn<bool>("replace");
        QTest::addRow("geometry only") << false << false;
        QTest::addRow("changes held back, keep the file") << true << false;
        QTest::addRow("changes held back, replace the file") << true << true;
    }
    // Without a held-back change the close asks nothing and leaves the broken file alone, even
    // though the geometry goes unsaved. With one, the user has to choose: keeping leaves the bytes
    // as they are, replacing writes the window's two tiles.
    void malformedEditSurvivesClose()
    {
        QFETCH(bool, changed_meanwhile);
        QFETCH(bool, replace);
        save_config(tiles_config({u"A"_s}), cfg_file());
        auto w = std::make_unique<Main>();
        w->show();
        const QByteArray broken = "not json at all";
        QVERIFY(write_file(cfg_file(), broken));
        if (changed_meanwhile) {
            // Runs before the event loop has seen the broken text, so the command itself has to
            // discover that the file can't be read and hold the change back.
            w->duplicate_tile(w->config().tiles[0]);
        }
        ModalAnswerer answerer;
        answerer.arm(
            [&answerer, replace](QWidget *widget) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                // Some other kind of dialog is left open on purpose: the answerer then fails the
                // test once its deadline has passed.
                if (!box) {
                    return;
                }
                answerer.title = box->windowTitle();
                for (QAbstractButton *button : box->buttons()) {
                    // The buttons are told apart by their text, so these strings must match the
                    // labels in the window. With no match nothing is clicked, and the dialog
                    // counts as unanswered.
                    if (button->text() == (replace ? u"Replace File"_s : u"Keep File"_s)) {
                        button->click();
                    }
                }
            },
            ModalAnswerer::Expect::MayAppear);
        w->close();
        // The first row expects no question at all, which is why the answerer is armed with
        // `MayAppear` and the outcome is checked here.
        QCOMPARE(answerer.seen(), changed_meanwhile);
        if (replace) {
            QCOMPARE(saved_tiles(), (QStringList{u"A@Main"_s, u"A@Main"_s}));
        } else {
            QCOMPARE(read_file(cfg_file()), broken);
            QCOMPARE(count_breadcrumbs("geometry_saved"), 0);
        }
    }

    void ownSavesCauseNoReload()
    {
        save_config(tiles_config({u"A"_s, u"B"_s}, {u"1"_s, u"2"_s}), cfg_file());
        Main w;
        w.duplicate_tile(w.config().tiles[0]);
        w.move_tile(u"1"_s, 0, 1);
        w.change_tile_tab(w.config().tiles[0], u"2"_s);
        auto *watcher = w.findChild<ConfigWatcher *>();
        QVERIFY(watcher);
        // A count of 0 proves something only after the watcher has dealt with the saves. Checked
        // earlier, a reload still to come would go unnoticed.
        QTRY_VERIFY(!watcher->settling());
        QCOMPARE(count_breadcrumbs("config_reload"), 0);
        QCOMPARE(saved_tiles(), names_of(w.config().tiles));
    }

    void burstOfWritesGivesFewReloads()
    {
        save_config(tiles_config({u"A"_s}), cfg_file());
        Main w;
        auto *watcher = w.findChild<ConfigWatcher *>();
        QVERIFY(watcher);
        for (int i = 0; i < 100; ++i) {
            // The loop never returns to the event loop, so the window can't react between writes.
            // It meets the file with the last content, the tile "99".
            QVERIFY(write_file(cfg_file(), config_to_text(tiles_config({u"A"_s, QString::number(i)}))));
        }
        QTRY_COMPARE(names_of(w.config().tiles), (QStringList{u"A@Main"_s, u"99@Main"_s}));
        QTRY_VERIFY(!watcher->settling());
        const int reloads = count_breadcrumbs("config_reload");
        // At least one reload must happen, or the edit was missed. The upper bound leaves room for
        // a few late notifications but not for one reload per write.
        QVERIFY2(reloads >= 1 && reloads <= 3, qPrintable(QString::number(reloads)));
    }
};

QTEST_MAIN(TestConfigFollow)
#include "test_config_follow.moc"
