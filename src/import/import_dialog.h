#pragma once

#include "import/bookmark_import.h"

#include <QDialog>
#include <QHash>

#include <memory>
#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kalvoro {

// The sources with their bookmark counts and a tree of their folders with check
// boxes. It only collects the choice: sources() gives the folders as checked.
class ImportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImportDialog(std::vector<LoadedSource> sources, QWidget *parent = nullptr);
    ~ImportDialog() override;

    // Adds a source below the others, as "Add Exported File…" does.
    void add_source(LoadedSource source);

    // The sources in dialog order, each folder checked as its box is.
    std::vector<LoadedSource> sources() const;

    QTreeWidget *tree() const { return _tree; }
    QPushButton *import_button() const { return _import_button; }
    QPushButton *add_file_button() const { return _add_file_button; }

private:
    void _add_folder_item(QTreeWidgetItem *parent, BookmarkNode &node);
    void _on_item_changed(QTreeWidgetItem *item);
    void _choose_exported_file();

    std::vector<std::unique_ptr<LoadedSource>> _sources;
    QHash<QTreeWidgetItem *, BookmarkNode *> _folders;
    QTreeWidget *_tree = nullptr;
    QTreeWidgetItem *_none_item = nullptr;
    QPushButton *_import_button = nullptr;
    QPushButton *_add_file_button = nullptr;
    bool _propagating = false;
};

} // namespace kalvoro
