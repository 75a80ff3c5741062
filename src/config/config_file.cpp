#include "config/config_file.h"

#include "config/config_store.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <exception>

namespace kalvoro {

ConfigFile::ConfigFile(QString path) : m_path(std::move(path)) {}

LauncherConfig ConfigFile::load()
{
    QFile file(m_path);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        // Read once: the bytes parsed are the bytes remembered.
        QByteArray text = file.readAll();
        if (file.error() == QFileDevice::NoError) {
            LauncherConfig cfg = config_from_text(text, m_path);
            m_known = std::move(text);
            return cfg;
        }
    }
    // First run, or a file that cannot be read: the store writes or reports it.
    LauncherConfig cfg = load_config(m_path);
    m_known = config_to_text(cfg);
    return cfg;
}

void ConfigFile::save(const LauncherConfig &cfg)
{
    const QByteArray text = config_to_text(cfg);
    save_config_text(text, m_path);
    m_known = text;
}

bool ConfigFile::save_unless_same(const LauncherConfig &cfg)
{
    QByteArray text = config_to_text(cfg);
    if (text == m_known) {
        return false;
    }
    save_config_text(text, m_path);
    m_known = std::move(text);
    return true;
}

ConfigFileCheck ConfigFile::check() const
{
    ConfigFileCheck result;
    QFile file(m_path);
    // A file that is gone or unreadable holds no edit of anyone's to keep.
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError || text == m_known) {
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
    result.text = std::move(text);
    return result;
}

} // namespace kalvoro
