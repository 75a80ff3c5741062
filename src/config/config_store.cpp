/*
 * Turns the JSON configuration file into a LauncherConfig and back, and keeps the paths where it
 * lives. Reading goes from read_config_file through _parse, which checks encoding and syntax, to
 * _config_from_json, which uses Reader to check types and then repairs the tab lists. Writing goes
 * from config_to_text to save_config_text, which follows links, replaces the file atomically and
 * flushes its folder. Failures surface as ConfigError, or as ConfigRefused where something is
 * deliberately left alone. The paths are process-wide state behind a mutex and must be set before
 * cfg_dir, icon_dir, cfg_path or the LauncherConfig members are used.
 */
#include "config/config_store.h"

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/utf8_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kalvoro {
namespace {

using Json = nlohmann::ordered_json;

// The members a tile may have; Reader::tile rejects others. A new tile field must be added here as
// well as in Reader::tile and config_to_text, or a file written with it would be refused on the
// next load.
constexpr std::array<const char *, 8> TILE_FIELDS = {
    "name", "url", "tab", "icon", "bg", "browser", "chrome_profile", "open_target"};

struct AppPaths
{
    QString cfg_dir;
    QString icon_dir;
    QString cfg_path;
};

// Guards app_paths, which stays empty until set_app_paths runs.
std::mutex paths_mutex;
std::optional<AppPaths> app_paths;

// Returns a copy, so the caller holds no reference into app_paths once the lock is released.
AppPaths current_paths()
{
    std::lock_guard lock(paths_mutex);
    if (!app_paths)
        throw ConfigError("The configuration folder has not been set up (init_app_paths was not called)");
    return *app_paths;
}

std::string _text(const QString &s)
{
    return s.toStdString();
}

// A folder that exists already is no error for create_directories, so this can run at each start.
// Missing parents are created too.
void _make_dir(const QString &dir, const char *what)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir.toStdU16String()), ec);
    if (ec)
        throw ConfigError("Cannot create the " + std::string(what) + " " + _text(dir) + ": " + ec.message());
}

// 1-based line and column of a 0-based byte offset.
std::pair<qsizetype, qsizetype> _line_column(const QByteArray &data, qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, data.size());
    const qsizetype line = data.left(offset).count('\n') + 1;
    const qsizetype line_start = data.lastIndexOf('\n', offset - 1) + 1;
    return {line, offset - line_start + 1};
}

// Converts JSON values to the model's types. A value of the wrong type throws a ConfigError naming
// the file and the member, for example "tiles[2].url must be a string, not number". The path
// serves these messages only.
class Reader
{
public:
    explicit Reader(const QString &path) : path_(path) {}

    // Being noreturn, this and wrong_type let the callers go on after a check without an else
    // branch.
    [[noreturn]] void fail(const std::string &what) const
    {
        throw ConfigError("Configuration file " + _text(path_) + " is malformed: " + what);
    }

    [[noreturn]] void wrong_type(const std::string &where, const char *expected, const Json &value) const
    {
        fail(where + " must be " + expected + ", not " + value.type_name());
    }

    QString string(const Json &value, const std::string &where) const
    {
        if (!value.is_string())
            wrong_type(where, "a string", value);
        return qstring_from_utf8(value.get_ref<const std::string &>());
    }

    std::optional<QString> optional_string(const Json &value, const std::string &where) const
    {
        if (value.is_null())
            return std::nullopt;
        if (!value.is_string())
            wrong_type(where, "a string or null", value);
        return qstring_from_utf8(value.get_ref<const std::string &>());
    }

    // Accepts only what fits an int. A number written with a fraction or exponent, such as 3.0, is
    // stored as floating point and counts as the wrong type, not as out of range.
    int whole(const Json &value, const std::string &where) const
    {
        bool in_range = false;
        // The unsigned case must be tested first, since is_number_integer is true for unsigned
        // values too. Read as signed, 18446744073709551615 would wrap to -1 and pass the range
        // check.
        if (value.is_number_unsigned())
            in_range = value.get<std::uint64_t>() <= std::uint64_t(INT_MAX);
        else if (value.is_number_integer())
            in_range = value.get<std::int64_t>() >= INT_MIN && value.get<std::int64_t>() <= INT_MAX;
        else
            wrong_type(where, "a whole number", value);
        if (!in_range)
            fail(where + " is out of range (" + value.dump() + ")");
        return static_cast<int>(value.get<std::int64_t>());
    }

    std::optional<int> optional_whole(const Json &value, const std::string &where) const
    {
        if (value.is_null())
            return std::nullopt;
        // Checked here as well as in whole() so that the message mentions null as allowed.
        if (!value.is_number_integer())
            wrong_type(where, "a whole number or null", value);
        return whole(value, where);
    }

    // Only the string entries of a list count; a missing or null list is empty.
    QStringList string_entries(const Json &top, const char *key) const
    {
        QStringList out;
        const auto it = top.find(key);
        if (it == top.end() || it->is_null())
            return out;
        if (!it->is_array())
            wrong_type(key, "an array", *it);
        // Entries of other types are skipped without an error, unlike a wrong type for the list
        // itself.
        for (const Json &entry : *it) {
            if (entry.is_string())
                out.append(qstring_from_utf8(entry.get_ref<const std::string &>()));
        }
        return out;
    }

    // The tile, and whether its tab member held a string (or was missing).
    std::pair<Tile, bool> tile(const Json &value, std::size_t index) const
    {
        const std::string where = "tiles[" + std::to_string(index) + "]";
        if (!value.is_object())
            wrong_type(where, "an object", value);
        // An unknown member is an error rather than ignored: config_to_text writes only the known
        // ones, so the next save would silently drop it.
        for (const auto &[key, member] : value.items()) {
            if (std::find(TILE_FIELDS.begin(), TILE_FIELDS.end(), key) == TILE_FIELDS.end())
                fail(where + " has the unknown member \"" + key + "\"");
        }
        // This must precede the value["name"] and value["url"] reads below, because operator[] on
        // a const object has undefined behaviour for a missing key.
        for (const char *required : {"name", "url"}) {
            if (!value.contains(required))
                fail(where + " lacks the member \"" + required + "\"");
        }
        // Members absent from the file keep the defaults of Tile.
        Tile tile;
        tile.name = string(value["name"], where + ".name");
        tile.url = string(value["url"], where + ".url");
        bool tab_is_text = true;
        // A tab of the wrong type, such as null or a number, is tolerated where other members
        // would fail. The returned flag lets the caller place such a tile once the tabs are known.
        if (const auto it = value.find("tab"); it != value.end()) {
            tab_is_text = it->is_string();
            if (tab_is_text)
                tile.tab = qstring_from_utf8(it->get_ref<const std::string &>());
        }
        if (const auto it = value.find("icon"); it != value.end())
            tile.icon = optional_string(*it, where + ".icon");
        if (const auto it = value.find("bg"); it != value.end())
            tile.bg = string(*it, where + ".bg");
        if (const auto it = value.find("browser"); it != value.end())
            tile.browser = optional_string(*it, where + ".browser");
        if (const auto it = value.find("chrome_profile"); it != value.end())
            tile.chrome_profile = optional_string(*it, where + ".chrome_profile");
        if (const auto it = value.find("open_target"); it != value.end())
            tile.open_target = string(*it, where + ".open_target");
        return {std::move(tile), tab_is_text};
    }

private:
    QString path_;
};

Json _parse(const QByteArray &data, const QString &path)
{
    // Checked ahead of the JSON parser so that bad bytes get their own message, with the position
    // of the first invalid sequence.
    if (const auto bad = invalid_utf8_offset(std::string_view(data.constData(), std::size_t(data.size())))) {
        const auto [line, column] = _line_column(data, qsizetype(*bad));
        throw ConfigError("Configuration file " + _text(path) + " is not valid UTF-8 text: line " +
                          std::to_string(line) + ", column " + std::to_string(column));
    }
    try {
        return Json::parse(data.constBegin(), data.constEnd());
    } catch (const Json::parse_error &e) {
        // e.byte counts from 1 and points at the last character read.
        const auto [line, column] = _line_column(data, qsizetype(e.byte) - 1);
        // The text up to the first ": " is the library's error id and its own position, which
        // would repeat the line and column given here.
        std::string reason = e.what();
        if (const auto colon = reason.find(": "); colon != std::string::npos)
            reason.erase(0, colon + 2);
        // The parser quotes the text around the error; keep the message free of file content.
        if (const auto quote = reason.find("; last read"); quote != std::string::npos)
            reason.erase(quote);
        throw ConfigError("Configuration file " + _text(path) + " is not valid JSON: line " +
                          std::to_string(line) + ", column " + std::to_string(column) + ": " + reason);
    } catch (const Json::out_of_range &) {
        // A number too large for a double ("1e999"); the parser gives no position.
        throw ConfigError("Configuration file " + _text(path) +
                          " is not valid JSON: a number is too large to read");
    }
}

LauncherConfig _config_from_json(const Json &top, const QString &path)
{
    const Reader reader(path);
    if (!top.is_object())
        reader.fail(std::string("the top level must be an object, not ") + top.type_name());

    LauncherConfig cfg;
    // These tiles still carry the default tab of Tile. They are remembered so that this
    // placeholder creates no tab below, and they get their real tab at the end.
    std::vector<TilePtr> tiles_without_tab;
    if (const auto it = top.find("tiles"); it != top.end()) {
        if (!it->is_array())
            reader.wrong_type("tiles", "an array", *it);
        for (std::size_t i = 0; i < it->size(); ++i) {
            auto [tile, tab_is_text] = reader.tile((*it)[i], i);
            cfg.tiles.push_back(make_tile(std::move(tile)));
            if (!tab_is_text)
                tiles_without_tab.push_back(cfg.tiles.back());
        }
    }

    QStringList tabs;
    // A repeated name counts once, at its first place: ["A", "B", "A"] becomes A, B.
    for (const QString &tab : reader.string_entries(top, "tabs")) {
        if (!tabs.contains(tab))
            tabs.append(tab);
    }
    // A tile on a tab that is not listed creates that tab; it is not moved.
    for (const TilePtr &tile : cfg.tiles) {
        // Compares pointers, not values, so an equal tile whose tab was given as text is not
        // mistaken for one without.
        const bool has_text_tab =
            std::find(tiles_without_tab.begin(), tiles_without_tab.end(), tile) == tiles_without_tab.end();
        if (has_text_tab && !tabs.contains(tile->tab))
            tabs.append(tile->tab);
    }
    cfg.tabs = tabs;
    cfg.hidden_tabs = reader.string_entries(top, "hidden_tabs");

    if (const auto it = top.find("title"); it != top.end())
        cfg.title = reader.string(*it, "title");
    if (const auto it = top.find("columns"); it != top.end())
        cfg.columns = reader.whole(*it, "columns");
    if (const auto it = top.find("auto_fit"); it != top.end()) {
        if (!it->is_boolean())
            reader.wrong_type("auto_fit", "true or false", *it);
        cfg.auto_fit = it->get<bool>();
    }
    // Pairs each key with the field it fills, so the four share one loop. A missing key leaves the
    // field alone, while null clears it.
    const std::array<std::pair<const char *, std::optional<int> *>, 4> window_members = {{
        {"window_x", &cfg.window_x},
        {"window_y", &cfg.window_y},
        {"window_w", &cfg.window_w},
        {"window_h", &cfg.window_h},
    }};
    for (const auto &[key, field] : window_members) {
        if (const auto it = top.find(key); it != top.end())
            *field = reader.optional_whole(*it, key);
    }

    // Must run before tabs.first() below: a file that lists no tabs, and whose tiles name none,
    // leaves the list empty up to here, and first() needs an element.
    enforce_tab_invariants(cfg);
    // A tab member that held no text names no tab: such tiles join the first tab.
    for (const TilePtr &tile : tiles_without_tab)
        tile->tab = cfg.tabs.first();
    return cfg;
}

// An empty optional is written as null, which optional_string and optional_whole read back as
// empty.
Json _optional_json(const std::optional<QString> &value)
{
    return value ? Json(_text(*value)) : Json(nullptr);
}

Json _optional_json(const std::optional<int> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json _string_list(const QStringList &list)
{
    // Starts as an explicit array because a default Json is null, and an empty list would then be
    // written as null instead of [].
    Json out = Json::array();
    for (const QString &entry : list)
        out.push_back(_text(entry));
    return out;
}

// Flushes the folder entry, so that a rename inside it survives a power loss; syncing the file
// alone does not cover its name. Outside Unix this does nothing.
void _sync_directory(const QString &dir)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(dir);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ConfigError("Cannot flush the configuration folder " + _text(dir) + ": " +
                          std::strerror(errno));
    const int rc = ::fsync(fd);
    // Kept before close(), which may overwrite errno.
    const int fsync_errno = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all (EINVAL); the rename stands regardless.
    if (rc != 0 && fsync_errno != EINVAL)
        throw ConfigError("Cannot flush the configuration folder " + _text(dir) + ": " +
                          std::strerror(fsync_errno));
#else
    Q_UNUSED(dir);
#endif
}

} // namespace

// Keeps an unset variable apart from one set to an empty value, which qEnvironmentVariable alone
// would not show.
std::optional<QString> process_env(const QString &name)
{
    const QByteArray key = name.toLocal8Bit();
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

// Works out the configuration and icon folders and creates both, throwing ConfigError when that
// fails. Environment and home are parameters, so the result need not depend on the real process;
// an empty home means the user's own.
std::pair<QString, QString> app_dirs(const EnvLookup &env, const QString &home, const Platform &platform)
{
    const QString home_dir = home.isEmpty() ? QDir::homePath() : home;
    // A variable set to nothing counts as unset, so the default under the home folder applies.
    const auto value = [&env](const QString &name) -> std::optional<QString> {
        std::optional<QString> v = env(name);
        if (v && v->isEmpty())
            return std::nullopt;
        return v;
    };
    // On macOS the environment is not consulted. On Linux with home /home/u, the base is
    // XDG_CONFIG_HOME if that has a value, otherwise /home/u/.config.
    QString base;
    if (platform.is_windows())
        base = value(QStringLiteral("APPDATA"))
                   .value_or(QDir(home_dir).filePath(QStringLiteral("AppData/Roaming")));
    else if (platform.is_macos())
        base = QDir(home_dir).filePath(QStringLiteral("Library/Application Support"));
    else
        base = value(QStringLiteral("XDG_CONFIG_HOME"))
                   .value_or(QDir(home_dir).filePath(QStringLiteral(".config")));

    const QString config_dir = QDir::cleanPath(QDir(base).filePath(QString::fromUtf16(APP_NAME)));
    const QString icons = QDir(config_dir).filePath(QStringLiteral("icons"));
    // The outer folder comes first, so that a failure there is reported as the configuration
    // folder and not as the icon folder.
    _make_dir(config_dir, "configuration folder");
    _make_dir(icons, "icon folder");
    return {config_dir, icons};
}

void init_app_paths(const Platform &platform)
{
    // The folders are created before the paths are stored, so a ConfigError leaves the earlier
    // paths in force.
    set_app_paths(app_dirs(process_env, {}, platform).first);
}

// Only records the paths and creates no folder, so config_dir should exist by the time something
// is saved there. A later call replaces all three paths together.
void set_app_paths(const QString &config_dir)
{
    std::lock_guard lock(paths_mutex);
    app_paths = AppPaths{config_dir, QDir(config_dir).filePath(QStringLiteral("icons")),
                         QDir(config_dir).filePath(QStringLiteral("config.json"))};
}

// This getter and the two below throw ConfigError until the paths are set. Each locks separately,
// so two calls around a set_app_paths may answer from different folders.
QString cfg_dir()
{
    return current_paths().cfg_dir;
}
QString icon_dir()
{
    return current_paths().icon_dir;
}
QString cfg_path()
{
    return current_paths().cfg_path;
}

// Sets no tab list; load_config calls enforce_tab_invariants on the result before it is saved or
// used.
LauncherConfig first_run_config()
{
    LauncherConfig cfg;
    cfg.title = QStringLiteral("My Launcher");
    cfg.tiles = {
        make_tile({.name = QStringLiteral("ChatGPT"), .url = QStringLiteral("https://chatgpt.com/")}),
        make_tile({.name = QStringLiteral("Gmail"), .url = QStringLiteral("https://mail.google.com/")}),
        make_tile({.name = QStringLiteral("Notion"), .url = QStringLiteral("https://www.notion.so/")}),
    };
    return cfg;
}

// Only a missing file leads to the first-run configuration. One that is unreadable or malformed
// throws and is not overwritten.
LauncherConfig load_config(const QString &path)
{
    const std::optional<QByteArray> data = read_config_file(path);
    if (!data) {
        LauncherConfig cfg = first_run_config();
        // Applied before saving, so that the file and the returned value agree.
        enforce_tab_invariants(cfg);
        save_config(cfg, path);
        return cfg;
    }
    return config_from_text(*data, path);
}

std::optional<QByteArray> read_config_file(const QString &path)
{
    // The size limit is passed to the read itself, so an oversized file comes back as a status and
    // not as bytes to parse.
    FileRead read = read_regular_file(path, MAX_CONFIG_BYTES);
    switch (read.status) {
    case FileRead::Status::Ok:
        // The explicit move is needed because a member of a local is not moved implicitly on
        // return.
        return std::move(read.bytes);
    case FileRead::Status::Missing:
        return std::nullopt;
    case FileRead::Status::NotRegular:
        // A folder is a path that cannot be used, as an unreadable file is, not
        // something another program left there to read.
        if (QFileInfo(path).isDir())
            break;
        [[fallthrough]];
    case FileRead::Status::TooLarge:
        // The type matters to ConfigFile::check: it reports ConfigRefused as Malformed, whereas a
        // plain ConfigError, as for a folder or an unreadable file, counts as Unchanged.
        throw ConfigRefused("Cannot read configuration file " + _text(path) + ": " + _text(read.reason) +
                            "; it is left as it is");
    case FileRead::Status::Unreadable:
        break;
    }
    throw ConfigError("Cannot read configuration file " + _text(path) + ": " + _text(read.reason));
}

// Finds the file behind symbolic links, so that a save replaces that file and keeps the link. If
// config.json links to a, which links to b, the result is b. A target that does not exist yet is
// returned as well.
QString config_write_target(const QString &path)
{
    // As far as the links go; a loop or an overly long chain writes the path itself,
    // which the save then refuses or replaces as any other file.
    QFileInfo info(path);
    // The cap makes a cycle of links end; info is then still a link, and the original path is
    // returned.
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops) {
        info.setFile(info.symLinkTarget());
    }
    return info.isSymLink() ? path : info.absoluteFilePath();
}

// The path only labels error messages; the file is not touched.
LauncherConfig config_from_text(const QByteArray &data, const QString &path)
{
    return _config_from_json(_parse(data, path), path);
}

// Gives the exact bytes a save would write. ConfigFile compares them with the known text to skip
// needless saves, so the same configuration must always give the same output.
QByteArray config_to_text(const LauncherConfig &cfg, const Platform &platform)
{
    // Json is the ordered variant, so members appear in the file in the order assigned here.
    Json tiles = Json::array();
    for (const TilePtr &tile : cfg.tiles) {
        Json t = Json::object();
        t["name"] = _text(tile->name);
        t["url"] = _text(tile->url);
        t["tab"] = _text(tile->tab);
        t["icon"] = _optional_json(tile->icon);
        t["bg"] = _text(tile->bg);
        t["browser"] = _optional_json(tile->browser);
        // Left out when unset, unlike icon and browser, which are written as null; the reader
        // takes both forms as empty.
        if (tile->chrome_profile)
            t["chrome_profile"] = _text(*tile->chrome_profile);
        t["open_target"] = _text(tile->open_target);
        tiles.push_back(std::move(t));
    }
    Json top = Json::object();
    top["title"] = _text(cfg.title);
    top["columns"] = cfg.columns;
    top["tiles"] = std::move(tiles);
    top["tabs"] = _string_list(cfg.tabs);
    top["hidden_tabs"] = _string_list(cfg.hidden_tabs);
    top["auto_fit"] = cfg.auto_fit;
    top["window_x"] = _optional_json(cfg.window_x);
    top["window_y"] = _optional_json(cfg.window_y);
    top["window_w"] = _optional_json(cfg.window_w);
    top["window_h"] = _optional_json(cfg.window_h);

    // ensure_ascii gives lower-case \u escapes and surrogate pairs beyond U+FFFF.
    QByteArray text = QByteArray::fromStdString(top.dump(2, ' ', true));
    // Strings are escaped, so every line feed left is a line end.
    if (platform.is_windows())
        text.replace("\n", "\r\n");
    return text;
}

void save_config(const LauncherConfig &cfg, const QString &path, const Platform &platform)
{
    save_config_text(config_to_text(cfg, platform), path);
}

// Replaces the file with text as given, without checking that it is valid JSON. Messages name the
// path the caller passed, even when a link leads elsewhere.
void save_config_text(const QByteArray &text, const QString &path)
{
    const auto fail = [&path](const QString &reason) {
        throw ConfigError("Cannot save configuration file " + _text(path) + ": " + _text(reason));
    };
    const QString target = config_write_target(path);
    // A target that does not exist passes the check below, which is how the first save creates the
    // file.
    const QFileInfo info(target);
    // A rename would put a regular file in the place of a FIFO or a device.
    if (info.exists() && !info.isFile())
        throw ConfigRefused("Cannot save configuration file " + _text(path) + ": " + _text(target) + " is " +
                            (info.isDir() ? "a directory" : "not a regular file (a FIFO, socket or device)") +
                            "; it is left as it is");
    // Written beside the old file and renamed over it: a crash or a full disk
    // leaves the old content or the new one, never a mix.
    QString reason;
    if (!write_file_atomically(target, text, reason))
        fail(reason);
    // This is the target's folder, not that of path: with a link the two can differ, and the
    // rename took place beside the target.
    _sync_directory(info.absolutePath());
}

// Goes through cfg_path(), so it throws ConfigError before the paths are set, and on a first run
// it also writes the file.
LauncherConfig LauncherConfig::load()
{
    return load_config(cfg_path());
}

void LauncherConfig::save() const
{
    save_config(*this, cfg_path());
}

} // namespace kalvoro
