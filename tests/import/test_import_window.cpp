// The import dialog and the command that applies its choice to the window.
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "import/browser_sources.h"
#include "import/import_dialog.h"
#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

// After <QPushButton>: the helper needs the complete button type.
#include "import_fixtures.h"
#include "window_test_support.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace kalvoro;
using namespace kalvoro::fixture;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// Item texts of the tree, children indented by two spaces, each with "[x]",
// "[ ]" or nothing for an item without a check box.
QStringList tree_lines(const QTreeWidget *tree)
{
    // Parents come before their children, in the order the tree shows them. A grandchild has depth
    // 2 and so gets four spaces before its box.
    QStringList out;
    // Held in a std::function, captured by reference, because a lambda cannot name itself in its
    // own body otherwise.
    std::function<void(const QTreeWidgetItem *, int)> walk = [&](const QTreeWidgetItem *item, int depth) {
        // Only a full check gives "[x]"; a partially checked item would read "[ ]", the same as an
        // unchecked one.
        const QString box = !(item->flags() & Qt::ItemIsUserCheckable) ? QString()
                            : item->checkState(0) == Qt::Checked       ? u"[x] "_s
                                                                       : u"[ ] "_s;
        out << QString(depth * 2, u' ') + box + item->text(0);
        for (int i = 0; i < item->childCount(); ++i) {
            walk(item->child(i), depth + 1);
        }
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        walk(tree->topLevelItem(i), 0);
    }
    return out;
}

// Searches from the back, so the latest crumb with this event name wins; null if there is none.
// The pointer refers into the static vector and holds only until the next call, which overwrites
// that vector.
const DiagMapping *last_breadcrumb(const std::string &event)
{
    static std::vector<DiagMapping> crumbs;
    crumbs = get_breadcrumbs();
    for (auto it = crumbs.rbegin(); it != crumbs.rend(); ++it) {
        if (const auto *e = it->find("event"); e && e->is_text() && e->text() == event) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as tests, with init() before each one. A slot ending in _data
// supplies the rows for the test of the same name.
class TestImportWindow : public QObject
{
    Q_OBJECT

private:
    // Each test gets its own folder. Replacing the pointer in init() destroys the previous
    // QTemporaryDir, which deletes its folder with all files in it.
    std::unique_ptr<QTemporaryDir> dir;
    QString chrome_dir() const { return dir->filePath(u"chrome/Default"_s); }

    // A Chrome profile: two bookmarks on the bar (one in a folder), one in Other,
    // one with an odd name; icons for two hosts.
    BookmarkSource chrome_source() const
    {
        // Four entries go in, but the javascript: one is skipped at import, so the dialog counts
        // 3: two under the bar, of which one is in the Work folder, and one in Other. The markup
        // and the ampersand in the names must come out as literal text.
        put_file(
            chrome_dir() + u"/Bookmarks"_s,
            chrome_bookmarks({chrome_url(u"Fish & Chips"_s, u"https://fish.example/"_s),
                              chrome_folder(u"<b>Work</b>"_s,
                                            {chrome_url(u"Mail"_s, u"https://mail.example/inbox?u=secret"_s),
                                             chrome_url(u"Bad"_s, u"javascript:alert(1)"_s)})},
                             {chrome_url(u"Other one"_s, u"https://other.example/"_s)}));
        // mail.example is left out on purpose: its tile shows what an import does with a bookmark
        // that has no icon.
        write_chrome_favicons(chrome_dir() + u"/Favicons"_s,
                              {{u"https://fish.example/"_s, 64, png_icon(64, QColor(0, 200, 0))},
                               {u"https://other.example/"_s, 64, png_icon(64, Qt::red)}});
        return {u"Chrome"_s, u"Default"_s, SourceKind::Chromium, chrome_dir() + u"/Bookmarks"_s,
                chrome_dir() + u"/Favicons"_s};
    }

private slots:
    // The paths are set before icon_dir() is asked for, so that the icon folder is made for this
    // test's paths. Crumbs are cleared so that last_breadcrumb() cannot find one from an earlier
    // test.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        set_app_paths(dir->path());
        QVERIFY(QDir().mkpath(icon_dir()));
        clear_breadcrumbs_for_tests();
    }

    void menuEntryComesLastInTabsWithoutShortcut()
    {
        Main w;
        QMenu *tabs = w.menuBar()->actions().value(0)->menu();
        QVERIFY(tabs);
        QStringList texts;
        for (const QAction *action : tabs->actions()) {
            texts << action->text();
            QVERIFY(action->shortcut().isEmpty());
        }
        // Comparing the whole list fixes the order as well as the texts. A separator is an action
        // too and would appear here as an empty string.
        QCOMPARE(texts, (QStringList{u"Add Tab"_s, u"Rename Tab"_s, u"Delete Tab"_s, u"Hide Current Tab"_s,
                                     u"Manage Tab Visibility…"_s, u"Import Bookmarks…"_s}));
    }

    void dialogShowsSourcesCountsAndDefaultChecks()
    {
        std::vector<LoadedSource> sources;
        sources.push_back(load_source(chrome_source()));
        // The name holds an ampersand and a tag, which must reach the tree unchanged.
        const QString broken = dir->filePath(u"a&b <i>x.html"_s);
        put_file(broken, "no bookmarks in here");
        sources.push_back(load_source(exported_file_source(broken)));

        ImportDialog dialog(std::move(sources));
        QCOMPARE(dialog.windowTitle(), u"Import Bookmarks"_s);
        // The tree lists folders, not single bookmarks, so Fish & Chips and Mail show only in the
        // counts. Other starts unticked. The source that failed to load keeps one line with its
        // reason and has no check box, so it cannot be chosen.
        QCOMPARE(tree_lines(dialog.tree()),
                 (QStringList{u"[x] Chrome — Default: 3 bookmarks"_s, u"  [x] Bookmarks bar (2)"_s,
                              u"    [x] <b>Work</b> (1)"_s, u"  [ ] Other bookmarks (1)"_s,
                              u"Exported file — a&b <i>x.html: not an exported bookmark file (no "
                              "NETSCAPE-Bookmark-file header)"_s}));
        QVERIFY(dialog.import_button()->isDefault());
        // QLabel's default format guesses from the text, and a name such as <b>Work</b> would then
        // be rendered as bold.
        for (const QLabel *label : dialog.findChildren<QLabel *>()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    void noSourcesSaysSoAndOffersAFile()
    {
        ImportDialog dialog;
        QCOMPARE(tree_lines(dialog.tree()),
                 QStringList{u"No browser bookmarks found for this user; add an exported file."_s});
        dialog.add_source(load_source(exported_file_source(dir->filePath(u"missing.html"_s))));
        // Still one item: the line for the unreadable file has taken the place of the "No browser
        // bookmarks" line.
        QCOMPARE(dialog.tree()->topLevelItemCount(), 1);
        QVERIFY(dialog.tree()->topLevelItem(0)->text(0).contains(u"cannot be read"_s));
    }

    // Driven with keys: Space on a folder unticks it and the folders inside it,
    // Return presses Import.
    void keysToggleFoldersAndReturnImports()
    {
        ImportDialog dialog({load_source(chrome_source())});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget *tree = dialog.tree();
        QCOMPARE(QApplication::focusWidget(), tree);
        // The current item starts on the source line, so one Down reaches its first folder.
        QTest::keyClick(tree, Qt::Key_Down); // Bookmarks bar
        QTest::keyClick(tree, Qt::Key_Space);
        QCOMPARE(tree_lines(tree).mid(1, 2),
                 (QStringList{u"  [ ] Bookmarks bar (2)"_s, u"    [ ] <b>Work</b> (1)"_s}));
        // Work is ticked again while its parent stays unticked, to show that a child's tick does
        // not spread upwards.
        QTest::keyClick(tree, Qt::Key_Down); // Work
        QTest::keyClick(tree, Qt::Key_Space);
        QTest::keyClick(tree, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const std::vector<LoadedSource> chosen = dialog.sources();
        // roots[0] is the bar and roots[1] is Other. Work is children[1] because the Fish & Chips
        // bookmark comes before it as children[0]. Ticking Work alone must survive into the
        // sources handed back.
        QVERIFY(!chosen[0].roots[0].checked);
        QVERIFY(chosen[0].roots[0].children[1].checked);
        QVERIFY(!chosen[0].roots[1].checked);
    }

    void exportedFileIsAddedThroughTheFileDialog()
    {
        const QString html = dir->filePath(u"export.html"_s);
        put_file(html,
                 netscape_html(
                     u"<DT><H3>Reading</H3><DL><p><DT><A HREF=\"https://read.example/\">R</A></DL><p>"_s));
        ImportDialog dialog;
        ModalAnswerer answer;
        QString title;
        // Armed before the click, because the title and seen() are checked as soon as click()
        // returns.
        answer.arm([&](QWidget *w) {
            auto *files = qobject_cast<QFileDialog *>(w);
            QVERIFY(files);
            title = files->windowTitle();
            files->selectFile(html);
            // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog *>(files)->accept();
        });
        dialog.add_file_button()->click();
        QVERIFY(answer.seen());
        QCOMPARE(title, u"Add Exported File"_s);
        // The file is read after the click has returned, so the tree is polled until the lines
        // appear.
        QTRY_COMPARE_WITH_TIMEOUT(
            tree_lines(dialog.tree()),
            (QStringList{u"[x] Exported file — export.html: 1 bookmark"_s, u"  [x] Reading (1)"_s}), 30000);
    }

    // Discovery and reading run on the reader's thread: while they wait, the
    // window thread runs, and the dialog says it is reading.
    void readingRunsOffTheWindowThread()
    {
        const BookmarkSource chrome = chrome_source();
        // The gate and the thread id are shared pointers captured by value, so the function
        // running on the reader's thread keeps them alive by itself.
        auto gate = std::make_shared<QSemaphore>();
        // Atomic because the reader's thread writes it while this thread polls it.
        auto reader_thread = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
        ImportDialog dialog;
        dialog.show();
        // Connected before reading starts, so that the signal cannot be missed.
        QSignalSpy finished(dialog.reader(), &SourceReader::finished);
        dialog.read_sources([=](QStringList *problems) {
            reader_thread->store(QThread::currentThreadId());
            gate->acquire();
            problems->append(u"Chrome: /x/Local State: not a regular file"_s);
            return std::vector<BookmarkSource>{chrome};
        });
        // The gate is still closed, so reading cannot have ended and the busy state can be checked
        // without a race.
        QCOMPARE(dialog.windowTitle(), u"Import Bookmarks — Reading…"_s);
        QVERIFY(dialog.progress_bar()->isVisible());
        QVERIFY(dialog.stop_button()->isVisible());
        QVERIFY(!dialog.import_button()->isEnabled());
        QTRY_VERIFY(reader_thread->load() != nullptr);
        QVERIFY(reader_thread->load() != QThread::currentThreadId());
        // The window still paints and takes input while discovery waits.
        dialog.tree()->setFocus();
        QTRY_VERIFY(dialog.tree()->hasFocus());

        // Only now can discovery return. The signal's argument is false for a run that was not
        // stopped, and the problem reported by discovery stands above the sources.
        gate->release();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(tree_lines(dialog.tree()),
                 (QStringList{u"Chrome: /x/Local State: not a regular file"_s,
                              u"[x] Chrome — Default: 3 bookmarks"_s, u"  [x] Bookmarks bar (2)"_s,
                              u"    [x] <b>Work</b> (1)"_s, u"  [ ] Other bookmarks (1)"_s}));
        QCOMPARE(dialog.windowTitle(), u"Import Bookmarks"_s);
        QVERIFY(!dialog.progress_bar()->isVisible());
        QVERIFY(dialog.import_button()->isEnabled());
    }

    // Stop, or closing the dialog, while reading: nothing more is read, no
    // private copy is left, and copies of killed runs are gone too.
    void stopOrCloseWhileReadingLeavesNothingBehind_data()
    {
        QTest::addColumn<bool>("close");
        QTest::addRow("stop") << false;
        QTest::addRow("close") << true;
    }
    void stopOrCloseWhileReadingLeavesNothingBehind()
    {
        QFETCH(bool, close);
        const BookmarkSource chrome = chrome_source();
        BookmarkSource firefox;
        {
            // The scope destroys the fixture object before the dialog starts; only the path to its
            // database is kept.
            FirefoxProfile ff(dir->filePath(u"ff"_s), u"p"_s, u"default"_s);
            ff.bookmark(FirefoxProfile::TOOLBAR, u"F"_s, u"https://f.example/"_s);
            firefox = {
                u"Firefox"_s, u"default"_s, SourceKind::Firefox, dir->filePath(u"ff/p/places.sqlite"_s), {}};
        }
        const QString tmp = dir->filePath(u"tmp"_s);
        // A short process supplies an id that no longer belongs to a running program. The id must
        // be read before waitForFinished(), since QProcess gives 0 once the process has ended.
        QProcess ended;
        ended.start(u"true"_s, {});
        QVERIFY(ended.waitForStarted());
        const QString stale = tmp + QStringLiteral("/kalvoro-import-%1-abcdef").arg(ended.processId());
        QVERIFY(ended.waitForFinished());
        put_file(stale + u"/copy.sqlite"_s, "left by a killed run");
        // Access and modification time, both in 2001, so that the folder looks long abandoned.
        // They are set after the file is put in, because adding an entry would renew the folder's
        // modification time.
        const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(stale).constData(), old, 0), 0);
        const QByteArray old_tmpdir = qgetenv("TMPDIR");
        // Temporary files now go into this folder, where the last check can see whatever is left.
        qputenv("TMPDIR", QFile::encodeName(tmp));

        auto gate = std::make_shared<QSemaphore>();
        auto started = std::make_shared<QSemaphore>();
        {
            // The inner scope destroys the dialog before the folder is inspected, so its cleanup
            // is part of what is tested.
            ImportDialog dialog;
            dialog.show();
            QSignalSpy finished(dialog.reader(), &SourceReader::finished);
            dialog.read_sources([=](QStringList *) {
                started->release();
                gate->acquire();
                return std::vector<BookmarkSource>{firefox, chrome};
            });
            // Waits until discovery is really running, so that the stop or close lands in the
            // middle of it.
            QVERIFY(started->tryAcquire(1, 10'000));
            if (close) {
                // Escape rejects the dialog while discovery is blocked. The gate opens afterwards,
                // so two readable sources arrive when nobody wants them any more.
                QTest::keyClick(&dialog, Qt::Key_Escape);
                QCOMPARE(dialog.result(), int(QDialog::Rejected));
                gate->release();
            } else {
                // Stop comes before the gate opens, so the run ends with true and neither of the
                // returned sources is listed.
                dialog.stop_button()->click();
                gate->release();
                QVERIFY(finished.wait(30000));
                QCOMPARE(finished.at(0).at(0).toBool(), true);
                QCOMPARE(tree_lines(dialog.tree()),
                         QStringList{u"Reading stopped; the sources not listed were not read."_s});
                QVERIFY(dialog.import_button()->isEnabled());
                QVERIFY(!dialog.reader()->busy());
            }
        }
        // An empty old value counts as unset, and the variable is then removed again.
        old_tmpdir.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", old_tmpdir);
        // The stale folder was put here above, so an empty list means that it is gone as well as
        // any copies from this run.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A FIFO chosen as an exported file gives a line, and the dialog goes on.
    void exportedFifoGivesALine()
    {
        // Opening a FIFO for reading normally blocks until somebody writes to it, and nobody does
        // here; the file type has to be noticed without waiting for data.
        const QString fifo = dir->filePath(u"export.html"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        ImportDialog dialog;
        ModalAnswerer answer;
        answer.arm([&](QWidget *w) {
            auto *files = qobject_cast<QFileDialog *>(w);
            QVERIFY(files);
            files->selectFile(fifo);
            static_cast<QDialog *>(files)->accept();
        });
        dialog.add_file_button()->click();
        QVERIFY(answer.seen());
        QTRY_COMPARE_WITH_TIMEOUT(
            tree_lines(dialog.tree()),
            QStringList{u"Exported file — export.html: "_s + fifo + u": not a regular file"_s}, 30000);
        QVERIFY(dialog.import_button()->isEnabled());
    }

    void applyImportAddsTabsTilesAndIconsInOneChange()
    {
        Main w;
        // Counts are compared with the state before the import, so the test does not depend on
        // what a new window starts with.
        const QStringList tabs_before = w.config().tabs;
        const std::size_t tiles_before = w.config().tiles.size();
        std::vector<LoadedSource> sources{load_source(chrome_source())};
        const auto browser_files = folder_digest(dir->filePath(u"chrome"_s));
        // Without this tick only the bar would be imported: one tab and two tiles instead of two
        // and three.
        sources[0].roots[1].checked = true; // Other, ticked by hand

        w.apply_import(sources);

        const LauncherConfig &cfg = w.config();
        QCOMPARE(cfg.tabs, (tabs_before + QStringList{u"Bookmarks bar"_s, u"Other bookmarks"_s}));
        QCOMPARE(cfg.tiles.size(), tiles_before + 3);
        QStringList added;
        // New tiles are appended, so those from index tiles_before on are the imported ones. Mail
        // sits in a subfolder but lands in the tab of its root folder, and its missing icon gives
        // an empty file name.
        for (std::size_t i = tiles_before; i < cfg.tiles.size(); ++i) {
            const Tile &t = *cfg.tiles[i];
            added << t.tab + u'|' + t.name + u'|' + QFileInfo(t.icon.value_or(QString())).fileName();
        }
        QCOMPARE(added,
                 (QStringList{u"Bookmarks bar|Fish & Chips|fish.example_64.png"_s, u"Bookmarks bar|Mail|"_s,
                              u"Other bookmarks|Other one|other.example_64.png"_s}));
        QCOMPARE(QImage(icon_dir() + u"/fish.example_64.png"_s).pixelColor(5, 5), QColor(0, 200, 0));
        // Saved as shown, rebuilt, the first new tab current.
        QCOMPARE(load_config(cfg_path()), cfg);
        QCOMPARE(w.tabs_widget->count(), int(tabs_before.size()) + 2);
        QCOMPARE(w.current_tab(), u"Bookmarks bar"_s);
        // Two buttons, Fish & Chips and Mail; polled because they may appear only once events have
        // run.
        QTRY_COMPARE(w.tabs_widget->currentWidget()->findChildren<QToolButton *>().size(), 2);
        QCOMPARE(folder_digest(dir->filePath(u"chrome"_s)), browser_files);

        const DiagMapping *crumb = last_breadcrumb("bookmarks_import");
        QVERIFY(crumb);
        // Cutting at the "event" key drops whatever is written before it. Of three tiles two have
        // icons, and the one skipped scheme is the javascript: bookmark.
        QCOMPARE(QString::fromStdString(to_json(*crumb).dump()).section(u"\"event\""_s, 1),
                 u":\"bookmarks_import\",\"sources\":1,\"tabs\":2,\"tiles\":3,\"icons\":2,\"duplicates\":0,"
                 "\"skipped_schemes\":1}"_s);
    }

    void importingTheSameAgainChangesNothing()
    {
        Main w;
        w.apply_import({load_source(chrome_source())});
        const LauncherConfig before = w.config();
        // Nothing new means no save: a save would replace these bytes.
        const QByteArray sentinel = "not written since";
        // Written after the first import, whose own save would otherwise overwrite it.
        QVERIFY(write_file(cfg_path(), sentinel));

        // chrome_source() writes the same profile again, so both imports see equal bookmarks.
        w.apply_import({load_source(chrome_source())});
        QCOMPARE(w.config(), before);
        QCOMPARE(read_file(cfg_path()), sentinel);
        const DiagMapping *crumb = last_breadcrumb("bookmarks_import");
        QVERIFY(crumb);
        QCOMPARE(crumb->find("tiles")->variant(), DiagValue(0).variant());
        // With the default ticks only the bar's two bookmarks are considered, and both exist
        // already. Other is unticked and does not count as a duplicate.
        QCOMPARE(crumb->find("duplicates")->variant(), DiagValue(2).variant());
        QCOMPARE(crumb->find("tabs")->variant(), DiagValue(0).variant());
    }
};

// With Qt Widgets in use this creates a QApplication, which the windows need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestImportWindow)
#include "test_import_window.moc"
