/*
 * Reads Chromium JSON, Netscape bookmark HTML and the Firefox places database into one shape: a
 * list of top-level folders with their roles, which are what the default checks go by. The two
 * text parsers take bytes, such as read_bounded_file returns under its size limit, while
 * read_firefox_places queries a SqliteSnapshot of its path. Unusable input ends in an ImportError.
 * Folder depth is limited in all three, since the resulting trees are walked by recursion.
 */
#include "import/bookmark_parsers.h"

#include "base/file_read.h"
#include "import/sqlite_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <utility>

namespace kalvoro {

namespace {

std::string _text(const QString &s)
{
    return s.toStdString();
}

// The exception ends the read of the whole source: one branch that is too deep refuses the other
// folders as well.
[[noreturn]] void _too_deep()
{
    throw ImportError(
        _text(QStringLiteral("folders nested deeper than %1 levels, not read").arg(MAX_FOLDER_DEPTH)));
}

// ---- Chromium

BookmarkNode _chromium_node(const QJsonObject &object, int depth)
{
    BookmarkNode node;
    node.title = object.value(QLatin1String("name")).toString();
    const QString type = object.value(QLatin1String("type")).toString();
    const QJsonValue children = object.value(QLatin1String("children"));
    // An entry without a type is a folder when it has a children array. Whatever else is not a
    // folder becomes a bookmark, possibly with an empty URL, which is_importable_url sorts out
    // later.
    if (type == u"folder" || (type.isEmpty() && children.isArray())) {
        // The roots are read at depth 1, so 32 levels of folders pass and the 33rd throws.
        // Bookmarks are not held to the limit.
        if (depth > MAX_FOLDER_DEPTH) {
            _too_deep();
        }
        node.folder = true;
        for (const QJsonValue &child : children.toArray()) {
            if (child.isObject()) {
                node.children.push_back(_chromium_node(child.toObject(), depth + 1));
            }
        }
    } else {
        node.url = object.value(QLatin1String("url")).toString();
    }
    return node;
}

// ---- Netscape bookmark HTML

QString _entity(QStringView name)
{
    // Names match in this exact case. A null result means the entity is unknown, and
    // decode_html_entities then leaves its text as written.
    if (name == u"amp") {
        return QStringLiteral("&");
    }
    if (name == u"lt") {
        return QStringLiteral("<");
    }
    if (name == u"gt") {
        return QStringLiteral(">");
    }
    if (name == u"quot") {
        return QStringLiteral("\"");
    }
    if (name == u"apos") {
        return QStringLiteral("'");
    }
    if (name == u"nbsp") {
        return QStringLiteral(" ");
    }
    if (name.startsWith(u'#')) {
        bool ok = false;
        // "#x41" is read as hexadecimal from its third character and "#65" as decimal from its
        // second; both give "A". A failed conversion leaves ok false.
        const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X')
                              ? name.mid(2).toUInt(&ok, 16)
                              : name.mid(1).toUInt(&ok, 10);
        // Zero, lone surrogates and values above 0x10FFFF are not usable characters and fall
        // through to the null result.
        if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
            const char32_t c = code;
            return QString::fromUcs4(&c, 1);
        }
    }
    return {};
}

struct HtmlTag
{
    QString name;                       // upper case, "/DL" for a closing tag
    QHash<QString, QString> attributes; // keys upper case
    qsizetype end = 0;                  // just past ">"
};

// The tag starting at text[at] == '<'.
HtmlTag _read_tag(QStringView text, qsizetype at)
{
    HtmlTag tag;
    qsizetype i = at + 1;
    const qsizetype n = text.size();
    // A slash does not end a name, which is how a closing tag gets the name "/DL". The equals sign
    // does, so that an attribute's name is split from its value.
    const auto name_end = [&](qsizetype j) {
        while (j < n && !text[j].isSpace() && text[j] != u'>' && text[j] != u'=') {
            ++j;
        }
        return j;
    };
    qsizetype j = name_end(i);
    tag.name = text.mid(i, j - i).toString().toUpper();
    i = j;
    while (i < n && text[i] != u'>') {
        if (text[i].isSpace() || text[i] == u'/') {
            ++i;
            continue;
        }
        j = name_end(i);
        // Happens at a stray "=" with no name before it. Without this step the loop would stay on
        // that character forever.
        if (j == i) {
            ++i;
            continue;
        }
        const QString key = text.mid(i, j - i).toString().toUpper();
        i = j;
        QString value;
        if (i < n && text[i] == u'=') {
            ++i;
            if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
                const QChar quote = text[i];
                // A quoted value runs to its own quote, so it may contain ">" and spaces. When the
                // closing quote is missing, the value takes the rest of the text.
                qsizetype close = text.indexOf(quote, i + 1);
                if (close < 0) {
                    close = n;
                }
                value = decode_html_entities(text.mid(i + 1, close - i - 1));
                i = close + 1;
            } else {
                j = i;
                while (j < n && !text[j].isSpace() && text[j] != u'>') {
                    ++j;
                }
                value = decode_html_entities(text.mid(i, j - i));
                i = j;
            }
        }
        // An attribute without a value is stored with a null string, and a repeated one replaces
        // the earlier value.
        tag.attributes.insert(key, value);
    }
    // An unclosed quote leaves i at n + 1 and a missing ">" leaves it at n; the limit keeps the
    // end inside the text in both cases.
    tag.end = qMin(i + 1, n);
    return tag;
}

// The text up to the next tag, entities decoded.
QString _text_until_tag(QStringView text, qsizetype &at)
{
    // Stops at the first tag of whatever kind, so a title written as "News", a bold tag and "now"
    // keeps just "News". `at` is left on that tag for the caller to go on from.
    qsizetype end = text.indexOf(u'<', at);
    if (end < 0) {
        end = text.size();
    }
    const QString out = decode_html_entities(text.mid(at, end - at));
    at = end;
    return out;
}

bool _is_true(const HtmlTag &tag, const QString &key)
{
    return tag.attributes.value(key).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

FolderRole _html_folder_role(const HtmlTag &tag, const QString &title)
{
    // The toolbar attribute is tested before the titles, so a toolbar folder named "Other
    // bookmarks" keeps the role Bar and starts checked.
    if (_is_true(tag, QStringLiteral("PERSONAL_TOOLBAR_FOLDER"))) {
        return FolderRole::Bar;
    }
    if (_is_true(tag, QStringLiteral("UNFILED_BOOKMARKS_FOLDER")) ||
        title.compare(QLatin1String("Other bookmarks"), Qt::CaseInsensitive) == 0) {
        return FolderRole::Other;
    }
    if (title.compare(QLatin1String("Mobile bookmarks"), Qt::CaseInsensitive) == 0) {
        return FolderRole::Mobile;
    }
    return FolderRole::Plain;
}

// ---- Firefox

struct PlacesRow
{
    qint64 id = 0;
    int type = 0;
    QString title;
    QString url;
};

// Each folder id is built once: a crafted table without a primary key can
// list an id twice at every level, which would double the work per level.
void _places_children(BookmarkNode &folder, qint64 id, const QHash<qint64, std::vector<PlacesRow>> &by_parent,
                      QSet<qint64> &built, int depth)
{
    if (depth > MAX_FOLDER_DEPTH) {
        _too_deep();
    }
    if (built.contains(id)) {
        return;
    }
    // Marked before its children are visited, so a folder that is listed as its own descendant
    // ends the recursion instead of repeating it.
    built.insert(id);
    const auto it = by_parent.constFind(id);
    if (it == by_parent.constEnd()) {
        return;
    }
    for (const PlacesRow &row : *it) {
        // In Firefox's table type 2 is a folder and type 1 a bookmark. Rows of other types, such
        // as separators, are left out.
        if (row.type == 2) {
            // The call below would also return early for this id, but it would leave an empty
            // folder in the tree.
            if (built.contains(row.id)) {
                continue;
            }
            BookmarkNode child;
            child.folder = true;
            child.title = row.title;
            _places_children(child, row.id, by_parent, built, depth + 1);
            folder.children.push_back(std::move(child));
        } else if (row.type == 1) {
            BookmarkNode child;
            child.title = row.title;
            child.url = row.url;
            folder.children.push_back(std::move(child));
        }
    }
}

} // namespace

QByteArray read_bounded_file(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    FileRead read = read_regular_file(path, MAX_IMPORT_FILE_BYTES);
    switch (read.status) {
    // Ok is the case that goes on to the return; the others throw with the path in the message.
    case FileRead::Status::Ok:
        break;
    case FileRead::Status::NotRegular:
        throw ImportError(_text(QStringLiteral("%1: not a regular file").arg(shown)));
    case FileRead::Status::TooLarge:
        throw ImportError(_text(QStringLiteral("%1: larger than %2 MB, not read")
                                    .arg(shown)
                                    .arg(MAX_IMPORT_FILE_BYTES / (1024 * 1024))));
    case FileRead::Status::Missing:
    case FileRead::Status::Unreadable:
        throw ImportError(_text(QStringLiteral("%1: cannot be read (%2)").arg(shown, read.reason)));
    }
    return std::move(read.bytes);
}

// Works in one pass from left to right and does not look at its own output again, so "&amp;lt;"
// becomes "&lt;" and not "<". When `examined` is given, the number of positions searched for a
// semicolon is added to it.
QString decode_html_entities(QStringView text, qsizetype *examined)
{
    const qsizetype n = text.size();
    const QChar *chars = text.data();
    QString out;
    qsizetype copied = 0;     // text before this is in out
    // One semicolon can serve several ampersands. In "&&amp;" the first looks up "&amp", which is
    // unknown; the second reuses the same semicolon, finds "amp", and the result is "&&".
    qsizetype semicolon = -1; // the first ";" after the last "&" looked at, or -1
    qsizetype scanned = 0;    // positions before this were looked at for ";"
    for (qsizetype at = 0; at < n; ++at) {
        if (chars[at] != u'&') {
            continue;
        }
        // Only as far as the longest name, and never a position twice: a
        // search to the end of the text at every "&" made a file of them
        // quadratic.
        if (semicolon <= at) {
            semicolon = -1;
            // The last position searched is at + MAX_ENTITY_NAME_CHARS + 1, where the semicolon
            // stands after a name of full length.
            const qsizetype limit = qMin(n, at + MAX_ENTITY_NAME_CHARS + 2);
            qsizetype j = qMax(at + 1, scanned);
            for (; j < limit; ++j) {
                if (chars[j] == u';') {
                    semicolon = j;
                    break;
                }
            }
            if (examined) {
                *examined +=
                    qMax<qsizetype>(0, (semicolon >= 0 ? semicolon + 1 : limit) - qMax(at + 1, scanned));
            }
            scanned = qMax(scanned, semicolon >= 0 ? semicolon + 1 : limit);
        }
        if (semicolon < 0 || semicolon - at - 1 > MAX_ENTITY_NAME_CHARS) {
            continue;
        }
        const QString replacement = _entity(text.mid(at + 1, semicolon - at - 1));
        // `copied` does not move here, so the unknown entity goes out unchanged with the next
        // piece of plain text.
        if (replacement.isNull()) {
            continue;
        }
        if (out.isNull()) {
            out.reserve(n);
        }
        out.append(text.mid(copied, at - copied));
        out.append(replacement);
        // The loop's own increment then steps past the semicolon.
        at = semicolon;
        copied = at + 1;
    }
    // Still 0 only when nothing was replaced, since a replacement moves it past a semicolon.
    if (copied == 0) {
        return text.toString();
    }
    out.append(text.mid(copied));
    return out;
}

std::vector<BookmarkNode> parse_chromium_bookmarks(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        throw ImportError(_text(
            QStringLiteral("not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset)));
    }
    // For a document that is not an object, object() is empty and the lookup gives an undefined
    // value, so it can come before the test.
    const QJsonValue roots = doc.object().value(QLatin1String("roots"));
    if (!doc.isObject() || !roots.isObject()) {
        throw ImportError("not a Chromium bookmark file (no \"roots\")");
    }
    const QJsonObject root_object = roots.toObject();
    const std::pair<const char *, FolderRole> known[] = {
        {"bookmark_bar", FolderRole::Bar}, {"other", FolderRole::Other}, {"synced", FolderRole::Mobile}};
    // Runs parallel to `known`: both are indexed by i and must keep the same order, which is also
    // the order of the result. Other keys under "roots" are ignored.
    const QString fallback_names[] = {QStringLiteral("Bookmarks bar"), QStringLiteral("Other bookmarks"),
                                      QStringLiteral("Mobile bookmarks")};
    std::vector<BookmarkNode> out;
    for (int i = 0; i < 3; ++i) {
        const QJsonValue value = root_object.value(QLatin1String(known[i].first));
        if (!value.isObject()) {
            continue;
        }
        BookmarkNode node = _chromium_node(value.toObject(), 1);
        // Set whatever the entry's type says: plan_import passes over roots that are not folders.
        node.folder = true;
        node.role = known[i].second;
        if (node.title.trimmed().isEmpty()) {
            node.title = fallback_names[i];
        }
        out.push_back(std::move(node));
    }
    return out;
}

std::vector<BookmarkNode> parse_netscape_bookmarks(const QByteArray &html, const ReadBudget &budget)
{
    const QString text = QString::fromUtf8(html);
    const QStringView view(text);
    const bool has_header = text.contains(QLatin1String("NETSCAPE-Bookmark-file"), Qt::CaseInsensitive);

    // A nameless container for the top level. It stays at the bottom of the stack, so a stack size
    // of 1 means the top level.
    BookmarkNode top;
    top.folder = true;
    QString heading;
    // These pointers refer to elements of children vectors, which move when a vector grows. A
    // folder gains children only while it is at the back of the stack, when no entry points into
    // its vector; `pending` does, so it is set anew or cleared after each addition.
    std::vector<BookmarkNode *> stack{&top};
    BookmarkNode *pending = nullptr; // the folder whose <DL> comes next
    bool seen_list = false;

    qsizetype at = view.indexOf(u'<');
    qsizetype tags = 0;
    while (at >= 0 && at < view.size()) {
        // The clock and the cancel flag are looked at once per 4096 tags or comments, which keeps
        // the cost per tag low. No row count is passed, so the row limit does not apply here.
        if (++tags % 4096 == 0) {
            budget.check();
        }
        // Skipped as a whole, so tags inside a comment create nothing. A comment that is never
        // closed ends the parse with what was found so far.
        if (view.mid(at, 4) == u"<!--") {
            const qsizetype close = view.indexOf(u"-->", at + 4);
            at = close < 0 ? -1 : view.indexOf(u'<', close + 3);
            continue;
        }
        HtmlTag tag = _read_tag(view, at);
        qsizetype next = tag.end;
        if (tag.name == u"DL") {
            // A list right after a folder heading belongs to that folder. The first list without
            // one is the file's own and pushes nothing; a later one pushes the current folder
            // again, so that its closing tag removes this copy and not the folder itself.
            if (pending) {
                stack.push_back(pending);
                pending = nullptr;
            } else if (seen_list) {
                // A list without a heading: its items stay in the folder around it.
                stack.push_back(stack.back());
            }
            seen_list = true;
            // The container `top` is not counted as a level.
            if (int(stack.size()) - 1 > MAX_FOLDER_DEPTH) {
                _too_deep();
            }
        } else if (tag.name == u"/DL") {
            // The file's outermost list pushed nothing, so its closing tag finds `top` alone,
            // which must stay.
            if (stack.size() > 1) {
                stack.pop_back();
            }
            // A heading that had no list of its own must not claim a list that follows later.
            pending = nullptr;
        } else if (tag.name == u"H1") {
            heading = _text_until_tag(view, next).trimmed();
        } else if (tag.name == u"H3") {
            BookmarkNode folder;
            folder.folder = true;
            folder.title = _text_until_tag(view, next);
            // The roles are for top-level folders; a nested folder called "Other bookmarks" stays
            // Plain.
            if (stack.size() == 1) {
                folder.role = _html_folder_role(tag, folder.title.trimmed());
            }
            stack.back()->children.push_back(std::move(folder));
            pending = &stack.back()->children.back();
        } else if (tag.name == u"A") {
            BookmarkNode bookmark;
            bookmark.url = tag.attributes.value(QStringLiteral("HREF"));
            bookmark.title = _text_until_tag(view, next);
            stack.back()->children.push_back(std::move(bookmark));
            pending = nullptr;
        }
        at = view.indexOf(u'<', next);
    }
    // Either sign is enough: a file without the header is accepted when it has a list, even an
    // empty one.
    if (!has_header && !seen_list) {
        throw ImportError("not an exported bookmark file (no NETSCAPE-Bookmark-file header)");
    }

    std::vector<BookmarkNode> out;
    BookmarkNode loose;
    loose.folder = true;
    loose.role = FolderRole::Menu;
    loose.title = heading.isEmpty() ? QStringLiteral("Bookmarks") : heading;
    // plan_import ignores bookmarks that are not inside a folder, so those at the top level are
    // gathered into one folder of their own. It goes first and takes the page heading as its name.
    for (BookmarkNode &node : top.children) {
        if (node.folder) {
            out.push_back(std::move(node));
        } else {
            loose.children.push_back(std::move(node));
        }
    }
    if (!loose.children.empty()) {
        out.insert(out.begin(), std::move(loose));
    }
    return out;
}

std::vector<BookmarkNode> read_firefox_places(const QString &path, ReadBudget budget)
{
    SqliteSnapshot snapshot(path, std::move(budget));
    snapshot.require_tables({"moz_bookmarks", "moz_places"});
    QHash<qint64, std::vector<PlacesRow>> by_parent;
    QHash<QString, qint64> roots; // guid -> id
    QSet<qint64> ids;
    {
        QSqlQuery query(snapshot.db());
        // The left join keeps folders, which have no row in moz_places. Sorting by position gives
        // the browser's order among siblings, and the id settles equal positions.
        snapshot.exec(
            query,
            QStringLiteral("SELECT b.id, b.type, b.parent, b.title, p.url, b.guid FROM moz_bookmarks b "
                           "LEFT JOIN moz_places p ON p.id = b.fk ORDER BY b.parent, b.position, b.id"));
        while (snapshot.next(query)) {
            PlacesRow row;
            row.id = query.value(0).toLongLong();
            // Ids are unique in Firefox's own table; a second row of an id is ignored.
            if (ids.contains(row.id)) {
                continue;
            }
            ids.insert(row.id);
            row.type = query.value(1).toInt();
            row.title = query.value(3).toString();
            row.url = query.value(4).toString();
            const QString guid = query.value(5).toString();
            // A filter for the fixed ids of the root folders, which are padded with underscores.
            // An ordinary guid may end in one too, but the lookups below ask for full names.
            if (guid.endsWith(u'_')) {
                roots.insert(guid, row.id);
            }
            // Rows are appended in query order, so the children of a parent need no sorting later.
            by_parent[query.value(2).toLongLong()].push_back(std::move(row));
        }
    }
    // Both tables can exist without Firefox's root entry; such a database is refused instead of
    // giving an empty list.
    if (!roots.contains(QStringLiteral("root________"))) {
        throw ImportError(
            _text(QStringLiteral("%1: holds no Firefox bookmarks").arg(QDir::toNativeSeparators(path))));
    }
    // The browser's own labels; the database keeps short internal names.
    const std::tuple<const char *, const char *, FolderRole> known[] = {
        {"toolbar_____", "Bookmarks Toolbar", FolderRole::Bar},
        {"menu________", "Bookmarks Menu", FolderRole::Menu},
        {"unfiled_____", "Other Bookmarks", FolderRole::Other},
        {"mobile______", "Mobile Bookmarks", FolderRole::Mobile}};
    std::vector<BookmarkNode> out;
    // Shared by the four roots, so a folder that can be reached from two of them appears under the
    // first one alone.
    QSet<qint64> built;
    for (const auto &[guid, label, role] : known) {
        const auto it = roots.constFind(QLatin1String(guid));
        if (it == roots.constEnd()) {
            // A root that the database lacks is left out and is no error.
            continue;
        }
        BookmarkNode node;
        node.folder = true;
        node.role = role;
        node.title = QLatin1String(label);
        _places_children(node, *it, by_parent, built, 1);
        out.push_back(std::move(node));
    }
    return out;
}

} // namespace kalvoro
