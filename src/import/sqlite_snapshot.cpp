#include "import/sqlite_snapshot.h"

#include "import/bookmark_import.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace kalvoro {

namespace {

QAtomicInteger<quint64> connection_counter;

std::string _text(const QString &s)
{
    return s.toStdString();
}

void _copy(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.copy(to)) {
        throw ImportError(_text(QStringLiteral("%1: cannot be read (%2)")
                                    .arg(QDir::toNativeSeparators(from), source.errorString())));
    }
    // A read-only original gives a read-only copy, and SQLite must be able to
    // fold the copied log into its own copy.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

SqliteSnapshot::SqliteSnapshot(const QString &path) : m_path(path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.isFile()) {
        throw ImportError(_text(QStringLiteral("%1: no such file").arg(shown)));
    }
    if (info.size() > MAX_IMPORT_FILE_BYTES) {
        throw ImportError(_text(QStringLiteral("%1: larger than %2 MB, not read")
                                    .arg(shown)
                                    .arg(MAX_IMPORT_FILE_BYTES / (1024 * 1024))));
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        throw ImportError("Qt's SQLite driver is not installed (Debian: libqt6sql6-sqlite)");
    }
    if (!m_dir.isValid()) {
        throw ImportError(_text(QStringLiteral("no private folder for a copy of %1").arg(shown)));
    }
    const QString copy = m_dir.filePath(QStringLiteral("copy.sqlite"));
    _copy(path, copy);
    for (const char *suffix : {"-wal", "-journal"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo(side).isFile()) {
            if (QFileInfo(side).size() > MAX_IMPORT_FILE_BYTES) {
                throw ImportError(_text(QStringLiteral("%1: larger than %2 MB, not read")
                                            .arg(QDir::toNativeSeparators(side))
                                            .arg(MAX_IMPORT_FILE_BYTES / (1024 * 1024))));
            }
            _copy(side, copy + QLatin1String(suffix));
        }
    }

    m_connection = QStringLiteral("kalvoro_import_%1").arg(connection_counter.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(copy);
    if (!m_db.open()) {
        const QString reason = m_db.lastError().text();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        throw ImportError(_text(QStringLiteral("%1: cannot be opened (%2)").arg(shown, reason)));
    }
}

SqliteSnapshot::~SqliteSnapshot()
{
    if (m_db.isValid()) {
        m_db.close();
    }
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

void exec_or_throw(QSqlQuery &query, const QString &sql, const QString &path)
{
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        throw ImportError(_text(QStringLiteral("%1: cannot be read (%2)")
                                    .arg(QDir::toNativeSeparators(path), query.lastError().text())));
    }
}

} // namespace kalvoro
