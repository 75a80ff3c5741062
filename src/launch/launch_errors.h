#pragma once

#include "base/utf8_text.h"

#include <QString>

#include <stdexcept>

namespace kalvoro {

// Base of the failures raised while opening a URL in a browser.
class LaunchError : public std::runtime_error
{
public:
    explicit LaunchError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return qstring_from_utf8(what()); }
};

// The browser controller facility has no controller under a name, or knows none at all.
class ControllerError : public LaunchError
{
public:
    using LaunchError::LaunchError;
};

// The operating system could not start a child process (executable missing, not
// executable, fork or exec failed). The message names the program and the OS reason.
class ProcessStartError : public LaunchError
{
public:
    using LaunchError::LaunchError;
};

} // namespace kalvoro
