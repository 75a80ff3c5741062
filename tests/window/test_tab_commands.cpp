/*
 * Runs the tab commands of a real main window (add, rename, delete, hide, manage visibility)
 * against a configuration file in a temporary folder. A test writes the file, opens the window,
 * notes file text, pages and breadcrumb counts, and sets up a ModalScript before it calls the
 * command. The command blocks in its dialogs while the script's timer answers and records them.
 * Afterwards the test compares the recorded dialogs, the configuration in memory, the saved file,
 * the tab pages and the breadcrumbs. Breadcrumbs are shared by the whole process, so tests compare
 * counts from before and after, or clear them first.
 */
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/crash_dialog.h"
#include "diagnostics/elide_text.h"
#include "window/main_window.h"
#include "window/tab_visibility_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// After <QPushButton>: the helper needs the complete button type.
#include "window_test_support.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

using namespace kalvoro;
using namespace kalvoro::test;

namespace kalvoro {
// Lets QCOMPARE print breadcrumb fields.
char *toString(const DiagMapping &fields)
{
    // QTest releases the returned text with delete[], which matches the new[] inside qstrdup.
    return qstrdup(to_json(fields).dump().c_str());
}
} // namespace kalvoro

namespace {

// One modal window as the test found it, before answering it.
struct Modal
{
    // Taken from the meta object, so a class in a namespace carries it, as in
    // kalvoro::CrashDialog.
    QString kind; // class name
    QString title;
    QString text;  // message text or input label
    // One character per box in the dialog's order: tabs A to D with B and D hidden read "1010".
    QString value; // input text, or the dialog's boxes as "1"/"0"
    // The format, icon and button fields are filled for message boxes only; other windows leave
    // these defaults.
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

// Answers the modal windows of one command in order, the way a person would, and
// records each one. A modal beyond the script is recorded and rejected, so a
// command that shows too much fails its test instead of hanging it. The polling
// timers belong to `ctx` and die with the script.
class ModalScript
{
public:
    using Step = std::function<void(QWidget *)>;

    // Create the script before calling the command. The command does not return while a dialog is
    // open, and it is the dialog's event loop that fires the timer started here. With no steps, a
    // dialog that appears is recorded and rejected.
    explicit ModalScript(std::vector<Step> steps = {}) : m_steps(std::move(steps)) { schedule(); }

    // One entry per poll that found a modal window. A window still open after its step is
    // therefore recorded again by the next poll and uses up the next step.
    QList<Modal> seen;

    QStringList kinds() const
    {
        QStringList out;
        for (const Modal &m : seen) {
            out.append(m.kind);
        }
        return out;
    }

private:
    void schedule()
    {
        QTimer::singleShot(2, &m_ctx, [this] { poll(); });
    }

    // The window is described before its step runs, because the step changes or closes it. The
    // next poll is armed only after the step returns; the closed dialog's exec() ends after that,
    // so a follow-up dialog is met by a timer that is already waiting.
    void poll()
    {
        if (QWidget *w = QApplication::activeModalWidget()) {
            seen.append(describe(w));
            if (m_next < m_steps.size()) {
                // The index moves on before the step is called, so a step is used once at most.
                m_steps[m_next++](w);
            } else if (auto *d = qobject_cast<QDialog *>(w)) {
                d->reject();
            }
        }
        schedule();
    }

    // A window of a kind not handled here still gets its class name and title, enough for kinds()
    // to show it in a failed comparison.
    static Modal describe(QWidget *w)
    {
        Modal m;
        m.kind = QString::fromLatin1(w->metaObject()->className());
        m.title = w->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            m.text = box->text();
            m.format = box->textFormat();
            m.icon = box->icon();
            m.buttons = box->standardButtons();
            // The box hands out its default button as a pointer; standardButton() turns it into
            // the enum value that tests can compare. A box without a default gives NoButton.
            m.default_button =
                box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        } else if (auto *input = qobject_cast<QInputDialog *>(w)) {
            m.text = input->labelText();
            m.value = input->textValue();
        } else if (auto *crash = qobject_cast<CrashDialog *>(w)) {
            // Relies on the crash dialog owning a label with the object name "summary"; the result
            // is used without a null check.
            m.text = crash->findChild<QLabel *>(QStringLiteral("summary"))->text();
        } else if (auto *vis = qobject_cast<TabVisibilityDialog *>(w)) {
            for (const auto &entry : vis->_boxes) {
                m.value += entry.second->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
            }
        }
        return m;
    }

    // Context object of the timers: Qt drops a pending single shot when its context is destroyed,
    // so no poll runs on a script that has gone.
    QObject m_ctx;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
};

// Meant for an input dialog. Meeting another dialog it rejects that one, so the command returns
// and the wrong kind shows up in the test's comparison instead of a hang.
ModalScript::Step type_text(const QString &text)
{
    return [text](QWidget *w) {
        if (auto *input = qobject_cast<QInputDialog *>(w)) {
            // Replaces the text already in the field, so in a rename the old name is not kept in
            // front of the typed one.
            input->setTextValue(text);
            input->accept();
        } else if (auto *d = qobject_cast<QDialog *>(w)) {
            d->reject();
        }
    };
}

ModalScript::Step cancel()
{
    return [](QWidget *w) {
        if (auto *d = qobject_cast<QDialog *>(w)) {
            d->reject();
        }
    };
}

ModalScript::Step press(QMessageBox::StandardButton button)
{
    // Clicks the real button, so the box reports the same result as for a person. If the box lacks
    // that button, or the window is no message box, the dialog is rejected; saveFailure uses this
    // to close the crash dialog as well.
    return [button](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->button(button)) {
            box->button(button)->click();
        } else if (auto *d = qobject_cast<QDialog *>(w)) {
            d->reject();
        }
    };
}

// Sets the visibility boxes from a pattern ("1" checked) and presses OK, or Cancel
// for the pattern "cancel".
ModalScript::Step boxes(const QString &pattern)
{
    return [pattern](QWidget *w) {
        auto *dialog = qobject_cast<TabVisibilityDialog *>(w);
        if (!dialog) {
            if (auto *d = qobject_cast<QDialog *>(w)) {
                d->reject();
            }
            return;
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        // Tested before the boxes are touched, since "cancel" would otherwise be read as a pattern
        // without a "1" and uncheck them.
        if (pattern == QLatin1String("cancel")) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        for (std::size_t i = 0; i < dialog->_boxes.size(); ++i) {
            // A checked box means a visible tab: "0110" over A, B, C, D leaves A and D hidden.
            // Boxes beyond the end of a short pattern are unchecked, and the size test comes first
            // so that the pattern is not read past its end.
            dialog->_boxes[i].second->setChecked(qsizetype(i) < pattern.size() &&
                                                 pattern[qsizetype(i)] == QLatin1Char('1'));
        }
        buttons->button(QDialogButtonBox::Ok)->click();
    };
}

// These must equal what className() reports, since Modal::kind is compared with them; the
// project's own dialogs therefore need their namespace.
const QString INPUT = QStringLiteral("QInputDialog");
const QString BOX = QStringLiteral("QMessageBox");
const QString CRASH = QStringLiteral("kalvoro::CrashDialog");
const QString VIS = QStringLiteral("kalvoro::TabVisibilityDialog");

// One tile of a configuration file, its URL made from its name. (Kept out of raw
// string literals: moc misreads a "//" inside one.)
QByteArray tile_entry(const char *name, const char *tab)
{
    // Name and tab go into the JSON unescaped, so they must not contain quotes or backslashes.
    return QByteArray("{\"name\": \"") + name + "\", \"url\": \"https://" + name + ".example\", \"tab\": \"" +
           tab + "\"}";
}

// A null value iterates as empty and gives an empty list, while an item that is not a string
// throws.
QStringList json_strings(const nlohmann::json &list)
{
    QStringList out;
    for (const auto &item : list) {
        out.append(QString::fromStdString(item.get<std::string>()));
    }
    return out;
}

// The caller picks the field by member pointer, &Tile::tab or &Tile::name. Values come in the
// order of the tiles, so a comparison also notices tiles that changed places.
QStringList tile_field(const LauncherConfig &cfg, QString Tile::*field)
{
    QStringList out;
    for (const TilePtr &tile : cfg.tiles) {
        out.append((*tile).*field);
    }
    return out;
}

QStringList page_labels(const Main &w)
{
    QStringList out;
    for (int i = 0; i < w.tabs_widget->count(); ++i) {
        out.append(w.tabs_widget->tabText(i));
    }
    return out;
}

// Serves to compare widgets by identity: equal lists mean the pages were not rebuilt, even where
// the labels would look the same. After a command the old pointers may refer to deleted pages, so
// compare them but do not use them.
QList<QWidget *> pages(const Main &w)
{
    QList<QWidget *> out;
    for (int i = 0; i < w.tabs_widget->count(); ++i) {
        out.append(w.tabs_widget->widget(i));
    }
    return out;
}

// A missing field, a field that is no list and an item that is no text turn into marker strings,
// so the comparison fails with a readable value instead of crashing.
QStringList diag_strings(const DiagValue *value)
{
    QStringList out;
    if (!value || !value->is_list()) {
        return {QStringLiteral("<not a list>")};
    }
    for (const DiagValue &item : value->list()) {
        out.append(item.is_text() ? QString::fromStdString(item.text()) : QStringLiteral("<not text>"));
    }
    return out;
}

// The fields of the last breadcrumb named `event` after its time and name.
DiagMapping last_breadcrumb_fields(const std::string &event)
{
    const auto crumbs = get_breadcrumbs();
    // Walks from the back to meet the newest record first. Without a match the result is an empty
    // mapping, which differs from any mapping with fields that a test expects.
    for (auto it = crumbs.rbegin(); it != crumbs.rend(); ++it) {
        const DiagValue *e = it->find("event");
        if (e && e->is_text() && e->text() == event) {
            DiagMapping fields;
            for (const auto &entry : *it) {
                // The time differs from run to run and the name was just matched, so neither
                // belongs in the comparison.
                if (entry.key != "ts" && entry.key != "event") {
                    fields.set(entry.key, entry.value);
                }
            }
            return fields;
        }
    }
    return {};
}

// Breadcrumbs the tab commands can leave; other parts of the window (the fit
// after a rebuild) record their own while dialogs are open.
int tab_breadcrumbs()
{
    return count_breadcrumbs("tab_action_blocked") + count_breadcrumbs("tab_visibility_toggle_single") +
           count_breadcrumbs("tab_visibility_apply");
}

// Looks in the first menu of the menu bar only and needs the exact text, including the "…"
// character of an entry that has one. Returns null when no entry matches.
QAction *tabs_menu_action(Main &w, const QString &text)
{
    for (QAction *a : w.menuBar()->actions().first()->menu()->actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

} // namespace

class TestTabCommands : public QObject
{
    Q_OBJECT

private:
    // Replaced by init() before each test and each data row, which also deletes the previous
    // folder with its files.
    std::unique_ptr<QTemporaryDir> dir;
    QString cfg_file() const { return dir->filePath(QStringLiteral("config.json")); }

    // Reads the file afresh on each call, so it shows what was really written and not what the
    // window holds. Text that is no valid JSON throws.
    nlohmann::json saved() const { return nlohmann::json::parse(read_file(cfg_file()).toStdString()); }

    // A window over `file`, with `select` as its current page.
    std::unique_ptr<Main> open(const QByteArray &file, const QString &select = QString())
    {
        // The file has to be there before Main is built, because Main gets no path: it finds the
        // configuration through the folder given to set_app_paths() in init(). A failed write
        // gives null, which callers check first.
        if (!write_file(cfg_file(), file)) {
            return nullptr;
        }
        auto w = std::make_unique<Main>();
        if (!select.isEmpty()) {
            w->_set_current_tab_by_name(select);
        }
        return w;
    }

    // Common form of the refusals: a warning with an OK button and nothing else. Only title and
    // text differ between them.
    void compare_modal(const Modal &m, const QString &title, const QString &text)
    {
        QCOMPARE(m.kind, BOX);
        QCOMPARE(m.title, title);
        QCOMPARE(m.text, text);
        QCOMPARE(m.icon, QMessageBox::Warning);
        QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Must follow the creation of the new folder and precede open(), or the window would look
        // for its configuration elsewhere.
        set_app_paths(dir->path());
    }

    // The last four columns give the state expected after the command, also where it must change
    // nothing. `taken` means that a warning follows the input dialog.
    void addAndRename_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("select");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("tile_tabs");
        QTest::addColumn<QString>("current");

        // Four tabs with Old hidden, so three pages. The two Work tiles stand around the Main
        // tile, which shows whether a rename reaches both and leaves the order alone.
        const QByteArray three =
            R"({"tabs": ["Main", "Work", "Home", "Old"], "hidden_tabs": ["Old"], "tiles": [)" +
            tile_entry("w1", "Work") + "," + tile_entry("m1", "Main") + "," + tile_entry("w2", "Work") + "]}";
        const QStringList tabs{QStringLiteral("Main"), QStringLiteral("Work"), QStringLiteral("Home"),
                               QStringLiteral("Old")};
        const QStringList hidden{QStringLiteral("Old")};
        const QStringList tile_tabs{QStringLiteral("Work"), QStringLiteral("Main"), QStringLiteral("Work")};
        const QString add = QStringLiteral("add");
        const QString rename = QStringLiteral("rename");
        const QString home = QStringLiteral("Home");
        const QString work = QStringLiteral("Work");

        // "  Work  " must be stored as "Work". This file names neither hidden tabs nor tiles, so
        // both expected lists are empty.
        QTest::addRow("add trims and selects the new tab")
            << QByteArray(R"({"tabs": ["Main"]})") << add << QString() << false << QStringLiteral("  Work  ")
            << false << QStringList{QStringLiteral("Main"), work} << QStringList() << QStringList() << work;
        // Old has no page, yet its name is in use: the check has to cover the hidden tabs too.
        QTest::addRow("add a hidden tab's name") << three << add << home << false << QStringLiteral("Old")
                                                 << true << tabs << hidden << tile_tabs << home;
        // Trimming comes before the check for a taken name, so " Main\t" collides with Main.
        QTest::addRow("add a taken name typed with spaces")
            << three << add << home << false << QStringLiteral(" Main\t") << true << tabs << hidden
            << tile_tabs << home;
        // Names are compared with regard to case, so "home" may stand beside "Home". The new tab
        // goes to the end of the list, even behind the hidden Old.
        QTest::addRow("add differs only in case")
            << three << add << home << false << QStringLiteral("home") << false
            << (tabs + QStringList{QStringLiteral("home")}) << hidden << tile_tabs << QStringLiteral("home");
        // Nothing is left after trimming, and the command ends without a change and without a
        // warning.
        QTest::addRow("add white space only") << three << add << home << false << QStringLiteral(" \t ")
                                              << false << tabs << hidden << tile_tabs << home;
        QTest::addRow("add cancelled") << three << add << home << true << QStringLiteral("New") << false
                                       << tabs << hidden << tile_tabs << home;
        // Confirming the prefilled name unchanged counts as taken and brings up the warning.
        QTest::addRow("rename to its own name")
            << three << rename << work << false << work << true << tabs << hidden << tile_tabs << work;
        QTest::addRow("rename to a hidden tab's name")
            << three << rename << work << false << QStringLiteral("Old") << true << tabs << hidden
            << tile_tabs << work;
        // Both Work tiles must follow to "work"; a tile left behind would name a tab that no
        // longer exists. The tab stays second in the list.
        QTest::addRow("rename Work to work moves its tiles, keeps its place")
            << three << rename << work << false << QStringLiteral(" work ") << false
            << QStringList{QStringLiteral("Main"), QStringLiteral("work"), home, QStringLiteral("Old")}
            << hidden << QStringList{QStringLiteral("work"), QStringLiteral("Main"), QStringLiteral("work")}
            << QStringLiteral("work");
        QTest::addRow("rename first tab")
            << three << rename << QStringLiteral("Main") << false << QStringLiteral("Start") << false
            << QStringList{QStringLiteral("Start"), work, home, QStringLiteral("Old")} << hidden
            << QStringList{work, QStringLiteral("Start"), work} << QStringLiteral("Start");
        QTest::addRow("rename white space only") << three << rename << work << false << QStringLiteral("   ")
                                                 << false << tabs << hidden << tile_tabs << work;
        QTest::addRow("rename cancelled") << three << rename << work << true << QStringLiteral("Other")
                                          << false << tabs << hidden << tile_tabs << work;
    }
    void addAndRename()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, command);
        QFETCH(QString, select);
        QFETCH(bool, cancelled);
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, tile_tabs);
        QFETCH(QString, current);

        auto w = open(file, select);
        QVERIFY(w);
        const QString before_current = w->current_tab();
        const QByteArray before = read_file(cfg_file());
        const QList<QWidget *> before_pages = pages(*w);
        // Earlier rows may have left breadcrumbs in this process, so only the difference counts.
        const int crumbs_before = tab_breadcrumbs();

        // The first step answers the input dialog, and a second one exists only where the warning
        // is expected. A warning that comes unexpectedly is rejected by the script and then makes
        // the kinds() comparison fail.
        std::vector<ModalScript::Step> steps{cancelled ? cancel() : type_text(typed)};
        if (taken) {
            steps.push_back(press(QMessageBox::Ok));
        }
        ModalScript script(steps);
        if (command == QLatin1String("add")) {
            w->add_tab();
        } else {
            w->rename_tab();
        }

        const bool add = command == QLatin1String("add");
        // A taken name leads to one warning and then the end: no second input dialog may follow
        // it.
        QCOMPARE(script.kinds(), taken ? (QStringList{INPUT, BOX}) : QStringList{INPUT});
        QCOMPARE(script.seen[0].title, add ? QStringLiteral("Add Tab") : QStringLiteral("Rename Tab"));
        QCOMPARE(script.seen[0].text, QStringLiteral("Tab name:"));
        // Adding starts with an empty field, renaming with the current name.
        QCOMPARE(script.seen[0].value, add ? QString() : before_current);
        if (taken) {
            compare_modal(script.seen[1], QStringLiteral("Tab exists"),
                          QStringLiteral("A tab with that name exists already."));
        }

        QCOMPARE(w->config().tabs, tabs);
        QCOMPARE(w->config().hidden_tabs, hidden);
        QCOMPARE(tile_field(w->config(), &Tile::tab), tile_tabs);
        QCOMPARE(w->current_tab(), current);
        // Neither adding nor renaming leaves a breadcrumb.
        QCOMPARE(tab_breadcrumbs(), crumbs_before);

        // Derived from the data: if the expected tabs equal those of the file, as in the
        // cancelled, blank and taken rows, nothing may have been rebuilt or saved.
        const bool changed = tabs != json_strings(nlohmann::json::parse(before.toStdString())["tabs"]);
        if (changed) {
            QCOMPARE(page_labels(*w), visible_tabs(w->config()));
            QCOMPARE(read_file(cfg_file()), config_to_text(w->config()));
        } else {
            // The same widgets, not merely the same labels: a command without effect must not
            // rebuild the pages.
            QCOMPARE(pages(*w), before_pages);
            QCOMPARE(read_file(cfg_file()), before);
        }
    }

    void deleteQuestionShowsNameAsText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // Start and end both hold pieces of the name, so the shortening has to take place in its
        // middle.
        QTest::addRow("long name elided") << QString(5000, u'T') << QStringLiteral("Delete tab 'TTTT")
                                          << QStringLiteral("TTTT' and all its tiles?");
        QTest::addRow("markup stays text")
            << QStringLiteral("<b>B</b>") << QStringLiteral("Delete tab '<b>B</b>'")
            << QStringLiteral("' and all its tiles?");
    }

    void deleteQuestionShowsNameAsText()
    {
        QFETCH(QString, name);
        QFETCH(QString, start);
        QFETCH(QString, end);
        // The name is put between JSON quotes as it is, which works because neither row contains a
        // character that needs escaping.
        auto w = open(QByteArray(R"({"tabs": ["A", ")") + name.toUtf8() + "\"]}", name);
        QVERIFY(w);
        QCOMPARE(w->current_tab(), name);

        ModalScript script({press(QMessageBox::No)});
        w->delete_tab();

        QCOMPARE(script.kinds(), QStringList{BOX});
        const Modal &q = script.seen[0];
        // As plain text the box shows <b>B</b> literally; with automatic detection it could be
        // rendered as bold.
        QCOMPARE(q.format, Qt::PlainText);
        // The fixed words take 32 characters, 12 before the name and 20 after it, so a margin of
        // 40 allows for them and a name cut to about the limit.
        QVERIFY2(q.text.size() < DISPLAY_TEXT_LIMIT + 40, qPrintable(QString::number(q.text.size())));
        QVERIFY(q.text.startsWith(start));
        QVERIFY(q.text.endsWith(end));
        // U+2026 is the ellipsis. It must appear for the 5000 characters and must not for the
        // short markup name.
        QCOMPARE(q.text.contains(QChar(0x2026)), name.size() > DISPLAY_TEXT_LIMIT);
        // Shortening is for display only; the configuration still holds the full name.
        QCOMPARE(w->config().tabs, (QStringList{QStringLiteral("A"), name}));
    }

    void deleteTab_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("select");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("tile_names");
        QTest::addColumn<QString>("current");

        // The B tiles are second and last, so deleting B must take out two separate entries and
        // leave a1 and c1 in order.
        const QByteArray abc = R"({"tabs": ["A", "B", "C"], "tiles": [)" + tile_entry("a1", "A") + "," +
                               tile_entry("b1", "B") + "," + tile_entry("c1", "C") + "," +
                               tile_entry("b2", "B") + "]}";
        const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
        const QStringList all_tiles{QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("c1"),
                                    QStringLiteral("b2")};

        QTest::addRow("No keeps everything")
            << abc << b << false << QStringList{a, b, c} << QStringList() << all_tiles << b;
        // After deleting B the window goes to A, the first visible tab, and not to the neighbour
        // C.
        QTest::addRow("Yes removes the tab and its tiles")
            << abc << b << true << QStringList{a, c} << QStringList()
            << QStringList{QStringLiteral("a1"), QStringLiteral("c1")} << a;
        // A comes first in the list but is hidden, so B becomes current.
        QTest::addRow("first visible tab becomes current")
            << QByteArray(R"({"tabs": ["A", "B", "C"], "hidden_tabs": ["A"]})") << c << true
            << QStringList{a, b} << QStringList{a} << QStringList() << b;
        // Deleting A would leave only hidden tabs. B, the first one remaining, is therefore taken
        // off the hidden list, and C stays on it.
        QTest::addRow("deleting the only visible tab shows the first remaining")
            << QByteArray(R"({"tabs": ["A", "B", "C"], "hidden_tabs": ["B", "C"]})") << a << true
            << QStringList{b, c} << QStringList{c} << QStringList() << b;
    }
    void deleteTab()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, select);
        QFETCH(bool, yes);
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, tile_names);
        QFETCH(QString, current);

        auto w = open(file, select);
        QVERIFY(w);
        // delete_tab() works on the current page, so a selection that did not take effect would
        // delete another tab than the row describes.
        QCOMPARE(w->current_tab(), select);
        const QByteArray before = read_file(cfg_file());
        const QList<QWidget *> before_pages = pages(*w);
        const int crumbs_before = tab_breadcrumbs();

        ModalScript script({press(yes ? QMessageBox::Yes : QMessageBox::No)});
        w->delete_tab();

        QCOMPARE(script.kinds(), QStringList{BOX});
        const Modal &q = script.seen[0];
        QCOMPARE(q.title, QStringLiteral("Delete Tab"));
        QCOMPARE(q.text, QStringLiteral("Delete tab '%1' and all its tiles?").arg(select));
        QCOMPARE(q.icon, QMessageBox::Question);
        QCOMPARE(q.buttons, QMessageBox::Yes | QMessageBox::No);
        // With No as the default, a hasty Enter keeps the tab and its tiles.
        QCOMPARE(q.default_button, QMessageBox::No);

        QCOMPARE(w->config().tabs, tabs);
        QCOMPARE(w->config().hidden_tabs, hidden);
        QCOMPARE(tile_field(w->config(), &Tile::name), tile_names);
        QCOMPARE(w->current_tab(), current);
        QCOMPARE(tab_breadcrumbs(), crumbs_before);
        if (yes) {
            // Checked against the file as well, since a correct state in memory does not show that
            // it was saved.
            const auto json = saved();
            QCOMPARE(json_strings(json["tabs"]), tabs);
            QCOMPARE(json_strings(json["hidden_tabs"]), hidden);
            QStringList names;
            for (const auto &tile : json["tiles"]) {
                names.append(QString::fromStdString(tile["name"].get<std::string>()));
            }
            QCOMPARE(names, tile_names);
            QCOMPARE(page_labels(*w), visible_tabs(w->config()));
        } else {
            QCOMPARE(read_file(cfg_file()), before);
            QCOMPARE(pages(*w), before_pages);
        }
    }

    // The two refusals that protect the last tab and the last visible tab.
    void lastTabRefusals_data()
    {
        // `text` is what the user reads in the warning; action, reason and tab are the fields
        // expected in the breadcrumb.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("tab");

        const QString must_exist = QStringLiteral("At least one tab must exist.");
        const QString must_show = QStringLiteral("At least one tab must remain visible.");
        QTest::addRow("delete the only tab")
            << QByteArray(R"({"tabs": ["Solo"]})") << QStringLiteral("delete") << must_exist
            << QStringLiteral("delete") << QStringLiteral("last_tab") << QStringLiteral("Solo");
        // Solo is both the last tab and the last visible one. Hiding reports last_visible, while
        // deleting the same tab reports last_tab.
        QTest::addRow("hide the only tab")
            << QByteArray(R"({"tabs": ["Solo"]})") << QStringLiteral("toggle") << must_show
            << QStringLiteral("hide") << QStringLiteral("last_visible") << QStringLiteral("Solo");
        QTest::addRow("hide the only visible tab")
            << QByteArray(R"({"tabs": ["A", "B", "C"], "hidden_tabs": ["A", "C"]})")
            << QStringLiteral("toggle") << must_show << QStringLiteral("hide")
            << QStringLiteral("last_visible") << QStringLiteral("B");
    }
    void lastTabRefusals()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, command);
        QFETCH(QString, text);
        QFETCH(QString, action);
        QFETCH(QString, reason);
        QFETCH(QString, tab);

        // No selection is needed: these files leave one visible tab, which is then the current
        // one.
        auto w = open(file);
        QVERIFY(w);
        const QByteArray before = read_file(cfg_file());
        const QList<QWidget *> before_pages = pages(*w);
        const QStringList tabs_before = w->config().tabs;
        const QStringList hidden_before = w->config().hidden_tabs;
        const int blocked_before = count_breadcrumbs("tab_action_blocked");
        const int toggled_before = count_breadcrumbs("tab_visibility_toggle_single");

        ModalScript script({press(QMessageBox::Ok)});
        if (command == QLatin1String("delete")) {
            w->delete_tab();
        } else {
            // The menu entry is disabled in this state, and triggering a disabled action does
            // nothing. The command is called directly so that its own refusal is tested too.
            QVERIFY(!w->toggle_tab_action->isEnabled());
            w->toggle_current_tab_visibility();
        }

        QCOMPARE(script.kinds(), QStringList{BOX});
        compare_modal(script.seen[0], QStringLiteral("Not allowed"), text);
        QCOMPARE(count_breadcrumbs("tab_action_blocked"), blocked_before + 1);
        QCOMPARE(count_breadcrumbs("tab_visibility_toggle_single"), toggled_before);
        // The whole mapping is compared, so an additional or missing field fails just like a wrong
        // value.
        const DiagMapping expected{{"action", action}, {"reason", reason}, {"tab", tab}};
        QCOMPARE(last_breadcrumb_fields("tab_action_blocked"), expected);
        QCOMPARE(w->config().tabs, tabs_before);
        QCOMPARE(w->config().hidden_tabs, hidden_before);
        QCOMPARE(read_file(cfg_file()), before);
        QCOMPARE(pages(*w), before_pages);
        QCOMPARE(w->current_tab(), tab);
    }

    void hideCurrentTab()
    {
        auto w = open(R"({"tabs": ["A", "B", "C", "D"], "hidden_tabs": ["D"]})", QStringLiteral("C"));
        QVERIFY(w);
        QVERIFY(w->toggle_tab_action->isEnabled());
        const int toggled_before = count_breadcrumbs("tab_visibility_toggle_single");

        // Hiding asks nothing. The empty script is there so that an unexpected dialog is recorded
        // and closed instead of blocking the test.
        ModalScript script;
        w->toggle_tab_action->trigger();

        QCOMPARE(script.kinds(), QStringList());
        // C is appended behind D although it comes earlier among the tabs.
        QCOMPARE(w->config().hidden_tabs, (QStringList{QStringLiteral("D"), QStringLiteral("C")}));
        QCOMPARE(json_strings(saved()["hidden_tabs"]), w->config().hidden_tabs);
        QCOMPARE(page_labels(*w), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        // The hidden tab was current, so the window moves to the first visible one.
        QCOMPARE(w->current_tab(), QStringLiteral("A"));
        QCOMPARE(count_breadcrumbs("tab_visibility_toggle_single"), toggled_before + 1);
        const DiagMapping expected{{"tab", "C"}, {"visible", false}};
        QCOMPARE(last_breadcrumb_fields("tab_visibility_toggle_single"), expected);
    }

    // Hiding through the menu keeps the order of the clicks; the dialog stores tab order.
    void hiddenOrder()
    {
        auto w = open(R"({"tabs": ["A", "B", "C", "D"]})", QStringLiteral("C"));
        QVERIFY(w);
        w->toggle_current_tab_visibility();
        w->_set_current_tab_by_name(QStringLiteral("A"));
        w->toggle_current_tab_visibility();
        // C was hidden first and A second, hence this order.
        QCOMPARE(w->config().hidden_tabs, (QStringList{QStringLiteral("C"), QStringLiteral("A")}));
        QCOMPARE(json_strings(saved()["hidden_tabs"]),
                 (QStringList{QStringLiteral("C"), QStringLiteral("A")}));

        // The same choice confirmed in the dialog is stored in tab order.
        ModalScript script({boxes(QStringLiteral("0101"))});
        // The dialog already opens with "0101" and the same pattern is confirmed, so the only
        // effect is the reordering from C, A to A, C.
        w->manage_tab_visibility();
        QCOMPARE(script.kinds(), QStringList{VIS});
        QCOMPARE(script.seen[0].value, QStringLiteral("0101"));
        QCOMPARE(w->config().hidden_tabs, (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
        QCOMPARE(json_strings(saved()["hidden_tabs"]),
                 (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    }

    void dialogShowsEveryTab()
    {
        const QStringList tabs{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        // Z is hidden but is no tab: it gets no box and must not come back in result_hidden().
        TabVisibilityDialog dialog(tabs, {QStringLiteral("B"), QStringLiteral("Z")});
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage Tab Visibility"));
        QCOMPARE(dialog._boxes.size(), std::size_t(3));
        for (std::size_t i = 0; i < dialog._boxes.size(); ++i) {
            const auto &[name, box] = dialog._boxes[i];
            QCOMPARE(name, tabs[qsizetype(i)]);
            QCOMPARE(box->text(), name);
            QCOMPARE(box->isChecked(), name != QLatin1String("B"));
        }
        QCOMPARE(dialog.result_hidden(), QStringList{QStringLiteral("B")});
        // The boxes now read A checked, B checked, C unchecked. result_hidden() follows their
        // present state without the dialog having been accepted.
        dialog._boxes[2].second->setChecked(false);
        dialog._boxes[1].second->setChecked(true);
        QCOMPARE(dialog.result_hidden(), QStringList{QStringLiteral("C")});
        const auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    void dialogElidesLongNameAndKeepsIt()
    {
        const QString name = QString(5000, u'L');
        TabVisibilityDialog dialog({QStringLiteral("A"), name}, {});
        // Each entry pairs the real name with its box, so the label can be shortened without
        // losing the name.
        const auto &[kept, box] = dialog._boxes[1];
        QCOMPARE(kept, name);
        // Here the label is the name alone, so the limit holds without a margin and includes the
        // ellipsis.
        QVERIFY2(box->text().size() <= DISPLAY_TEXT_LIMIT, qPrintable(QString::number(box->text().size())));
        QVERIFY(box->text().contains(QChar(0x2026)));
        box->setChecked(false);
        // Built from the stored name; taking it from the label would hide a tab that does not
        // exist.
        QCOMPARE(dialog.result_hidden(), QStringList{name});
    }

    void visibilityDialog_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QStringList>("answers"); // box pattern then OK, or "cancel"
        QTest::addColumn<QStringList>("shown");   // the boxes as each showing opened
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QStringList>("hidden");

        // The hidden tabs are deliberately out of tab order here, D before B, so that the expected
        // list tells a stored choice from an untouched one.
        const QByteArray abcd = R"({"tabs": ["A", "B", "C", "D"], "hidden_tabs": ["D", "B"]})";
        const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C"),
                      d = QStringLiteral("D");
        const QString cancel = QStringLiteral("cancel");

        // OK counts as a choice even with the same boxes: the file is written and the hidden list
        // turns from D, B into B, D.
        QTest::addRow("OK without changes")
            << abcd << c << QStringList{QStringLiteral("1010")} << QStringList{QStringLiteral("1010")} << true
            << QStringList{b, d};
        QTest::addRow("hidden list follows tab order")
            << abcd << c << QStringList{QStringLiteral("0110")} << QStringList{QStringLiteral("1010")} << true
            << QStringList{a, d};
        QTest::addRow("show every tab") << abcd << a << QStringList{QStringLiteral("1111")}
                                        << QStringList{QStringLiteral("1010")} << true << QStringList();
        QTest::addRow("cancel") << abcd << c << QStringList{cancel} << QStringList{QStringLiteral("1010")}
                                << false << QStringList{d, b};
        // With no box checked the choice is refused and the dialog opens again, showing the
        // unchecked boxes and not the saved state. Cancelling then leaves D, B as it was.
        QTest::addRow("all unchecked, then cancel")
            << abcd << c << QStringList{QStringLiteral("0000"), cancel}
            << QStringList{QStringLiteral("1010"), QStringLiteral("0000")} << false << QStringList{d, b};
        // Opens three times: the refusal repeats until a box is checked, and only the last
        // pattern, with D visible, is applied.
        QTest::addRow("all unchecked twice, then one box")
            << abcd << c
            << QStringList{QStringLiteral("0000"), QStringLiteral("0000"), QStringLiteral("0001")}
            << QStringList{QStringLiteral("1010"), QStringLiteral("0000"), QStringLiteral("0000")} << true
            << QStringList{a, b, c};
    }
    void visibilityDialog()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, select);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, shown);
        QFETCH(bool, applied);
        QFETCH(QStringList, hidden);

        auto w = open(file, select);
        QVERIFY(w);
        // Every save puts a new file in place: the same file means nothing was written.
        const FileMark mark(cfg_file());
        const QList<QWidget *> before_pages = pages(*w);
        const int applied_before = count_breadcrumbs("tab_visibility_apply");

        std::vector<ModalScript::Step> steps;
        QStringList expected_kinds;
        for (const QString &answer : answers) {
            steps.push_back(boxes(answer));
            expected_kinds.append(VIS);
            // A pattern without a "1" is followed by the warning, which needs a step of its own.
            // "cancel" has no "1" either and is excluded by name. The answers 0000, 0000, 0001
            // thus make five steps: dialog, warning, dialog, warning, dialog.
            if (!answer.contains(QLatin1Char('1')) && answer != QLatin1String("cancel")) {
                steps.push_back(press(QMessageBox::Ok));
                expected_kinds.append(BOX);
            }
        }
        ModalScript script(steps);
        w->manage_tab_visibility();

        QCOMPARE(script.kinds(), expected_kinds);
        QStringList seen_boxes;
        for (const Modal &m : script.seen) {
            if (m.kind == VIS) {
                QCOMPARE(m.title, QStringLiteral("Manage Tab Visibility"));
                seen_boxes.append(m.value);
            } else {
                compare_modal(m, QStringLiteral("Not allowed"),
                              QStringLiteral("At least one tab must remain visible."));
            }
        }
        QCOMPARE(seen_boxes, shown);
        QCOMPARE(w->config().hidden_tabs, hidden);

        if (applied) {
            QCOMPARE(read_file(cfg_file()), config_to_text(w->config()));
            // The pages are rebuilt after OK even when the same tabs stay visible.
            QVERIFY(pages(*w) != before_pages);
            const QStringList visible = visible_tabs(w->config());
            QCOMPARE(page_labels(*w), visible);
            // Applying goes back to the first visible tab, even if the selected one is still
            // shown: the row without changes starts on C and ends on A.
            QCOMPARE(w->current_tab(), visible.first());
            QCOMPARE(count_breadcrumbs("tab_visibility_apply"), applied_before + 1);
            const DiagMapping fields = last_breadcrumb_fields("tab_visibility_apply");
            QCOMPARE(fields.size(), std::size_t(2));
            // Checked by position, as the fields are expected in this order, with exactly two of
            // them.
            QCOMPARE(fields.entries()[0].key, std::string("hidden_tabs"));
            QCOMPARE(diag_strings(fields.find("hidden_tabs")), hidden);
            QCOMPARE(fields.entries()[1].key, std::string("visible_tabs"));
            QCOMPARE(diag_strings(fields.find("visible_tabs")), visible);
        } else {
            // Stronger than comparing the text, which would not notice a save of identical
            // content.
            QVERIFY(mark.untouched());
            QCOMPARE(pages(*w), before_pages);
            QCOMPARE(w->current_tab(), select);
            QCOMPARE(count_breadcrumbs("tab_visibility_apply"), applied_before);
        }
    }

    // With the file unwritable each command keeps its change in memory, and the
    // pages show it; no breadcrumb, the failure shown by the failure hook. The
    // next save that works writes it.
    void saveFailure_data()
    {
        // `answer` depends on the command: a typed name for add and rename, a box pattern for the
        // dialog, and empty for hiding, which asks nothing. The delete row is answered with Yes
        // whatever stands here.
        QTest::addColumn<QString>("menu_entry");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QStringList>("hidden");

        const QString a = QStringLiteral("A"), b = QStringLiteral("B");
        QTest::addRow("add") << QStringLiteral("Add Tab") << QStringLiteral("New")
                             << QStringList{a, b, QStringLiteral("New")} << QStringList();
        QTest::addRow("rename") << QStringLiteral("Rename Tab") << QStringLiteral("X")
                                << QStringList{QStringLiteral("X"), b} << QStringList();
        QTest::addRow("delete") << QStringLiteral("Delete Tab") << QStringLiteral("yes") << QStringList{b}
                                << QStringList();
        QTest::addRow("hide") << QStringLiteral("Hide Current Tab") << QString() << QStringList{a, b}
                              << QStringList{a};
        QTest::addRow("dialog") << QStringLiteral("Manage Tab Visibility…") << QStringLiteral("01")
                                << QStringList{a, b} << QStringList{a};
    }
    void saveFailure()
    {
        QFETCH(QString, menu_entry);
        QFETCH(QString, answer);
        QFETCH(QStringList, tabs);
        QFETCH(QStringList, hidden);

        // A is the first page and stays current, so it is the tab that rename, delete and hide act
        // on.
        auto w = open(R"({"tabs": ["A", "B"], "tiles": [)" + tile_entry("a1", "A") + "]}");
        QVERIFY(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QAction *action = tabs_menu_action(*w, menu_entry);
        QVERIFY(action);
        const QList<QWidget *> before_pages = pages(*w);
        clear_breadcrumbs_for_tests(); // the ring is small: older records would fall out

        // A folder now takes the place of the file, so writing it fails whoever runs the test;
        // removing write permission would not stop root.
        QVERIFY(QFile::remove(cfg_file()));
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("config.json")));

        std::vector<ModalScript::Step> steps;
        // Chooses the step for the dialog this command opens. Hiding matches no branch and adds
        // none.
        if (menu_entry == QLatin1String("Delete Tab")) {
            steps.push_back(press(QMessageBox::Yes));
        } else if (menu_entry == QStringLiteral("Manage Tab Visibility…")) {
            steps.push_back(boxes(answer));
        } else if (!answer.isEmpty()) {
            steps.push_back(type_text(answer));
        }
        // Counted before the step for the failure report is added: 0 for hiding and 1 for the
        // other commands.
        const qsizetype command_modals = qsizetype(steps.size());
        steps.push_back(press(QMessageBox::Ok));
        {
            // Lives in a block of its own so that its timer is gone before the second script
            // starts; otherwise both would answer the same dialog.
            ModalScript script(steps);
            action->trigger();
            QCOMPARE(script.seen.size(), command_modals + 1);
            // The report comes last, after the command's own dialog, and has to name the file that
            // could not be written.
            const Modal &report = script.seen.last();
            QCOMPARE(report.kind, CRASH);
            QVERIFY2(report.text.contains(QStringLiteral("config.json")), qPrintable(report.text));
        }

        QCOMPARE(w->config().tabs, tabs);
        QCOMPARE(w->config().hidden_tabs, hidden);
        // The pages show what memory holds.
        QVERIFY(pages(*w) != before_pages);
        QCOMPARE(page_labels(*w), visible_tabs(w->config()));
        // Zero and not a difference, because the breadcrumbs were cleared above.
        QCOMPARE(tab_breadcrumbs(), 0);
        QVERIFY(w->isVisible());

        // Once the file can be written again, the next command writes the kept change too.
        QVERIFY(QDir(dir->path()).rmdir(QStringLiteral("config.json")));
        // Only the input dialog is expected now; a further failure report would appear in kinds().
        ModalScript later({type_text(QStringLiteral("Later"))});
        tabs_menu_action(*w, QStringLiteral("Add Tab"))->trigger();
        QCOMPARE(later.kinds(), QStringList{INPUT});
        // The earlier change and the new tab are both in the file, so a save writes the whole
        // state in memory and not just the latest command.
        QCOMPARE(json_strings(saved()["tabs"]), tabs + QStringList{QStringLiteral("Later")});
        QCOMPARE(json_strings(saved()["hidden_tabs"]), hidden);
        QCOMPARE(w->current_tab(), QStringLiteral("Later"));
    }
};

// These tests create widgets, so the main function has to set up a QApplication.
QTEST_MAIN(TestTabCommands)
#include "test_tab_commands.moc"
