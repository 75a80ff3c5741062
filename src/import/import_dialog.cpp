/*
 * Builds the import window and turns the user's check marks into the flags of bookmark folders.
 * Sources come in through the constructor or, once SourceReader has read them, through its
 * source_read signal; both ways end in add_source, which keeps the source in _sources and maps
 * each folder row to its node in _folders. The check boxes hold the choice until sources() writes
 * them into the nodes and returns copies. _set_reading(true) comes before a job is queued and
 * finished ends that state; _propagating mutes the itemChanged handler while add_source or a
 * cascade sets boxes.
 */
#include "import/import_dialog.h"

#include "import/browser_sources.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kalvoro {

namespace {

const QString TITLE = QStringLiteral("Import Bookmarks");
const QString NONE_FOUND = QStringLiteral("No browser bookmarks found for this user; add an exported file.");

QString _count_text(int n)
{
    return n == 1 ? QStringLiteral("1 bookmark") : QStringLiteral("%1 bookmarks").arg(n);
}

} // namespace

ImportDialog::ImportDialog(std::vector<LoadedSource> sources, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(TITLE);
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

    _progress_row = new QWidget(this);
    auto *progress_layout = new QHBoxLayout(_progress_row);
    progress_layout->setContentsMargins(0, 0, 0, 0);
    _progress_label = new QLabel(_progress_row);
    // The label shows a profile name read from disk; as plain text, markup in it appears literally
    // instead of being rendered.
    _progress_label->setTextFormat(Qt::PlainText);
    _progress_label->setMinimumWidth(1); // a long profile name never widens the dialog
    _progress = new QProgressBar(_progress_row);
    _stop_button = new QPushButton(QStringLiteral("Stop"), _progress_row);
    // Qt makes push buttons in a dialog auto-default, so a focused one would take over the Enter
    // key; this keeps that role with Import.
    _stop_button->setAutoDefault(false);
    progress_layout->addWidget(_progress_label, 1);
    progress_layout->addWidget(_progress);
    progress_layout->addWidget(_stop_button);
    _progress_row->hide();
    layout->addWidget(_progress_row);

    _reader = new SourceReader(this);
    connect(_reader, &SourceReader::progress, this, &ImportDialog::_on_progress);
    connect(_reader, &SourceReader::problem, this, &ImportDialog::add_problem);
    // The reader delivers this on the window's thread, so the tree may be touched here. The first
    // row becomes current only while no row is, so later arrivals never move the user's place in
    // the tree.
    connect(_reader, &SourceReader::source_read, this, [this](const LoadedSource &source) {
        add_source(source);
        if (!_tree->currentItem()) {
            _tree->setCurrentItem(_tree->topLevelItem(0));
        }
    });
    connect(_reader, &SourceReader::finished, this, &ImportDialog::_on_finished);
    connect(_stop_button, &QPushButton::clicked, _reader, &SourceReader::cancel);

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
        _show_none_if_empty();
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

void ImportDialog::read_sources(SourceReader::Discover discover)
{
    // A dialog built without sources already shows the none-found row. It goes while the search
    // runs, and _on_finished brings it back if the tree is still empty; deleting a null pointer
    // does nothing.
    delete _none_item;
    _none_item = nullptr;
    _set_reading(true);
    _reader->discover_and_read(std::move(discover));
}

void ImportDialog::reject()
{
    // Closing stops the reading; the reader's thread ends with the dialog.
    _reader->cancel();
    QDialog::reject();
}

void ImportDialog::_set_reading(bool reading)
{
    // The title tells it too, so a window list shows when the choice is ready.
    setWindowTitle(reading ? TITLE + QStringLiteral(" — Reading…") : TITLE);
    // Import stays off until the reader has finished, so a half-read list cannot be accepted.
    _import_button->setEnabled(!reading);
    _progress_row->setVisible(reading);
    if (reading) {
        // An equal minimum and maximum makes the bar a busy indicator, as the number of sources is
        // unknown until the first progress signal.
        _progress->setRange(0, 0);
        _progress_label->setText(QStringLiteral("Looking for browsers…"));
    } else if (_stop_button->hasFocus() || !focusWidget()) {
        _tree->setFocus();
    }
}

void ImportDialog::_on_progress(int index, int total, const QString &label)
{
    _progress->setRange(0, total);
    // The index counts from 0, so the bar shows the sources already finished: while the third of
    // four is read, index is 2 and the bar stands at half.
    _progress->setValue(index);
    _progress_label->setText(QStringLiteral("Reading %1…").arg(clean_imported_name(label)));
}

void ImportDialog::_on_finished(bool cancelled)
{
    _set_reading(false);
    // The line about stopping is added before the empty check. It counts as a row, so a reading
    // stopped early does not also claim that no bookmarks were found.
    if (cancelled) {
        add_problem(QStringLiteral("Reading stopped; the sources not listed were not read."));
    }
    _show_none_if_empty();
    if (!_tree->currentItem() && _tree->topLevelItemCount() > 0) {
        _tree->setCurrentItem(_tree->topLevelItem(0));
    }
}

void ImportDialog::_show_none_if_empty()
{
    if (_tree->topLevelItemCount() == 0) {
        _none_item = new QTreeWidgetItem(_tree, {NONE_FOUND});
        // Enabled but neither selectable nor checkable: the row is a message, not a choice. The
        // pointer is kept so that the next source or problem can remove it.
        _none_item->setFlags(Qt::ItemIsEnabled);
    }
}

void ImportDialog::add_problem(const QString &line)
{
    delete _none_item;
    _none_item = nullptr;
    // simplified() folds line breaks and runs of blanks into single spaces, so the message fits
    // one row. The row is not entered in _folders, so sources() never sees it.
    auto *item = new QTreeWidgetItem(_tree, {line.simplified()});
    item->setFlags(Qt::ItemIsEnabled);
    item->setForeground(0, palette().color(QPalette::Disabled, QPalette::Text));
}

void ImportDialog::add_source(LoadedSource source)
{
    delete _none_item;
    _none_item = nullptr;
    // Each source has its own heap allocation because _folders keeps raw pointers to nodes inside
    // it. When the vector grows, only the unique_ptrs move and the nodes stay where they are;
    // storing LoadedSource by value would leave those pointers dangling.
    _sources.push_back(std::make_unique<LoadedSource>(std::move(source)));
    LoadedSource &stored = *_sources.back();
    const QString label = clean_imported_name(source_label(stored.source));

    // Each setCheckState below emits itemChanged. Without this guard, setting a row's box would
    // run the cascade and overwrite the boxes of the folders under it, such as a source box set
    // last over folders that start unchecked.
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
        // One checked folder is enough to check the source's box. The source row is not in
        // _folders, so its box takes effect only through the folder boxes it switches when
        // clicked.
        item->setCheckState(0, any ? Qt::Checked : Qt::Unchecked);
        _tree->expandAll();
    }
    _propagating = false;
}

// Adds a row for the folder and, by recursion, for its subfolders. The caller must have set
// _propagating and must pass a node that lives in _sources, since its address is stored.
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

// Copies the clicked box's state to every row below it, using a stack of rows instead of
// recursion. Nothing goes upward: unchecking a subfolder leaves its parent's box as it was, and
// sources() reads each folder's box by itself.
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
            // This emits itemChanged again; the guard returns at once for those nested calls, so
            // each descendant is handled by this loop alone.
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
    // The path is empty when the user cancels the file dialog.
    if (path.isEmpty()) {
        return;
    }
    // Read like the others, off the window thread: the file may be a FIFO or huge.
    _set_reading(true);
    // If a reading is already under way, this job waits behind it, and finished comes only after
    // both, so the progress row stays until then.
    _reader->read(exported_file_source(path));
}

// Although const, this writes the boxes into the nodes through the pointers in _folders. The hash
// has no fixed order, which does not matter as each entry writes its own node; the result follows
// _sources. Folders without a row keep the flag they were loaded with, and sources that failed to
// load are returned too.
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
