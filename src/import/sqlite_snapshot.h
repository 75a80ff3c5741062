#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

class QSqlQuery;

namespace kalvoro {

// A browser's SQLite database, read from a private copy: the browser keeps its
// own file locked while it runs, and the original is never opened, so it can
// never be written. The copy takes the write-ahead log and rollback journal
// along, so what the browser committed last is there too.
class SqliteSnapshot
{
public:
    // Throws ImportError when the file is missing, too large, cannot be copied
    // or cannot be opened.
    explicit SqliteSnapshot(const QString &path);
    ~SqliteSnapshot();

    SqliteSnapshot(const SqliteSnapshot &) = delete;
    SqliteSnapshot &operator=(const SqliteSnapshot &) = delete;

    QSqlDatabase &db() { return m_db; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    QTemporaryDir m_dir;
    QString m_connection;
    QSqlDatabase m_db;
};

// Runs sql forward-only; throws ImportError naming the file and SQLite's reason.
void exec_or_throw(QSqlQuery &query, const QString &sql, const QString &path);

} // namespace kalvoro
