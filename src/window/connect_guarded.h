#pragma once

#include "diagnostics/debug_scaffold.h"

#include <QObject>

#include <utility>

namespace kalvoro {

// f run as a user action: a failure that escapes it goes to the failure hook, and
// never unwinds through Qt's event loop. Takes as many of the caller's arguments
// as f accepts, so Qt can pass a signal's arguments or none.
template <typename F> auto guarded(F f)
{
    return [f = std::move(f)](
               auto &&...args) -> decltype(std::declval<const F &>()(std::forward<decltype(args)>(args)...),
                                           void()) {
        guard_user_action([&] { f(std::forward<decltype(args)>(args)...); });
    };
}

// QObject::connect with the slot run as a user action (guarded).
template <typename Sender, typename Signal, typename Slot>
QMetaObject::Connection connect_guarded(const Sender *sender, Signal signal, const QObject *context,
                                        Slot slot)
{
    return QObject::connect(sender, signal, context, guarded(std::move(slot)));
}

} // namespace kalvoro
