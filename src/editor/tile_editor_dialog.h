#pragma once

#include "config/launcher_model.h"
#include "editor/favicon.h"
#include "launch/system_context.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kalvoro {

// What the editor leaves behind on OK; the tile commands copy it into a Tile.
struct TileEditorResult
{
    QString name;
    QString url;
    QString tab;
    std::optional<QString> icon;
    std::optional<QString> browser;
    std::optional<QString> chrome_profile;
    QString open_target;

    bool operator==(const TileEditorResult &other) const = default;
};

// Trimmed; "https://" put in front unless the text already begins with a scheme
// ("HTTP://h" and "localhost:3000" stay as they are). Empty stays empty.
QString _normalize_url(const QString &raw);

// The modal form that describes one tile, new or edited. It never touches the
// configuration: OK leaves `data`, with the icon placed in the icon folder.
class TileEditorDialog : public QDialog
{
    Q_OBJECT

public:
    // `system` answers the questions about Chrome on Windows; it outlives the dialog.
    TileEditorDialog(const SystemContext &system, const QStringList &tabs, const QStringList &browsers,
                     const QString &icon_dir, FaviconFetcher fetch_favicon,
                     const std::optional<Tile> &tile = std::nullopt, QWidget *parent = nullptr);

    void accept() override;
    void reject() override;

    void _update_ok();
    void _update_icon_preview();
    void _browse_icon();
    void _fetch_icon();
    void _refresh_chrome_profile_visibility();
    // Whether the browser choice (a browser combo text) resolves to Chrome; false off Windows.
    bool _is_effective_browser_chrome(const QString &choice) const;

    std::optional<QString> _icon_path;
    std::optional<TileEditorResult> data;

    QLineEdit *name_edit = nullptr;
    QLineEdit *url_edit = nullptr;
    QLabel *icon_preview = nullptr;
    QPushButton *browse_button = nullptr;
    QPushButton *fetch_button = nullptr;
    QComboBox *tab_combo = nullptr;
    QComboBox *browser_combo = nullptr;
    QComboBox *open_target_combo = nullptr;
    QLabel *chromeProfileLabel = nullptr;
    QComboBox *chromeProfileCombo = nullptr;
    QDialogButtonBox *button_box = nullptr;

private:
    QHBoxLayout *_build_icon_row();
    void _build_choices(const QStringList &tabs, const QStringList &browsers,
                        const std::optional<Tile> &tile);
    void _build_chrome_profile_choice(const std::optional<Tile> &tile);
    void _build_layout(QHBoxLayout *icon_row);
    void _connect_inputs();

    // The fetcher under a busy cursor with the dialog taking no input; any
    // failure counts as no icon.
    std::optional<QString> _call_fetcher(const QString &url);
    // The chosen icon as a file of the icon folder, copied there when needed.
    std::optional<QString> _place_icon(const QString &chosen) const;

    const SystemContext &m_system;
    QString m_icon_dir;
    FaviconFetcher m_fetch_favicon;
    bool m_busy = false;
};

} // namespace kalvoro
