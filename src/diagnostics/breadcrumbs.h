#pragma once

#include "diagnostics/diagnostic_value.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kalvoro {

inline constexpr int BREADCRUMB_LIMIT = 100;
// A text field of a breadcrumb longer than this keeps its start and end (see
// cap_text), so the ring of 100 stays small wherever it goes.
inline constexpr std::size_t BREADCRUMB_TEXT_MAX_BYTES = 2048;

// Keeps a small event record in the ring of the last BREADCRUMB_LIMIT and logs
// it at DEBUG on the logger "breadcrumb". Field values are redacted, then long
// texts are cut; never throws.
void record_breadcrumb(const std::string &event, const DiagMapping &fields = {});

// A copy of the ring, oldest first.
std::vector<DiagMapping> get_breadcrumbs();

void clear_breadcrumbs_for_tests();

} // namespace kalvoro
