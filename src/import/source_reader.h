#pragma once

#include "import/bookmark_import.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kalvoro {

class SourceReaderWorker;

// Discovers and reads bookmark sources on a thread of its own, so a slow or
// hostile file never stops the window; the results come back to the thread
// that made the reader by queued signals, in order.
class SourceReader : public QObject
{
    Q_OBJECT

public:
    // Finds the sources; runs on the reader's thread. Lines for what it could
    // not read go to `problems`.
    using Discover = std::function<std::vector<BookmarkSource>(QStringList *problems)>;

    explicit SourceReader(QObject *parent = nullptr);
    // Cancels what is queued or running and waits for the thread, which the
    // budgets and the cancel flag keep short.
    ~SourceReader() override;

    // Removes the private copies of killed runs, then discovers and reads.
    void discover_and_read(Discover discover);
    void read(BookmarkSource source);

    // Stops the work queued so far, the source being read included. Work
    // queued later runs again.
    void cancel();
    bool busy() const { return _pending > 0; }

    // The budgets of each source; the cancel flag is the reader's own.
    void set_limits(ReadLimits limits) { _limits = std::move(limits); }

signals:
    // Reading the source `index` of `total` (the label names it).
    void progress(int index, int total, const QString &label);
    void problem(const QString &line);
    void source_read(const kalvoro::LoadedSource &source);
    // Everything queued is done, or was cancelled.
    void finished(bool cancelled);

private:
    void _post(std::function<void(SourceReaderWorker &, const ReadLimits &)> job);

    QThread _thread;
    std::unique_ptr<SourceReaderWorker> _worker;
    std::shared_ptr<std::atomic<bool>> _cancel;
    ReadLimits _limits;
    int _pending = 0;
    bool _cancelled = false;
};

// The part that lives on the reader's thread.
class SourceReaderWorker : public QObject
{
    Q_OBJECT

public:
    void discover_and_read(const SourceReader::Discover &discover, const ReadLimits &limits,
                           const QDateTime &started);
    void read(const BookmarkSource &source, const ReadLimits &limits);

signals:
    void progress(int index, int total, const QString &label);
    void problem(const QString &line);
    void source_read(const kalvoro::LoadedSource &source);
    void job_done();
};

} // namespace kalvoro

Q_DECLARE_METATYPE(kalvoro::LoadedSource)
