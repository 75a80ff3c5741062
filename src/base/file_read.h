#pragma once

#include <QByteArray>
#include <QString>

namespace kalvoro {

// The result of reading a file that other programs, or other users, may have
// put there: a FIFO, a device, a huge or growing file must never hang the
// caller or take all memory.
struct FileRead
{
    enum class Status {
        Ok,
        Missing,    // no such file
        NotRegular, // a FIFO, socket, device or folder: never opened for reading
        TooLarge,   // more than the caller's limit
        Unreadable, // permissions, I/O error
    };
    Status status = Status::Missing;
    QByteArray bytes; // Ok: the whole content
    QString reason;   // otherwise: why, for a message ("not a regular file", …)

    bool ok() const { return status == Status::Ok; }
};

// Reads a regular file of at most max_bytes. Opens without blocking (so a FIFO
// with no writer cannot stall the open), checks the opened file's type and
// size before reading, and reads at most max_bytes + 1 bytes, since a file may
// grow after its size was asked. Symbolic links are followed.
FileRead read_regular_file(const QString &path, qint64 max_bytes);

} // namespace kalvoro
