/*
 * Shows one tile as a form and turns the form into a TileEditorResult on OK. The constructor
 * builds and fills the widgets, sets their first state and connects the signals. Browsing and
 * fetching change only _icon_path and the preview; accept() reads the fields, fetches an icon if
 * none is set, has _place_icon bring it into the icon folder and fills `data` before closing.
 * While _call_fetcher waits, m_busy makes accept, reject, browse and fetch return at once.
 */
#include "editor/tile_editor_dialog.h"

#include "launch/browser_chrome_win.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace kalvoro {

namespace {

constexpr int PREVIEW_SIZE = 64;
// Free names tried for an icon whose name is taken: "name-2.png" up to this.
constexpr int MAX_ICON_NAME_TRIES = 1000;
// Bytes read from each file per step, so large files are not loaded whole.
constexpr qint64 COMPARE_CHUNK = 64 * 1024;

// Both the text shown and the marker for "no browser chosen": accept() and
// _is_effective_browser_chrome compare against it, so a listed browser with this exact name would
// count as the default.
const QString DEFAULT_BROWSER = QStringLiteral("Default");

bool _is_scheme_start(QStringView text)
{
    const qsizetype colon = text.indexOf(u':');
    // Covers a missing colon (-1) and a leading one (0), so text[0] below exists.
    if (colon < 1) {
        return false;
    }
    const auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (!letter(text[0].unicode())) {
        return false;
    }
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = text[i].unicode();
        if (!letter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') {
            return false;
        }
    }
    return true;
}

// A file that cannot be opened counts as different, which makes _place_icon try the next name
// instead of reusing a file it could not check.
bool _same_content(const QString &a, const QString &b)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) {
        return false;
    }
    while (!fa.atEnd()) {
        const QByteArray chunk = fa.read(COMPARE_CHUNK);
        // An empty chunk before the end means the read failed; leaving here also keeps the loop
        // from running forever.
        if (chunk.isEmpty() || chunk != fb.read(COMPARE_CHUNK)) {
            return false;
        }
    }
    return fb.atEnd();
}

// A value not in the list leaves the selection alone, which in a freshly filled combo is the first
// entry.
void _select_data(QComboBox *combo, const QString &value)
{
    const int index = combo->findData(value);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    }
}

void _select_text(QComboBox *combo, const QString &value)
{
    const int index = combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    }
}

} // namespace

QString _normalize_url(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty() || _is_scheme_start(text)) {
        return text;
    }
    return QStringLiteral("https://") + text;
}

TileEditorDialog::TileEditorDialog(const SystemContext &system, const QStringList &tabs,
                                   const QStringList &browsers, const QString &icon_dir,
                                   FaviconFetcher fetch_favicon, const std::optional<Tile> &tile,
                                   QWidget *parent)
    : QDialog(parent), m_system(system), m_icon_dir(icon_dir), m_fetch_favicon(std::move(fetch_favicon))
{
    setWindowTitle(QStringLiteral("Tile"));
    if (tile && tile->icon) {
        _icon_path = tile->icon;
    }
    // Built in the order the fields take the focus with Tab.
    name_edit = new QLineEdit(tile ? tile->name : QString(), this);
    // The text is shown as stored; normalizing waits until a fetch or OK.
    url_edit = new QLineEdit(tile ? tile->url : QString(), this);
    QHBoxLayout *icon_row = _build_icon_row();
    _build_choices(tabs, browsers, tile);
    _build_chrome_profile_choice(tile);
    _build_layout(icon_row);

    _update_icon_preview();
    // Needs button_box, so it cannot run before _build_layout.
    _update_ok();
    _connect_inputs();
    // The browser was preselected before its signal was connected, so the profile row needs this
    // one direct call.
    _refresh_chrome_profile_visibility();
}

// The widgets belong to the dialog, but the returned row has no parent until _build_layout adds it
// to the form.
QHBoxLayout *TileEditorDialog::_build_icon_row()
{
    icon_preview = new QLabel(this);
    icon_preview->setFixedSize(PREVIEW_SIZE, PREVIEW_SIZE);
    // The pixmap is scaled to fit already; scaled contents would stretch it to the box.
    icon_preview->setAlignment(Qt::AlignCenter);
    browse_button = new QPushButton(QStringLiteral("Browse…"), this);
    fetch_button = new QPushButton(QStringLiteral("Fetch Favicon"), this);
    auto *icon_row = new QHBoxLayout;
    icon_row->addWidget(icon_preview);
    icon_row->addWidget(browse_button);
    icon_row->addWidget(fetch_button);
    return icon_row;
}

void TileEditorDialog::_build_choices(const QStringList &tabs, const QStringList &browsers,
                                      const std::optional<Tile> &tile)
{
    tab_combo = new QComboBox(this);
    tab_combo->addItems(tabs);
    if (tile) {
        _select_text(tab_combo, tile->tab);
    }

    browser_combo = new QComboBox(this);
    browser_combo->addItem(DEFAULT_BROWSER);
    browser_combo->addItems(browsers);
    // A missing or empty browser leaves the first entry, DEFAULT_BROWSER, selected.
    if (tile && tile->browser && !tile->browser->isEmpty()) {
        _select_text(browser_combo, *tile->browser);
    }

    open_target_combo = new QComboBox(this);
    // The second argument is the value kept in the tile; _select_data searches it and accept()
    // reads it back, so the visible text can change without affecting stored tiles.
    open_target_combo->addItem(QStringLiteral("New tab in existing window"), QStringLiteral("tab"));
    open_target_combo->addItem(QStringLiteral("New browser window"), QStringLiteral("window"));
    if (tile) {
        _select_data(open_target_combo, tile->open_target);
    }
}

void TileEditorDialog::_build_chrome_profile_choice(const std::optional<Tile> &tile)
{
    chromeProfileLabel = new QLabel(QStringLiteral("Chrome profile"), this);
    chromeProfileCombo = new QComboBox(this);
    // Its empty data is what accept() takes as "no profile"; off Windows it is the only entry.
    chromeProfileCombo->addItem(QStringLiteral("None (use Chrome default)"), QString());
    if (m_system.platform.is_windows()) {
        for (const ChromeProfile &profile : list_chrome_profiles(m_system)) {
            chromeProfileCombo->addItem(profile.label, profile.dir_id);
        }
    }
    if (tile && tile->chrome_profile && !tile->chrome_profile->isEmpty()) {
        _select_data(chromeProfileCombo, *tile->chrome_profile);
    }
    chromeProfileLabel->hide();
    chromeProfileCombo->hide();
}

// Rows follow the order in which the widgets were created, so Tab moves down the form; a new field
// has to be put in the same position in both places.
void TileEditorDialog::_build_layout(QHBoxLayout *icon_row)
{
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), name_edit);
    form->addRow(QStringLiteral("URL:"), url_edit);
    form->addRow(QStringLiteral("Icon:"), icon_row);
    form->addRow(QStringLiteral("Tab:"), tab_combo);
    form->addRow(QStringLiteral("Browser:"), browser_combo);
    form->addRow(QStringLiteral("Open in:"), open_target_combo);
    form->addRow(chromeProfileLabel, chromeProfileCombo);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(button_box);
}

void TileEditorDialog::_connect_inputs()
{
    // Connected to the overrides, so the buttons pass the m_busy check too.
    connect(button_box, &QDialogButtonBox::accepted, this, &TileEditorDialog::accept);
    connect(button_box, &QDialogButtonBox::rejected, this, &TileEditorDialog::reject);
    connect(browse_button, &QPushButton::clicked, this, &TileEditorDialog::_browse_icon);
    connect(fetch_button, &QPushButton::clicked, this, &TileEditorDialog::_fetch_icon);
    connect(name_edit, &QLineEdit::textChanged, this, &TileEditorDialog::_update_ok);
    connect(url_edit, &QLineEdit::textChanged, this, &TileEditorDialog::_update_ok);
    connect(browser_combo, &QComboBox::currentIndexChanged, this,
            &TileEditorDialog::_refresh_chrome_profile_visibility);
}

// Trims as accept() does, so a name or URL made only of spaces keeps OK disabled.
void TileEditorDialog::_update_ok()
{
    const bool ready = !name_edit->text().trimmed().isEmpty() && !url_edit->text().trimmed().isEmpty();
    button_box->button(QDialogButtonBox::Ok)->setEnabled(ready);
}

// A file that is missing or does not load as an image only clears the preview; _icon_path stays
// set, and accept() still tries to place it.
void TileEditorDialog::_update_icon_preview()
{
    if (_icon_path && QFileInfo::exists(*_icon_path)) {
        const QPixmap image(*_icon_path);
        if (!image.isNull()) {
            icon_preview->setPixmap(
                image.scaled(PREVIEW_SIZE, PREVIEW_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return;
        }
    }
    icon_preview->clear();
}

// Only remembers the path. The copy into the icon folder waits for accept(), so browsing and then
// cancelling adds no file there.
void TileEditorDialog::_browse_icon()
{
    if (m_busy) {
        return;
    }
    QFileDialog chooser(this, QStringLiteral("Choose icon"), m_icon_dir,
                        QStringLiteral("Images (*.png *.ico)"));
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    if (chooser.exec() != QDialog::Accepted) {
        return;
    }
    const QStringList chosen = chooser.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) {
        return;
    }
    _icon_path = chosen.first();
    _update_icon_preview();
}

void TileEditorDialog::_fetch_icon()
{
    if (m_busy) {
        return;
    }
    const QString url = _normalize_url(url_edit->text());
    if (url.isEmpty()) {
        return;
    }
    // A failed fetch keeps the icon chosen earlier.
    if (const std::optional<QString> icon = _call_fetcher(url)) {
        _icon_path = icon;
        _update_icon_preview();
    }
}

void TileEditorDialog::_refresh_chrome_profile_visibility()
{
    const bool chrome = _is_effective_browser_chrome(browser_combo->currentText());
    chromeProfileLabel->setVisible(chrome);
    chromeProfileCombo->setVisible(chrome);
}

bool TileEditorDialog::_is_effective_browser_chrome(const QString &choice) const
{
    if (!m_system.platform.is_windows()) {
        return false;
    }
    if (choice == DEFAULT_BROWSER) {
        return is_windows_default_browser_chrome(m_system);
    }
    // The choice may be a path or a plain name; the second test takes any text containing
    // "chrome", whatever its case.
    return is_chrome_path(choice) || choice.toLower().contains(QLatin1String("chrome"));
}

std::optional<QString> TileEditorDialog::_call_fetcher(const QString &url)
{
    if (!m_fetch_favicon) {
        return std::nullopt;
    }
    // The fetch waits on the GUI thread for up to its time-out: no second OK or
    // Fetch meanwhile, and a cursor that says so.
    m_busy = true;
    // Stops mouse and keyboard input, but an event loop inside the fetcher can still deliver a
    // close request, which is why m_busy is needed as well.
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString icon;
    try {
        icon = m_fetch_favicon(url).value_or(QString());
    } catch (...) {
        // Swallowed here so that the cursor, the enabled state and m_busy are restored after a
        // throw too.
        icon.clear();
    }
    // Override cursors form a stack: each set needs exactly one restore.
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    m_busy = false;
    if (icon.isEmpty()) {
        return std::nullopt;
    }
    return icon;
}

std::optional<QString> TileEditorDialog::_place_icon(const QString &chosen) const
{
    const QFileInfo source(chosen);
    if (!source.isFile()) {
        return std::nullopt;
    }
    const QDir dir(m_icon_dir);
    const QString destination = dir.filePath(source.fileName());
    // Compares the text of the paths only. The same file spelled differently goes on to the loop,
    // where its equal content returns `destination` at n = 1.
    if (chosen == destination) {
        return destination;
    }
    // Never replace a file another tile may show: a name taken by other content
    // moves on to "name-2.png", "name-3.png", ...; the same content is reused.
    const QString base = source.completeBaseName();
    // Only the last suffix is split off: "a.b.png" gives "a.b" and ".png", so the second try is
    // "a.b-2.png".
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    // Concatenated: a "%1" in the chosen file's name stays text.
    for (int n = 1; n <= MAX_ICON_NAME_TRIES; ++n) {
        const QString candidate =
            n == 1 ? destination : dir.filePath(base + u'-' + QString::number(n) + suffix);
        if (!QFileInfo(candidate).exists()) {
            // QFile::copy does not overwrite, so a file that appears after the check above stays
            // intact. A failed copy ends the search, as other names in the same folder would
            // likely fail too.
            if (QFile::copy(chosen, candidate)) {
                return candidate;
            }
            return std::nullopt;
        }
        if (_same_content(chosen, candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void TileEditorDialog::accept()
{
    if (m_busy) {
        return;
    }
    TileEditorResult result;
    result.name = name_edit->text().trimmed();
    result.url = _normalize_url(url_edit->text());
    result.tab = tab_combo->currentText();
    const QString browser = browser_combo->currentText();
    // The default is stored as an absent browser, not as its display text.
    if (browser != DEFAULT_BROWSER) {
        result.browser = browser;
    }

    std::optional<QString> chosen;
    if (_icon_path && !_icon_path->isEmpty()) {
        chosen = _icon_path;
    } else {
        // With no icon chosen, OK itself fetches one and waits for it; without a result the tile
        // is saved with no icon.
        chosen = _call_fetcher(result.url);
    }
    if (chosen) {
        result.icon = _place_icon(*chosen);
    }

    // Read even while the row is hidden, so a tile keeps its profile when another browser is
    // selected.
    const QString profile = chromeProfileCombo->currentData().toString();
    if (!profile.isEmpty()) {
        result.chrome_profile = profile;
    }
    const QString target = open_target_combo->currentData().toString();
    result.open_target = target.isEmpty() ? QStringLiteral("tab") : target;

    // Set before the base call, which ends exec() and emits accepted(), so whoever reacts to
    // either finds `data` filled.
    data = result;
    QDialog::accept();
}

// Does not touch `data`, so it is still absent after a plain Cancel.
void TileEditorDialog::reject()
{
    // A close request while a fetch waits is not a Cancel of that fetch's OK.
    if (m_busy) {
        return;
    }
    QDialog::reject();
}

} // namespace kalvoro
