#pragma once

#include <exception>
#include <functional>

namespace kalvoro {

// For a failure that has no caller to go to (clean-up in a destructor, a close
// while another failure unwinds): the WARNING "Unraisable exception: {text}" on
// the root logger. No dialog; never throws.
void unraisable_hook(std::exception_ptr failure);

// Runs clean-up code; a failure escaping it goes to unraisable_hook instead of
// ending the process. For destructors and other places that must not throw.
void run_cleanup(const std::function<void()> &cleanup) noexcept;

} // namespace kalvoro
