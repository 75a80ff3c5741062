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

} // namespace

void record_breadcrumb(const std::string &event, const DiagMapping &fields)
{
    try {
        DiagMapping entry{{"ts", format_log_time(log_now(), true)}, {"event", event}};
        for (const auto &field : sanitize_diagnostic_mapping(fields)) {
            entry.set(field.key, field.value);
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
