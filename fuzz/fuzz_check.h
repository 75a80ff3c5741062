#pragma once

// Shared pieces of the fuzz targets: a property check that stops the run with
// a message libFuzzer keeps next to the crashing input.

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kalvoro::fuzz {

[[noreturn]] inline void fail(const char *what, std::string_view detail = {})
{
    std::fprintf(stderr, "property violated: %s\n", what);
    if (!detail.empty())
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

[[noreturn]] inline void fail(const char *what, const QString &detail)
{
    fail(what, detail.toStdString());
}

[[noreturn]] inline void fail(const char *what, const char *detail)
{
    fail(what, std::string_view(detail));
}

inline void check(bool holds, const char *what, std::string_view detail = {})
{
    if (!holds)
        fail(what, detail);
}

inline void check(bool holds, const char *what, const QString &detail)
{
    if (!holds)
        fail(what, detail);
}

// Splits fuzz data into fields at a separator byte, so one input can carry
// several texts and a seed can be written by hand.
class Fields
{
public:
    Fields(const char *data, std::size_t size, char separator) : m_rest(data, size), m_sep(separator) {}

    bool at_end() const { return m_done; }

    std::string_view next()
    {
        if (m_done)
            return {};
        const auto at = m_rest.find(m_sep);
        std::string_view field = m_rest.substr(0, at);
        if (at == std::string_view::npos)
            m_done = true;
        else
            m_rest.remove_prefix(at + 1);
        return field;
    }

private:
    std::string_view m_rest;
    char m_sep;
    bool m_done = false;
};

inline QString qtext(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline void check(bool holds, const char *what, const char *detail)
{
    check(holds, what, std::string_view(detail));
}

} // namespace kalvoro::fuzz
