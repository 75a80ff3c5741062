// The places.sqlite reader on generated databases. The fuzzer's bytes drive a
// small schema builder: whether moz_bookmarks and moz_places have primary keys
// or are views (a recursive one never ends), and rows whose ids, parents and
// types come from the bytes, so duplicate ids, cycles and deep nesting arise.
// The reader either throws ImportError or builds each id at most once within
// the depth limit, and leaves no private copy behind. scripts/fuzz gives each
// input a time budget.

#include "fuzz_check.h"
#include "import/bookmark_parsers.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace kalvoro;
using kalvoro::fuzz::check;

namespace {

enum Flags : std::uint8_t {
    BOOKMARKS_NO_KEY = 1,
    BOOKMARKS_VIEW = 2,
    PLACES_VIEW = 4,
    NO_ROOTS = 8,
    PLACES_NO_KEY = 16,
};

constexpr int IDS = 40;

std::unique_ptr<QTemporaryDir> work;
std::unique_ptr<QTemporaryDir> temp;

void count(const BookmarkNode &node, int depth, int &nodes, int &deepest)
{
    deepest = std::max(deepest, depth);
    for (const BookmarkNode &child : node.children) {
        ++nodes;
        if (child.folder) {
            count(child, depth + 1, nodes, deepest);
        }
    }
}

// Returns the number of distinct bookmark ids written below the roots.
int build(const QString &path, const std::uint8_t *data, std::size_t size)
{
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    QSet<int> ids;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("builder"));
        db.setDatabaseName(path);
        check(db.open(), "the builder opens its file");
        QSqlQuery q(db);
        // A scratch file: no journal, no waiting for the disk.
        q.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
        q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        q.exec(QStringLiteral("BEGIN"));
        q.exec(flags & PLACES_VIEW
                   ? QStringLiteral("CREATE VIEW moz_places AS SELECT 1 AS id, 'https://v.example/' AS url")
               : flags & PLACES_NO_KEY
                   ? QStringLiteral("CREATE TABLE moz_places(id INTEGER, url TEXT)")
                   : QStringLiteral("CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT)"));
        if (flags & BOOKMARKS_VIEW) {
            q.exec(QStringLiteral("CREATE VIEW moz_bookmarks AS WITH RECURSIVE r(id, type, fk, parent, "
                                  "position, title, guid) AS "
                                  "(SELECT 1, 2, NULL, 0, 0, '', 'root________' UNION ALL "
                                  "SELECT id + 1, 2, NULL, id, 0, 't', 'g' FROM r) SELECT * FROM r"));
        } else {
            q.exec(QStringLiteral("CREATE TABLE moz_bookmarks(id INTEGER%1, type INTEGER, fk INTEGER, "
                                  "parent INTEGER, position INTEGER, title TEXT, guid TEXT)")
                       .arg(flags & BOOKMARKS_NO_KEY ? QString() : QStringLiteral(" PRIMARY KEY")));
        }
        for (int place = 0; place < 8; ++place) {
            q.exec(QStringLiteral("INSERT OR IGNORE INTO moz_places VALUES(%1, 'https://h%1.example/')")
                       .arg(place));
        }
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT OR IGNORE INTO moz_bookmarks VALUES(?, ?, ?, ?, ?, ?, ?)"));
        const auto row = [&](int id, int type, int fk, int parent, int position, const QString &guid) {
            insert.bindValue(0, id);
            insert.bindValue(1, type);
            insert.bindValue(2, fk);
            insert.bindValue(3, parent);
            insert.bindValue(4, position);
            insert.bindValue(5, QStringLiteral("t%1").arg(id));
            insert.bindValue(6, guid);
            insert.exec();
        };
        if (!(flags & NO_ROOTS)) {
            row(1, 2, 0, 0, 0, QStringLiteral("root________"));
            const char *roots[] = {"menu________", "toolbar_____", "tags________", "unfiled_____",
                                   "mobile______"};
            for (int i = 0; i < 5; ++i) {
                row(2 + i, 2, 0, 1, i, QLatin1String(roots[i]));
            }
        }
        for (std::size_t at = 1; at + 5 <= size; at += 5) {
            const int id = 7 + data[at] % IDS;
            row(id, data[at + 1] % 4, data[at + 4] % 8, data[at + 2] % (IDS + 7), data[at + 3],
                QStringLiteral("g%1").arg(id));
            ids.insert(id);
        }
        q.exec(QStringLiteral("COMMIT"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("builder"));
    return int(ids.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    work = std::make_unique<QTemporaryDir>();
    temp = std::make_unique<QTemporaryDir>();
    // The reader's private copies go here, where they can be counted.
    qputenv("TMPDIR", QFile::encodeName(temp->path()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Beyond this many rows the ids only repeat.
    if (size > 1 + 5 * 400) {
        return 0;
    }
    const QString path = work->filePath(QStringLiteral("places.sqlite"));
    QFile::remove(path);
    const int ids = build(path, data, size);
    try {
        for (const BookmarkNode &root : read_firefox_places(path)) {
            int nodes = 0;
            int deepest = 0;
            count(root, 1, nodes, deepest);
            check(nodes <= ids, "each id is built once at most");
            check(deepest <= MAX_FOLDER_DEPTH, "folders stay within the depth limit");
        }
    } catch (const ImportError &e) {
        check(*e.what() != 0, "a refusal says why");
    }
    check(QDir(temp->path()).isEmpty(), "no private copy is left");
    return 0;
}
