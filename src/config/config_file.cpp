#include "config/config_file.h"

#include "config/config_store.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <exception>

namespace kalvoro {
namespace {

QByteArray _digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

ConfigFile::ConfigFile(QString path) : m_path(std::move(path)) {}

void ConfigFile::adopt(const QByteArray &digest)
{
    m_known_text.clear();
    m_known_digest = digest;
}

void ConfigFile::_know_text(QByteArray text)
{
    m_known_text = std::move(text);
    m_known_digest.clear();
}

bool ConfigFile::_is_known(const QByteArray &bytes) const
{
    // A byte compare on the usual path (before every save); hashing only after
    // another program's edit was taken.
    if (!m_known_digest.isEmpty()) {
        return _digest(bytes) == m_known_digest;
    }
    return bytes == m_known_text;
}

LauncherConfig ConfigFile::load()
{
    // Read once: the bytes parsed are the bytes remembered.
    if (const std::optional<QByteArray> text = read_config_file(m_path)) {
        LauncherConfig cfg = config_from_text(*text, m_path);
        _know_text(*text);
        return cfg;
    }
    // First run: the store writes the file.
    LauncherConfig cfg = load_config(m_path);
    _know_text(config_to_text(cfg));
    return cfg;
}

void ConfigFile::save(const LauncherConfig &cfg)
{
    QByteArray text = config_to_text(cfg);
    save_config_text(text, m_path);
    _know_text(std::move(text));
}

bool ConfigFile::save_unless_same(const LauncherConfig &cfg)
{
    QByteArray text = config_to_text(cfg);
    if (_is_known(text)) {
        return false;
    }
    save_config_text(text, m_path);
    _know_text(std::move(text));
    return true;
}

ConfigFileCheck ConfigFile::check() const
{
    ConfigFileCheck result;
    std::optional<QByteArray> read;
    try {
        read = read_config_file(m_path);
    } catch (const ConfigRefused &e) {
        // A FIFO, a device or a huge file in its place: nothing to read, and
        // nothing that a save may replace.
        result.state = ConfigFileCheck::State::Malformed;
        result.error = QString::fromUtf8(e.what());
        result.digest = _digest(result.error.toUtf8());
        return result;
    } catch (const ConfigError &) {
        // An unreadable file holds no edit of anyone's to keep.
        return result;
    }
    // A file that is gone holds no edit either.
    if (!read) {
        return result;
    }
    const QByteArray &text = *read;
    if (_is_known(text)) {
        return result;
    }
    try {
        LauncherConfig cfg = config_from_text(text, m_path);
        enforce_tab_invariants(cfg);
        // Compared as JSON values: another program's spacing and member order are
        // not worth a rewrite, but a dropped duplicate or a filled-in default is.
        result.normalised = nlohmann::json::parse(text.constData(), text.constData() + text.size()) !=
                            nlohmann::json::parse(config_to_text(cfg).toStdString());
        result.state = ConfigFileCheck::State::Changed;
        result.config = std::move(cfg);
    } catch (const std::exception &e) {
        result.state = ConfigFileCheck::State::Malformed;
        result.error = QString::fromUtf8(e.what());
    }
    result.digest = _digest(text);
    return result;
}

} // namespace kalvoro
