#pragma once

#include <QByteArray>
#include <QString>

namespace kalvoro {

// Writes `data` beside `path` and renames it over `path` only once every byte
// is on disk: a crash, a full disk or a file size limit leaves the old file as
// it was and no temporary file behind. Returns false with the system's reason
// in `error` (for a short write, how much of it got written).
[[nodiscard]] bool write_file_atomically(const QString &path, const QByteArray &data, QString &error);

} // namespace kalvoro
