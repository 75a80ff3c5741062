/*
 * Builds the runtime part of a crash report as one mapping that is redacted as a whole at the end.
 * fill_context asks one helper after another, and those that call a source or read the version
 * file catch their own failures, so a broken source costs its own entry and not the report. An
 * unknown version or screen is left out, while an unknown browser list stays empty and unknown
 * texts become null. Breadcrumbs come from the process-wide ring, not from the sources.
 */
#include "diagnostics/crash_context.h"

#include "base/utf8_text.h"
#include "diagnostics/breadcrumbs.h"
#include "diagnostics/redaction.h"

#include <QFile>
#include <QStringDecoder>
#include <QSysInfo>
#include <QtGlobal>

#include <exception>
#include <string>
#include <version>

#if !defined(Q_OS_WIN)
#include <sys/utsname.h>
#endif

namespace kalvoro {
namespace {

// Reported as app_name when the sources bring no name.
const char *const APP_NAME_WITHOUT_APP = "Morvessa";
const char *const VERSION_FILE = "version_info.txt";

DiagMapping os_facts()
{
#if defined(Q_OS_WIN)
    return DiagMapping{{"name", "Windows"}, {"release", QSysInfo::kernelVersion()}};
#else
    struct utsname names
    {
    };
    if (::uname(&names) == 0) {
        return DiagMapping{{"name", std::string(names.sysname)}, {"release", std::string(names.release)}};
    }
    // Qt's kernel strings stand in when uname fails.
    return DiagMapping{{"name", QSysInfo::kernelType()}, {"release", QSysInfo::kernelVersion()}};
#endif
}

// The trimmed text of "version_info.txt" in the current directory; absent when
// it is missing or not UTF-8.
std::optional<QString> version_file_text()
{
    QFile file(QString::fromLatin1(VERSION_FILE));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even when reading fails midway; the error state alone tells a
    // partial text from a whole one.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    // A file cut inside a character is no UTF-8 either.
    if (!is_valid_utf8(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return text.trimmed();
}

DiagValue optional_text(const std::optional<QString> &text)
{
    return text ? DiagValue(*text) : DiagValue(nullptr);
}

// Each piece below stands alone: a failure in one leaves its stand-in and the
// rest of the context as it is.

DiagValue os_value()
{
    try {
        return os_facts();
    } catch (...) {
        return DiagMapping{{"name", nullptr}, {"release", nullptr}};
    }
}

std::optional<DiagValue> version_value()
{
    try {
        if (const auto version = version_file_text()) {
            return DiagValue(*version);
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<DiagValue> screen_value(const RuntimeContextSources &sources)
{
    // app_context_sources sets both together when there is an application, so a missing name also
    // means there is no screen to ask.
    if (!sources.app_name || !sources.primary_screen) {
        return std::nullopt;
    }
    try {
        if (const auto screen = sources.primary_screen()) {
            return DiagMapping{{"width", screen->width}, {"height", screen->height}, {"dpr", screen->dpr}};
        }
    } catch (...) {
    }
    return std::nullopt;
}

DiagValue browsers_value(const RuntimeContextSources &sources)
{
    DiagList browsers;
    try {
        if (sources.available_browsers) {
            for (const QString &name : sources.available_browsers()) {
                browsers.emplace_back(name);
            }
        }
    } catch (...) {
        // A failure partway leaves no half list: names already added are dropped and the result is
        // empty.
        browsers.clear();
    }
    return browsers;
}

// The source's text, or null when it is missing, has no text or fails.
DiagValue text_value(const std::function<std::optional<QString>()> &source)
{
    try {
        // An unset source is tested first, so it gives null without being called.
        return source ? optional_text(source()) : DiagValue(nullptr);
    } catch (...) {
        return nullptr;
    }
}

DiagValue breadcrumbs_value()
{
    DiagList crumbs;
    // One copy of the ring serves for both size and entries, so breadcrumbs recorded meanwhile by
    // other threads cannot shift the indices. The newest entries are kept, still oldest first: if
    // keep were 20, a ring of 100 would start at index 80.
    const std::vector<DiagMapping> ring = get_breadcrumbs();
    constexpr auto keep = static_cast<std::size_t>(CONTEXT_BREADCRUMBS);
    const std::size_t first = ring.size() > keep ? ring.size() - keep : 0;
    for (std::size_t i = first; i < ring.size(); ++i) {
        crumbs.emplace_back(ring[i]);
    }
    return crumbs;
}

// Fills `context` piece by piece, in the order of the crash file.
void fill_context(DiagMapping &context, const RuntimeContextSources &sources)
{
    context.set("app_name",
                sources.app_name ? DiagValue(*sources.app_name) : DiagValue(APP_NAME_WITHOUT_APP));
    context.set("os", os_value());
    context.set("cpp_runtime", cpp_runtime_version());
    if (auto version = version_value()) {
        context.set("version", std::move(*version));
    }
    // The Qt this program was compiled against, then the one it runs with.
    context.set("qt_build", QStringLiteral(QT_VERSION_STR));
    if (const char *running = qVersion()) {
        context.set("qt", std::string(running));
    }
    if (auto screen = screen_value(sources)) {
        context.set("screen", std::move(*screen));
    }
    context.set("available_browsers", browsers_value(sources));
    context.set("default_browser", text_value(sources.default_browser));
    context.set("last_launch_command", text_value(sources.last_launch_command));
    context.set("breadcrumbs", breadcrumbs_value());
}

} // namespace

QString cpp_runtime_version()
{
    // Clang is tested before GCC because it can define __GNUC__ too. The standard library is
    // picked separately below, since Clang can be used with more than one. The values are fixed
    // when this file is compiled.
    std::string text;
#if defined(__clang__)
    text = "Clang " __clang_version__;
#elif defined(__GNUC__)
    text = "GCC " __VERSION__;
#elif defined(_MSC_VER)
    text = "MSVC " + std::to_string(_MSC_FULL_VER);
#else
    text = "unknown compiler";
#endif
#if defined(_GLIBCXX_RELEASE)
    text += ", libstdc++ " + std::to_string(_GLIBCXX_RELEASE) + " (" + std::to_string(__GLIBCXX__) + ")";
#elif defined(_LIBCPP_VERSION)
    text += ", libc++ " + std::to_string(_LIBCPP_VERSION);
#elif defined(_MSVC_STL_VERSION)
    text += ", MSVC STL " + std::to_string(_MSVC_STL_VERSION);
#endif
    text += ", C++ " + std::to_string(__cplusplus);
    return QString::fromStdString(text);
}

DiagMapping collect_runtime_context(const RuntimeContextSources &sources)
{
    // Declared outside the try block so that entries set before a failure are still there for the
    // handler.
    DiagMapping context;
    try {
        fill_context(context, sources);
        return sanitize_diagnostic_mapping(context);
    } catch (...) {
        // Out of memory: hand out what is there, still redacted where possible.
        try {
            return sanitize_diagnostic_mapping(context);
        } catch (...) {
            // If redaction itself fails, an empty mapping is returned rather than the raw one.
            return DiagMapping{};
        }
    }
}

} // namespace kalvoro
