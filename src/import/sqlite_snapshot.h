#pragma once

#include "import/bookmark_import.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <initializer_list>

class QSqlQuery;

namespace kalvoro {

// Private copies live in folders named so in the temporary folder, with the
// process id after the prefix: "kalvoro-import-<pid>-XXXXXX".
inline constexpr char SNAPSHOT_FOLDER_PREFIX[] = "kalvoro-import-";

// A browser's SQLite database, read from a private copy: the browser keeps its
// own file locked while it runs, and the original is never opened, so it can
// never be written. The copy takes the write-ahead log and rollback journal
// along, so what the browser committed last is there too.
//
// The copy is read under the budget: SQLite's progress callback stops a
// statement when the budget runs out or the user cancels, temporary tables stay
// in memory, and the copy's folder goes with the object on every path.
class SqliteSnapshot
{
public:
    // Throws ImportError when the file is missing, not a regular file, too
    // large, cannot be copied or cannot be opened.
    explicit SqliteSnapshot(const QString &path, ReadBudget budget = ReadBudget());
    ~SqliteSnapshot();

    SqliteSnapshot(const SqliteSnapshot &) = delete;
    SqliteSnapshot &operator=(const SqliteSnapshot &) = delete;

    QSqlDatabase &db() { return m_db; }
    const QString &path() const { return m_path; }
    QString folder() const { return m_dir.path(); }

    // Throws unless each name is an ordinary table of the database: a view or a
    // virtual table could run without end.
    void require_tables(std::initializer_list<const char *> names);

    // Runs sql forward-only; throws ImportError naming the file and the reason.
    void exec(QSqlQuery &query, const QString &sql);
    // The next row, counted against the budget; throws when the budget is out
    // or SQLite fails.
    bool next(QSqlQuery &query);
    // Throws when the budget is out.
    void check_budget() const;

private:
    [[noreturn]] void _fail(const QString &reason) const;
    void _close();

    QString m_path;
    ReadBudget m_budget;
    QTemporaryDir m_dir;
    QString m_connection;
    QSqlDatabase m_db;
    qint64 m_rows = 0;
};

// Removes the private copies that runs killed before their end left in
// temp_dir: folders of this user, named with SNAPSHOT_FOLDER_PREFIX, of a
// process that no longer runs, and older than `before`. Returns how many.
int remove_stale_snapshot_folders(const QString &temp_dir, const QDateTime &before);

} // namespace kalvoro
