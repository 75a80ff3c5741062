#pragma once

#include "base/platform.h"
#include "config/launcher_model.h"

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kalvoro {

// Every failure of the configuration store: the message names the path and what
// is wrong (the system's reason, the offending member, or a line and column).
class ConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The path holds something that must be neither read nor replaced: a FIFO, a
// device, a folder, or a file larger than MAX_CONFIG_BYTES.
class ConfigRefused : public ConfigError
{
public:
    using ConfigError::ConfigError;
};

// The largest configuration file that is read; a larger one is refused unread.
inline constexpr qint64 MAX_CONFIG_BYTES = 64 * 1024 * 1024;

// Name of the configuration folder (not the diagnostics application name).
inline constexpr char16_t APP_NAME[] = u"Kalvoro";

// Looks up an environment variable; std::nullopt when unset.
using EnvLookup = std::function<std::optional<QString>(const QString &name)>;
std::optional<QString> process_env(const QString &name);

// The per-user configuration folder and its icon folder, both created with any
// missing parents, where `platform` keeps them; a variable that is set but empty
// counts as unset. Throws ConfigError naming the folder and the reason.
std::pair<QString, QString> app_dirs(const EnvLookup &env = process_env, const QString &home = {},
                                     const Platform &platform = Platform::native());

// Sets CFG_DIR, ICON_DIR and CFG_PATH from app_dirs(). Called once by main()
// before the application object exists; throws ConfigError on failure.
void init_app_paths(const Platform &platform = Platform::native());
// Points the process-wide paths at an existing folder (tests, or an explicit folder).
void set_app_paths(const QString &config_dir);

// The process-wide paths; throw ConfigError when they were never set.
QString cfg_dir();
QString icon_dir();
QString cfg_path();

// The configuration at path, or the first-run configuration (then also written
// to path). The tab invariants hold on the result.
LauncherConfig load_config(const QString &path);
// The bytes of the configuration file at path, or std::nullopt when there is
// none. Never blocks on a FIFO and never reads past MAX_CONFIG_BYTES: throws
// ConfigRefused for what is not a regular file or is too large, ConfigError
// when the file cannot be read.
std::optional<QByteArray> read_config_file(const QString &path);
// Where a save to path writes: path itself, or the file its chain of symbolic
// links ends at, so that the link is kept and the file it names is replaced.
QString config_write_target(const QString &path);
// The configuration in data, read as load_config reads an existing file; path
// only names the file in error messages. Throws ConfigError.
LauncherConfig config_from_text(const QByteArray &data, const QString &path);
// Replaces the file at path atomically with the text form of cfg.
void save_config(const LauncherConfig &cfg, const QString &path,
                 const Platform &platform = Platform::native());
// Replaces the file at path atomically with text, which config_to_text made.
// Follows symbolic links (see config_write_target); throws ConfigRefused when
// the target exists and is not a regular file, ConfigError when it cannot write.
void save_config_text(const QByteArray &text, const QString &path);
// The exact file content save_config writes (ASCII, two-space indent, no final
// line end; CR LF line ends on Windows).
QByteArray config_to_text(const LauncherConfig &cfg, const Platform &platform = Platform::native());
// The configuration a first run starts with.
LauncherConfig first_run_config();

} // namespace kalvoro
