// Tab commands: add, rename, delete, hide/show and the visibility dialog.
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/elide_text.h"
#include "window/main_window.h"
#include "window/tab_visibility_dialog.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>
#include <optional>

namespace kalvoro {
namespace {

// Asks for a tab name; nullopt on cancel or when nothing but white space was typed.
std::optional<QString> _ask_tab_name(QWidget *parent, const QString &title, const QString &initial)
{
    QInputDialog dialog(parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setWindowTitle(title);
    dialog.setLabelText(QStringLiteral("Tab name:"));
    dialog.setTextValue(initial);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QString name = dialog.textValue().trimmed();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

void _warn_tab_exists(QWidget *parent)
{
    QMessageBox::warning(parent, QStringLiteral("Tab exists"),
                         QStringLiteral("A tab with that name exists already."));
}

void _warn_last_visible(QWidget *parent)
{
    QMessageBox::warning(parent, QStringLiteral("Not allowed"),
                         QStringLiteral("At least one tab must remain visible."));
}

DiagList _diag_list(const QStringList &names)
{
    DiagList list;
    list.reserve(std::size_t(names.size()));
    for (const QString &name : names) {
        list.emplace_back(name);
    }
    return list;
}

} // namespace

// Each command asks first, then commits its change: a failed save throws out of
// the command with the change held in memory and shown.

void Main::add_tab()
{
    const std::optional<QString> name = _ask_tab_name(this, QStringLiteral("Add Tab"), QString());
    if (!name) {
        return;
    }
    if (cfg.tabs.contains(*name)) {
        _warn_tab_exists(this);
        return;
    }
    if (_commit([name = *name](LauncherConfig &c) { return change_add_tab(c, name); },
                [this] { rebuild(); })) {
        _set_current_tab_by_name(*name);
    }
}

void Main::rename_tab()
{
    const QString old_name = current_tab();
    const std::optional<QString> new_name = _ask_tab_name(this, QStringLiteral("Rename Tab"), old_name);
    if (!new_name) {
        return;
    }
    // The unchanged name counts as taken too: renaming to itself is refused.
    if (cfg.tabs.contains(*new_name)) {
        _warn_tab_exists(this);
        return;
    }
    if (_commit([old_name, new_name = *new_name](
                    LauncherConfig &c) { return change_rename_tab(c, old_name, new_name); },
                [this] { rebuild(); })) {
        _set_current_tab_by_name(*new_name);
    }
}

void Main::delete_tab()
{
    const QString name = current_tab();
    if (cfg.tabs.size() == 1) {
        QMessageBox::warning(this, QStringLiteral("Not allowed"),
                             QStringLiteral("At least one tab must exist."));
        record_breadcrumb("tab_action_blocked",
                          {{"action", "delete"}, {"reason", "last_tab"}, {"tab", name}});
        return;
    }
    QMessageBox question(QMessageBox::Question, QStringLiteral("Delete Tab"),
                         QStringLiteral("Delete tab '%1' and all its tiles?").arg(elide_middle(name)),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    // A name is text, never markup.
    question.setTextFormat(Qt::PlainText);
    if (question.exec() != QMessageBox::Yes) {
        return;
    }
    _commit([name](LauncherConfig &c) { return change_delete_tab(c, name); }, [this] { rebuild(); });
}

void Main::toggle_current_tab_visibility()
{
    const QString name = current_tab();
    const bool hidden = cfg.hidden_tabs.contains(name);
    // The menu entry is disabled in this case; a call that gets here anyway is refused.
    if (!hidden && _visible_tabs().size() <= 1) {
        _warn_last_visible(this);
        record_breadcrumb("tab_action_blocked",
                          {{"action", "hide"}, {"reason", "last_visible"}, {"tab", name}});
        return;
    }
    if (!_commit([name, hide = !hidden](LauncherConfig &c) { return change_tab_hidden(c, name, hide); },
                 [this] { rebuild(); })) {
        return;
    }
    _set_current_tab_by_name(name);
    record_breadcrumb("tab_visibility_toggle_single",
                      {{"tab", name}, {"visible", !cfg.hidden_tabs.contains(name)}});
}

void Main::manage_tab_visibility()
{
    TabVisibilityDialog dialog(cfg.tabs, cfg.hidden_tabs, this);
    QStringList hidden;
    // The same dialog comes back after the warning, so the user's boxes stay as left.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) {
            return;
        }
        hidden = dialog.result_hidden();
        if (hidden.size() < cfg.tabs.size()) {
            break;
        }
        _warn_last_visible(this);
    }
    if (!_commit([hidden](LauncherConfig &c) { return change_hidden_tabs(c, hidden); },
                 [this] { rebuild(); })) {
        return;
    }
    const QStringList visible = _visible_tabs();
    _set_current_tab_by_name(visible.value(0));
    record_breadcrumb("tab_visibility_apply",
                      {{"hidden_tabs", _diag_list(cfg.hidden_tabs)}, {"visible_tabs", _diag_list(visible)}});
}

} // namespace kalvoro
