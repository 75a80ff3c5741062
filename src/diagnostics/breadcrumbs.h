#pragma once

#include "diagnostics/diagnostic_value.h"

#include <string>
#include <vector>

namespace kalvoro {

inline constexpr int BREADCRUMB_LIMIT = 100;

// Keeps a small event record in the ring of the last BREADCRUMB_LIMIT and logs
// it at DEBUG on the logger "breadcrumb". Field values are redacted; never throws.
void record_breadcrumb(const std::string &event, const DiagMapping &fields = {});

// A copy of the ring, oldest first.
std::vector<DiagMapping> get_breadcrumbs();

void clear_breadcrumbs_for_tests();

} // namespace kalvoro
