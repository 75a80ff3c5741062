#pragma once

#include <exception>
#include <string>

namespace kalvoro {

// What the log and the crash dialog show of a failure.
struct FailureInfo
{
    std::string type_name; // demangled C++ type of the thrown object
    std::string text;      // what(), or the thrown text; empty when there is none
    std::string report;    // the call stack, ending with the line "<type>: <text>"
};

// Never throws. A null failure gives an empty FailureInfo. The stack is the one
// recorded where the object was thrown, when this thread threw it; otherwise the
// stack of the caller, which is marked as such.
FailureInfo describe_failure(std::exception_ptr failure);

// The demangled form of a mangled C++ name; the name itself when it is not one.
std::string demangle_symbol(const char *mangled);

} // namespace kalvoro
