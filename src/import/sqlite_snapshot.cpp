#include "import/sqlite_snapshot.h"

#include "base/file_read.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#ifdef KALVORO_SQLITE_HOOKS
#include <sqlite3.h>
#endif
#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kalvoro {

namespace {

QAtomicInteger<quint64> connection_counter;

// SQLite asks the callback after this many virtual machine steps: often enough
// to stop within milliseconds, rarely enough to cost nothing.
constexpr int PROGRESS_STEPS = 1000;
// No bookmark title, address or icon comes near this; a crafted default or
// expression that builds a bigger value fails instead of taking memory.
constexpr int MAX_SQLITE_VALUE_BYTES = 16 * 1024 * 1024;

std::string _text(const QString &s)
{
    return s.toStdString();
}

QString _shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The source through read_regular_file, so a FIFO or device never blocks the
// copy, written to the private folder.
void _copy(const QString &from, const QString &to)
{
    const FileRead read = read_regular_file(from, MAX_IMPORT_FILE_BYTES);
    switch (read.status) {
    case FileRead::Status::Ok:
        break;
    case FileRead::Status::Missing:
        throw ImportError(_text(QStringLiteral("%1: no such file").arg(_shown(from))));
    case FileRead::Status::NotRegular:
        throw ImportError(_text(QStringLiteral("%1: not a regular file").arg(_shown(from))));
    case FileRead::Status::TooLarge:
        throw ImportError(_text(QStringLiteral("%1: larger than %2 MB, not read")
                                    .arg(_shown(from))
                                    .arg(MAX_IMPORT_FILE_BYTES / (1024 * 1024))));
    case FileRead::Status::Unreadable:
        throw ImportError(_text(QStringLiteral("%1: cannot be read (%2)").arg(_shown(from), read.reason)));
    }
    QFile file(to);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(read.bytes) != read.bytes.size() || !file.flush()) {
        throw ImportError(_text(
            QStringLiteral("no room for a private copy of %1 (%2)").arg(_shown(from), file.errorString())));
    }
    // SQLite must be able to fold the copied log into its own copy.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

#ifdef KALVORO_SQLITE_HOOKS
int _on_progress(void *budget)
{
    return static_cast<const ReadBudget *>(budget)->stop_reason().isEmpty() ? 0 : 1;
}
#endif

// Without SQLite's own interface (Qt's driver may carry a private copy of the
// library) rows and time are still counted between rows.
void _install_hooks(QSqlDatabase &db, ReadBudget *budget)
{
#ifdef KALVORO_SQLITE_HOOKS
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.data())) {
            sqlite3_progress_handler(sqlite, PROGRESS_STEPS, _on_progress, budget);
            sqlite3_limit(sqlite, SQLITE_LIMIT_LENGTH, MAX_SQLITE_VALUE_BYTES);
        }
    }
#else
    Q_UNUSED(db);
    Q_UNUSED(budget);
    Q_UNUSED(PROGRESS_STEPS);
    Q_UNUSED(MAX_SQLITE_VALUE_BYTES);
#endif
}

QString _folder_template()
{
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("%1%2-XXXXXX")
                      .arg(QLatin1String(SNAPSHOT_FOLDER_PREFIX))
                      .arg(QCoreApplication::applicationPid()));
}

} // namespace

SqliteSnapshot::SqliteSnapshot(const QString &path, ReadBudget budget)
    : m_path(path), m_budget(std::move(budget)), m_dir(_folder_template())
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        throw ImportError("Qt's SQLite driver is not installed (Debian: libqt6sql6-sqlite)");
    }
    if (!m_dir.isValid()) {
        throw ImportError(_text(QStringLiteral("no private folder for a copy of %1").arg(_shown(path))));
    }
    const QString copy = m_dir.filePath(QStringLiteral("copy.sqlite"));
    _copy(path, copy);
    for (const char *suffix : {"-wal", "-journal"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side)) {
            _copy(side, copy + QLatin1String(suffix));
        }
    }
    check_budget();

    m_connection = QStringLiteral("kalvoro_import_%1").arg(connection_counter.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(copy);
    if (!m_db.open()) {
        const QString reason = m_db.lastError().text();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        throw ImportError(_text(QStringLiteral("%1: cannot be opened (%2)").arg(_shown(path), reason)));
    }
    try {
        _install_hooks(m_db, &m_budget);
        // A sort or an automatic index of a crafted file stays in memory,
        // bounded with the file, instead of growing a hidden file on disk.
        QSqlQuery pragma(m_db);
        exec(pragma, QStringLiteral("PRAGMA temp_store=MEMORY"));
    } catch (...) {
        _close();
        throw;
    }
}

SqliteSnapshot::~SqliteSnapshot()
{
    _close();
}

void SqliteSnapshot::_close()
{
    if (m_db.isValid()) {
        m_db.close();
    }
    m_db = QSqlDatabase();
    if (!m_connection.isEmpty()) {
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
    }
}

void SqliteSnapshot::_fail(const QString &reason) const
{
    // An interrupted statement fails with SQLite's "interrupted": the budget
    // says why.
    const QString stop = m_budget.stop_reason(m_rows);
    throw ImportError(_text(QStringLiteral("%1: %2").arg(_shown(m_path), stop.isEmpty() ? reason : stop)));
}

void SqliteSnapshot::require_tables(std::initializer_list<const char *> names)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT type, sql FROM sqlite_master WHERE name = ?"));
    for (const char *name : names) {
        query.bindValue(0, QLatin1String(name));
        if (!query.exec()) {
            _fail(QStringLiteral("cannot be read (%1)").arg(query.lastError().text()));
        }
        if (!query.next()) {
            _fail(QStringLiteral("has no table %1, not read").arg(QLatin1String(name)));
        }
        const QString type = query.value(0).toString();
        const bool is_virtual = query.value(1).toString().simplified().startsWith(
            QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive);
        query.finish();
        if (type != u"table" || is_virtual) {
            _fail(QStringLiteral("%1 is a %2, not a table, not read")
                      .arg(QLatin1String(name), is_virtual ? QStringLiteral("virtual table") : type));
        }
    }
}

void SqliteSnapshot::exec(QSqlQuery &query, const QString &sql)
{
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        _fail(QStringLiteral("cannot be read (%1)").arg(query.lastError().text()));
    }
}

bool SqliteSnapshot::next(QSqlQuery &query)
{
    if (query.next()) {
        ++m_rows;
        check_budget();
        return true;
    }
    if (query.lastError().isValid()) {
        _fail(QStringLiteral("cannot be read (%1)").arg(query.lastError().text()));
    }
    return false;
}

void SqliteSnapshot::check_budget() const
{
    if (const QString stop = m_budget.stop_reason(m_rows); !stop.isEmpty()) {
        _fail(stop);
    }
}

#ifndef Q_OS_WIN

int remove_stale_snapshot_folders(const QString &temp_dir, const QDateTime &before)
{
    const QDir dir(temp_dir);
    const QString prefix = QLatin1String(SNAPSHOT_FOLDER_PREFIX);
    int removed = 0;
    for (const QString &name :
         dir.entryList({prefix + u'*'},
                       QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        const QString path = dir.filePath(name);
        // lstat: a link named like a copy is someone else's doing, never followed.
        struct stat st = {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        if (QDateTime::fromSecsSinceEpoch(st.st_mtime) >= before) {
            continue;
        }
        bool ok = false;
        const qint64 pid = name.mid(prefix.size()).section(u'-', 0, 0).toLongLong(&ok);
        // A folder of a process that still runs is that process's to remove.
        if (ok && pid > 0 &&
            (pid == QCoreApplication::applicationPid() || ::kill(pid_t(pid), 0) == 0 || errno == EPERM)) {
            continue;
        }
        if (QDir(path).removeRecursively()) {
            ++removed;
        }
    }
    return removed;
}

#else

int remove_stale_snapshot_folders(const QString &temp_dir, const QDateTime &before)
{
    // Windows keeps a temporary folder per user; without a cheap liveness test
    // of another process, only age and name decide.
    const QDir dir(temp_dir);
    const QString prefix = QLatin1String(SNAPSHOT_FOLDER_PREFIX);
    int removed = 0;
    for (const QFileInfo &info :
         dir.entryInfoList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (info.lastModified() < before &&
            !info.fileName().startsWith(prefix + QString::number(QCoreApplication::applicationPid()) +
                                        u'-') &&
            QDir(info.filePath()).removeRecursively()) {
            ++removed;
        }
    }
    return removed;
}

#endif

} // namespace kalvoro
