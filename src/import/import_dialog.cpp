#include "import/import_dialog.h"

#include "import/browser_sources.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kalvoro {

namespace {

QString _count_text(int n)
{
    return n == 1 ? QStringLiteral("1 bookmark") : QStringLiteral("%1 bookmarks").arg(n);
}

} // namespace

ImportDialog::ImportDialog(std::vector<LoadedSource> sources, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Import Bookmarks"));
    resize(560, 440);
    auto *layout = new QVBoxLayout(this);
    auto *intro =
        new QLabel(QStringLiteral("Each checked top-level folder becomes a tab; the folders inside it "
                                  "join it. Bookmarks already on a tile are left out."),
                   this);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    _tree = new QTreeWidget(this);
    _tree->setHeaderHidden(true);
    _tree->setColumnCount(1);
    _tree->setTextElideMode(Qt::ElideMiddle);
    _tree->setUniformRowHeights(true);
    layout->addWidget(_tree, 1);
    connect(_tree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem *item) { _on_item_changed(item); });

    auto *buttons = new QDialogButtonBox(this);
    _add_file_button = buttons->addButton(QStringLiteral("Add Exported File…"), QDialogButtonBox::ActionRole);
    _import_button = buttons->addButton(QStringLiteral("Import"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    _add_file_button->setAutoDefault(false);
    _import_button->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_add_file_button, &QPushButton::clicked, this, [this] { _choose_exported_file(); });
    layout->addWidget(buttons);

    if (sources.empty()) {
        _none_item = new QTreeWidgetItem(
            _tree, {QStringLiteral("No browser bookmarks found for this user; add an exported file.")});
        _none_item->setFlags(Qt::ItemIsEnabled);
    }
    for (LoadedSource &source : sources) {
        add_source(std::move(source));
    }
    _tree->setFocus();
    if (_tree->topLevelItemCount() > 0) {
        _tree->setCurrentItem(_tree->topLevelItem(0));
    }
}

ImportDialog::~ImportDialog() = default;

void ImportDialog::add_source(LoadedSource source)
{
    if (_none_item) {
        delete _none_item;
        _none_item = nullptr;
    }
    _sources.push_back(std::make_unique<LoadedSource>(std::move(source)));
    LoadedSource &stored = *_sources.back();
    const QString label = clean_imported_name(source_label(stored.source));

    _propagating = true;
    auto *item = new QTreeWidgetItem(_tree);
    if (!stored.error.isEmpty()) {
        // One line, whatever the path in the reason holds.
        item->setText(0, (label + QStringLiteral(": ") + stored.error).simplified());
        item->setFlags(Qt::ItemIsEnabled);
        item->setForeground(0, palette().color(QPalette::Disabled, QPalette::Text));
    } else {
        const int count = count_importable(stored);
        item->setText(0, label + QStringLiteral(": ") + _count_text(count));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        bool any = false;
        for (BookmarkNode &root : stored.roots) {
            if (root.folder && count_importable(root) > 0) {
                _add_folder_item(item, root);
                any = any || any_folder_checked(root);
            }
        }
        item->setCheckState(0, any ? Qt::Checked : Qt::Unchecked);
        _tree->expandAll();
    }
    _propagating = false;
}

void ImportDialog::_add_folder_item(QTreeWidgetItem *parent, BookmarkNode &node)
{
    QString name = clean_imported_name(node.title);
    if (name.isEmpty()) {
        name = QStringLiteral("(no name)");
    }
    auto *item = new QTreeWidgetItem(parent);
    item->setText(0, QStringLiteral("%1 (%2)").arg(name).arg(count_importable(node)));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, node.checked ? Qt::Checked : Qt::Unchecked);
    _folders.insert(item, &node);
    for (BookmarkNode &child : node.children) {
        // A folder with nothing to import is no choice.
        if (child.folder && count_importable(child) > 0) {
            _add_folder_item(item, child);
        }
    }
}

void ImportDialog::_on_item_changed(QTreeWidgetItem *item)
{
    if (_propagating) {
        return;
    }
    // A folder's box goes for the folders inside it too.
    _propagating = true;
    const Qt::CheckState state = item->checkState(0);
    std::vector<QTreeWidgetItem *> pending{item};
    while (!pending.empty()) {
        QTreeWidgetItem *current = pending.back();
        pending.pop_back();
        for (int i = 0; i < current->childCount(); ++i) {
            current->child(i)->setCheckState(0, state);
            pending.push_back(current->child(i));
        }
    }
    _propagating = false;
}

void ImportDialog::_choose_exported_file()
{
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Add Exported File"), QDir::homePath(),
                                     QStringLiteral("Bookmark files (*.html *.htm);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    add_source(load_source(exported_file_source(path)));
    _tree->setCurrentItem(_tree->topLevelItem(_tree->topLevelItemCount() - 1));
}

std::vector<LoadedSource> ImportDialog::sources() const
{
    for (auto it = _folders.cbegin(); it != _folders.cend(); ++it) {
        it.value()->checked = it.key()->checkState(0) == Qt::Checked;
    }
    std::vector<LoadedSource> out;
    out.reserve(_sources.size());
    for (const auto &source : _sources) {
        out.push_back(*source);
    }
    return out;
}

} // namespace kalvoro
