#pragma once

#include "import/bookmark_import.h"
#include "import/source_reader.h"

#include <QDialog>
#include <QHash>

#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kalvoro {

// The sources with their bookmark counts and a tree of their folders with check
// boxes. It only collects the choice: sources() gives the folders as checked.
// Sources are read on the reader's thread and join the tree as they come,
// under a progress bar with a Stop button; Cancel or closing stops the reading.
class ImportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImportDialog(std::vector<LoadedSource> sources = {}, QWidget *parent = nullptr);
    ~ImportDialog() override;

    // Discovers the sources and reads them off the window thread.
    void read_sources(SourceReader::Discover discover);

    // Adds a source below the others, as "Add Exported File…" does once read.
    void add_source(LoadedSource source);
    // A line that is no source: what discovery could not read.
    void add_problem(const QString &line);

    // The sources in dialog order, each folder checked as its box is.
    std::vector<LoadedSource> sources() const;

    QTreeWidget *tree() const { return _tree; }
    QPushButton *import_button() const { return _import_button; }
    QPushButton *add_file_button() const { return _add_file_button; }
    QProgressBar *progress_bar() const { return _progress; }
    QPushButton *stop_button() const { return _stop_button; }
    SourceReader *reader() const { return _reader; }

public slots:
    void reject() override;

private:
    void _on_progress(int index, int total, const QString &label);
    void _on_finished(bool cancelled);
    void _set_reading(bool reading);
    void _show_none_if_empty();
    void _add_folder_item(QTreeWidgetItem *parent, BookmarkNode &node);
    void _on_item_changed(QTreeWidgetItem *item);
    void _choose_exported_file();

    std::vector<std::unique_ptr<LoadedSource>> _sources;
    QHash<QTreeWidgetItem *, BookmarkNode *> _folders;
    QTreeWidget *_tree = nullptr;
    QTreeWidgetItem *_none_item = nullptr;
    QPushButton *_import_button = nullptr;
    QPushButton *_add_file_button = nullptr;
    QWidget *_progress_row = nullptr;
    QLabel *_progress_label = nullptr;
    QProgressBar *_progress = nullptr;
    QPushButton *_stop_button = nullptr;
    SourceReader *_reader = nullptr;
    bool _propagating = false;
};

} // namespace kalvoro
