#pragma once

// Files a test writes and reads back, in the temporary folders it owns.

#include <QByteArray>
#include <QString>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace kalvoro::test {

// The file's bytes, or `if_unreadable` when it is missing or cannot be read. A
// test that must tell a missing file from an empty one passes a marker.
QByteArray read_file(const QString &path, const QByteArray &if_unreadable = {});

// Replaces the file's content; false when it could not be written whole.
bool write_file(const QString &path, const QByteArray &bytes);

// Writes a shell script that only its owner may run: "#!/bin/sh" and `body`.
bool write_script(const QString &path, const QByteArray &body);

#if !defined(_WIN32)
// While it lives, this process can write no file beyond `bytes`, as if the disk
// were full there: a write past it comes back short with EFBIG instead of
// raising SIGXFSZ. Keep it short-lived; it holds for every thread.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_saved_handler)(int) = nullptr;
    bool m_active = false;
};
#endif

} // namespace kalvoro::test
