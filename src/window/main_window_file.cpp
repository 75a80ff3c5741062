// Following config.json while it is edited by other programs.
#include "config/config_store.h"
#include "config/config_watcher.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/debug_scaffold.h"
#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

#include <utility>

namespace kalvoro {
namespace {

// Brings config.json and the window's cfg back together, both when a command commits a change and
// when an outside edit is looked for. A readable edit replaces cfg, and the changes held in
// _pending are then run again on it; an unreadable one stays on disk while new changes collect in
// _pending and a notice is shown. Both routes share _pending, _notified_digest and the single
// _file_notice. The new config is taken first, held changes are replayed next, and the pages are
// rebuilt last.
const QString FILE_NOTICE_TITLE = QStringLiteral("Configuration file has an error");

QMessageBox *_non_modal_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                            const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::NoButton, parent);
    // Error text may hold characters that look like markup; as plain text they are shown
    // literally.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    // The box deletes itself once closed, so a caller that keeps it must test its pointer before
    // each use.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

// Returns true when the change is in cfg, even if it could not be written yet. A copy of the
// change may be queued and run later on other content, so it must look up its target in the config
// it is given.
bool Main::_commit(const ConfigChange &change, const std::function<void()> &show)
{
    ConfigFileCheck check = _file.check();
    const bool reloaded = check.state == ConfigFileCheck::State::Changed;
    if (reloaded) {
        _take_outside_config(std::move(*check.config), check.digest);
        // Emptied before the replay so that nothing is applied twice, and run in the order made,
        // ahead of the new change.
        for (const ConfigChange &pending : std::exchange(_pending, {})) {
            pending(cfg);
        }
        _close_file_notice();
    }
    // The caller's show covers its own change only; after a reload any page may differ, so a full
    // rebuild takes its place.
    const std::function<void()> refresh =
        reloaded ? std::function<void()>([this] { _rebuild_keeping_tab(); }) : show;
    if (!change(cfg)) {
        // cfg was replaced even though the change was refused, and the pages still show the old
        // tiles.
        if (reloaded) {
            _rebuild_keeping_tab();
        }
        record_breadcrumb("config_change_dropped", {{"reason", "outside_edit"}});
        _non_modal_box(this, QMessageBox::Information, QStringLiteral("Not applied"),
                       QStringLiteral("config.json was changed by another program, and what this command was "
                                      "for is no longer in it. The window now shows the file as it is."))
            ->show();
        return false;
    }
    if (check.state == ConfigFileCheck::State::Malformed) {
        // Memory and the window keep the change; the user's text stays on disk.
        _pending.push_back(change);
        refresh();
        _show_file_notice(check.error);
        return true;
    }
    _save_and_show(refresh);
    return true;
}

void Main::_check_outside_edit()
{
    // Pages are not replaced under an open dialog, menu or drag: look again later.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
        QApplication::mouseButtons() != Qt::NoButton) {
        _watcher->retry_later();
        return;
    }
    ConfigFileCheck check = _file.check();
    switch (check.state) {
    case ConfigFileCheck::State::Unchanged:
        // The file holds what we last wrote again (an edit undone): changes held
        // back meanwhile can go in now.
        if (!_pending.empty()) {
            // cfg already contains the held changes, because _commit applied them before queuing
            // them. Saving is enough; a replay would apply them twice.
            _pending.clear();
            _close_file_notice();
            _file.save(cfg);
        }
        return;
    case ConfigFileCheck::State::Malformed:
        // The same broken text is reported once. A further edit that is still broken has another
        // digest and updates the notice.
        if (check.digest != _notified_digest) {
            _notified_digest = check.digest;
            record_breadcrumb("config_reload_failed", {{"error", check.error}});
            _show_file_notice(check.error);
        }
        return;
    case ConfigFileCheck::State::Changed:
        break;
    }
    _take_outside_config(std::move(*check.config), check.digest);
    bool write_back = check.normalised;
    for (const ConfigChange &pending : std::exchange(_pending, {})) {
        // The call stands left of the || on purpose: with write_back already true, the other order
        // would skip every remaining change.
        write_back = pending(cfg) || write_back;
    }
    _close_file_notice();
    try {
        if (write_back) {
            _file.save(cfg);
        }
    } catch (...) {
        // cfg has been replaced by now, so the pages must follow it even when the save fails.
        _rebuild_keeping_tab();
        throw;
    }
    _rebuild_keeping_tab();
}

// Changes cfg and the state that mirrors it, but not the pages: callers rebuild after replaying
// their held changes.
void Main::_take_outside_config(LauncherConfig fresh, const QByteArray &digest)
{
    // Where the window stands is this process's business, not the file's.
    fresh.window_x = cfg.window_x;
    fresh.window_y = cfg.window_y;
    fresh.window_w = cfg.window_w;
    fresh.window_h = cfg.window_h;
    cfg = std::move(fresh);
    _file.adopt(digest);
    record_breadcrumb("config_reload", {{"tiles", qsizetype(cfg.tiles.size())}, {"tabs", cfg.tabs.size()}});
    // A readable file ends the episode, so the same broken text is reported again if it returns.
    _notified_digest.clear();
    if (!cfg.auto_fit) {
        _computed_columns = cfg.columns;
    }
    setWindowTitle(cfg.title);
    // Without the blocker, setChecked would emit toggled as if the user had switched auto-fit,
    // while this only mirrors the file.
    const QSignalBlocker blocker(auto_fit_action);
    auto_fit_action->setChecked(cfg.auto_fit);
}

void Main::_rebuild_keeping_tab()
{
    // Read before the rebuild, and kept by name because an index may mean another tab once the
    // file has reordered them.
    const QString tab = current_tab();
    rebuild();
    _set_current_tab_by_name(tab);
}

void Main::_show_file_notice(const QString &error)
{
    const QString text =
        QStringLiteral(
            "config.json was changed by another program and cannot be read:\n\n%1\n\n"
            "Kalvoro leaves the file as it is and keeps your tiles in the window. Fix the file and "
            "Kalvoro reads it again, or replace it with what the window shows.")
            .arg(error);
    // A notice still open gets the new error text, so repeated bad edits do not stack up boxes.
    if (_file_notice) {
        _file_notice->setText(text);
        _file_notice->show();
        return;
    }
    _file_notice = _non_modal_box(this, QMessageBox::Warning, FILE_NOTICE_TITLE, text);
    QPushButton *replace =
        _file_notice->addButton(QStringLiteral("Replace File"), QMessageBox::DestructiveRole);
    // Replacing loses the user's text: never the answer to a stray Enter.
    _file_notice->setDefaultButton(_file_notice->addButton(QMessageBox::Close));
    connect(replace, &QPushButton::clicked, this, [this] {
        guard_user_action([this] {
            // The whole of cfg is about to be written, held changes included, so none may be left
            // to replay.
            _pending.clear();
            _notified_digest.clear();
            record_breadcrumb("config_replaced");
            _file.save(cfg);
        });
    });
    _file_notice->show();
}

QMessageBox *Main::file_notice() const
{
    return _file_notice.data();
}

void Main::_close_file_notice()
{
    if (_file_notice) {
        _file_notice->close();
    }
}

// Only asks; the caller does the writing. With no held changes there is nothing to lose, so it
// answers false and the file's text stays.
bool Main::_replace_malformed_on_close(const QString &error)
{
    if (_pending.empty()) {
        return false;
    }
    QMessageBox box(
        QMessageBox::Warning, FILE_NOTICE_TITLE,
        QStringLiteral("config.json was changed by another program and cannot be read:\n\n%1\n\n"
                       "Replace it with the window's tiles and tabs? Your changes made since then are "
                       "lost otherwise; the file's text is lost if you replace it.")
            .arg(error),
        QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton *replace = box.addButton(QStringLiteral("Replace File"), QMessageBox::DestructiveRole);
    box.setDefaultButton(box.addButton(QStringLiteral("Keep File"), QMessageBox::RejectRole));
    box.exec();
    return box.clickedButton() == replace;
}

void Main::bring_to_front()
{
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
    record_breadcrumb("window_activate_request");
}

} // namespace kalvoro
