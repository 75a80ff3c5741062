#include "diagnostics/breadcrumbs.h"

#include "diagnostics/log.h"
#include "diagnostics/redaction.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace kalvoro {
namespace {

// Process-wide by nature: every subsystem records into the one ring that the
// crash context reads.
std::mutex ring_mutex;
std::deque<DiagMapping> ring;

// Texts at any depth, cut to BREADCRUMB_TEXT_MAX_BYTES: the ring goes whole into
// the crash context, and a breadcrumb is one log line.
DiagValue capped(const DiagValue &value)
{
    if (value.is_text()) {
        return value.text().size() > BREADCRUMB_TEXT_MAX_BYTES
                   ? DiagValue(cap_text(value.text(), BREADCRUMB_TEXT_MAX_BYTES))
                   : value;
    }
    if (value.is_list() || value.is_sequence()) {
        DiagList items;
        for (const auto &item : value.is_list() ? value.list() : value.sequence().items) {
            items.push_back(capped(item));
        }
        return value.is_list() ? DiagValue(std::move(items)) : DiagValue(DiagSequence{std::move(items)});
    }
    if (value.is_mapping()) {
        DiagMapping mapping;
        for (const auto &entry : value.mapping()) {
            mapping.set(entry.key, capped(entry.value));
        }
        return mapping;
    }
    return value;
}

} // namespace

void record_breadcrumb(const std::string &event, const DiagMapping &fields)
{
    try {
        DiagMapping entry{{"ts", format_log_time(log_now(), true)}, {"event", event}};
        // Redacted before it is cut: a cut could hide the marks redaction looks for.
        for (const auto &field : sanitize_diagnostic_mapping(fields)) {
            entry.set(field.key, capped(field.value));
        }
        // Into the ring first: a breadcrumb whose line is lost still reaches the crash context.
        {
            std::lock_guard lock(ring_mutex);
            ring.push_back(entry);
            while (ring.size() > static_cast<std::size_t>(BREADCRUMB_LIMIT)) {
                ring.pop_front();
            }
        }
        Logger::get("breadcrumb").debug(QString(), sanitize_log_extra(entry));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalvoro: breadcrumb lost: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kalvoro: breadcrumb lost\n");
    }
}

std::vector<DiagMapping> get_breadcrumbs()
{
    std::lock_guard lock(ring_mutex);
    return {ring.begin(), ring.end()};
}

void clear_breadcrumbs_for_tests()
{
    std::lock_guard lock(ring_mutex);
    ring.clear();
}

} // namespace kalvoro
