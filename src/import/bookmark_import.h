#pragma once

#include "config/launcher_model.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kalvoro {

// Every failure to read a browser's files; the message says what is wrong in
// words the import dialog can show as they are.
class ImportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Larger files are refused: a bookmark file this big is no bookmark file.
inline constexpr qint64 MAX_IMPORT_FILE_BYTES = 64 * 1024 * 1024;
// Folders deeper than this are refused; browsers never nest this deep.
inline constexpr int MAX_FOLDER_DEPTH = 32;
// Imported tab and tile names are cut to this many characters.
inline constexpr int MAX_IMPORTED_NAME_CHARS = 120;
// One source may take this long and yield this many database rows; a real
// profile needs a fraction of either, a crafted file is stopped by them.
inline constexpr std::chrono::milliseconds SOURCE_TIME_BUDGET{20'000};
inline constexpr qint64 SOURCE_ROW_BUDGET = 4'000'000;

// What may stop reading: the user's Cancel and the budgets of one source.
struct ReadLimits
{
    std::shared_ptr<const std::atomic<bool>> cancel; // set from the window thread
    std::chrono::milliseconds time = SOURCE_TIME_BUDGET;
    qint64 rows = SOURCE_ROW_BUDGET;
};

// The limits as one source's read goes: its clock starts at construction.
// Safe to ask from any thread and from inside SQLite's progress callback.
class ReadBudget
{
public:
    explicit ReadBudget(ReadLimits limits = {});

    // Empty while reading may go on; otherwise why it stops, in dialog words.
    QString stop_reason(qint64 rows_read = 0) const;
    // Throws ImportError with the reason when reading must stop.
    void check(qint64 rows_read = 0) const;
    bool cancelled() const { return m_limits.cancel && m_limits.cancel->load(std::memory_order_relaxed); }

private:
    ReadLimits m_limits;
    std::chrono::steady_clock::time_point m_deadline;
};

// What a top-level folder is to its browser. Other and Mobile start unchecked.
enum class FolderRole { Plain, Bar, Menu, Other, Mobile };

// One bookmark (url set) or folder (folder true), in document order.
struct BookmarkNode
{
    QString title;
    QString url;
    bool folder = false;
    FolderRole role = FolderRole::Plain;
    // Folders: whether the bookmarks directly inside are imported.
    bool checked = true;
    std::vector<BookmarkNode> children;
};

enum class SourceKind { Chromium, Firefox, Html };

// Where one profile's (or one exported file's) bookmarks and icons are.
struct BookmarkSource
{
    QString browser; // "Chrome", "Firefox", ... or "Exported file"
    QString profile; // the profile's name, or the file's name
    SourceKind kind = SourceKind::Html;
    QString bookmarks_path; // Bookmarks, places.sqlite or the HTML file
    QString favicons_path;  // Favicons or favicons.sqlite; empty when there is none
};

// A source as read: its top-level folders, or the reason it could not be read.
struct LoadedSource
{
    BookmarkSource source;
    std::vector<BookmarkNode> roots;
    QString error;
};

// Only these become tiles.
bool is_importable_url(const QString &url);

// Importable bookmarks in the node and below it.
int count_importable(const BookmarkNode &node);
int count_importable(const LoadedSource &source);

// Checks every folder that holds importable bookmarks, except below a top-level
// Other or Mobile folder.
void apply_default_checks(LoadedSource &source);

// Whether the folder or any folder inside it is checked.
bool any_folder_checked(const BookmarkNode &folder);

// A name from a browser as one line: control characters and runs of white space
// become one space, trimmed, cut to MAX_IMPORTED_NAME_CHARS.
QString clean_imported_name(const QString &name);

// `base`, or "base (2)", "base (3)", ... whichever is not in `taken`.
QString unique_tab_name(const QString &base, const QStringList &taken);

struct ImportCounts
{
    int sources = 0;         // sources with at least one checked folder
    int tabs = 0;            // new tabs
    int tiles = 0;           // new tiles
    int duplicates = 0;      // URLs already on a tile, or met twice
    int skipped_schemes = 0; // javascript:, data:, place:, file:, ...
    int icons = 0;           // tiles that got an icon from a browser
};

struct PlannedTile
{
    Tile tile;
    std::size_t source = 0; // index into the sources given to plan_import
};

struct ImportPlan
{
    std::vector<PlannedTile> tiles;
    QStringList new_tabs;
    ImportCounts counts;
};

// Each top-level folder with something new becomes a tab named after it; its
// nested folders flatten into it in document order. A URL already on a tile of
// cfg, or met before in this import, is skipped.
ImportPlan plan_import(const LauncherConfig &cfg, const std::vector<LoadedSource> &sources);

} // namespace kalvoro
