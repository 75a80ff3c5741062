/*
 * Runs reading jobs one after another on a worker thread and passes their results back as queued
 * signals. SourceReader, on its owner's thread, wraps each request with a copy of the limits and
 * the current cancel flag and counts it in _pending; SourceReaderWorker runs it and ends with
 * job_done, which lowers the count. Only the atomic flag is written by one side and read by the
 * other while a job runs.
 */
#include "import/source_reader.h"

#include "import/browser_sources.h"
#include "import/sqlite_snapshot.h"

#include <QDir>

namespace kalvoro {

namespace {

bool _cancelled(const ReadLimits &limits)
{
    return limits.cancel && limits.cancel->load(std::memory_order_relaxed);
}

} // namespace

void SourceReaderWorker::discover_and_read(const SourceReader::Discover &discover, const ReadLimits &limits,
                                           const QDateTime &started)
{
    // Folders changed at or after `started`, taken when the job was queued, are kept.
    remove_stale_snapshot_folders(QDir::tempPath(), started);
    QStringList problems;
    const std::vector<BookmarkSource> sources = discover(&problems);
    for (const QString &line : problems) {
        emit problem(line);
    }
    const int total = int(sources.size());
    for (int i = 0; i < total && !_cancelled(limits); ++i) {
        emit progress(i, total, source_label(sources[std::size_t(i)]));
        LoadedSource loaded = load_source(sources[std::size_t(i)], limits);
        // A source cut short by Cancel is no result.
        if (_cancelled(limits)) {
            break;
        }
        emit source_read(loaded);
    }
    emit job_done();
}

void SourceReaderWorker::read(const BookmarkSource &source, const ReadLimits &limits)
{
    if (!_cancelled(limits)) {
        emit progress(0, 1, source_label(source));
        LoadedSource loaded = load_source(source, limits);
        if (!_cancelled(limits)) {
            emit source_read(loaded);
        }
    }
    // Sent even for a job cancelled before it began; otherwise _pending would never reach zero and
    // finished would not come.
    emit job_done();
}

SourceReader::SourceReader(QObject *parent)
    : QObject(parent), _worker(std::make_unique<SourceReaderWorker>()),
      _cancel(std::make_shared<std::atomic<bool>>(false))
{
    _thread.setObjectName(QStringLiteral("kalvoro-import"));
    _worker->moveToThread(&_thread);
    connect(_worker.get(), &SourceReaderWorker::progress, this, &SourceReader::progress,
            Qt::QueuedConnection);
    connect(_worker.get(), &SourceReaderWorker::problem, this, &SourceReader::problem, Qt::QueuedConnection);
    connect(_worker.get(), &SourceReaderWorker::source_read, this, &SourceReader::source_read,
            Qt::QueuedConnection);
    connect(
        _worker.get(), &SourceReaderWorker::job_done, this,
        [this] {
            // Runs on the reader's own thread, as _post and cancel do, so the count needs no lock.
            // With two jobs queued, the first leaves 1 and stays silent; the second emits
            // finished.
            if (--_pending == 0) {
                const bool cancelled = _cancelled;
                _cancelled = false;
                emit finished(cancelled);
            }
        },
        Qt::QueuedConnection);
    _thread.start();
}

SourceReader::~SourceReader()
{
    _cancel->store(true);
    // The worker may be destroyed only after its thread has stopped, hence quit, wait, then reset.
    _thread.quit();
    _thread.wait();
    _worker.reset();
}

void SourceReader::_post(std::function<void(SourceReaderWorker &, const ReadLimits &)> job)
{
    // Copied per job, so a later set_limits affects only jobs queued after it.
    ReadLimits limits = _limits;
    limits.cancel = _cancel;
    ++_pending;
    SourceReaderWorker *worker = _worker.get();
    QMetaObject::invokeMethod(
        worker, [worker, job = std::move(job), limits] { job(*worker, limits); }, Qt::QueuedConnection);
}

void SourceReader::discover_and_read(Discover discover)
{
    const QDateTime started = QDateTime::currentDateTime();
    _post([discover = std::move(discover), started](SourceReaderWorker &worker, const ReadLimits &limits) {
        worker.discover_and_read(discover, limits, started);
    });
}

void SourceReader::read(BookmarkSource source)
{
    _post([source = std::move(source)](SourceReaderWorker &worker, const ReadLimits &limits) {
        worker.read(source, limits);
    });
}

void SourceReader::cancel()
{
    // With nothing pending, setting _cancelled would wrongly mark the next run as cancelled.
    if (_pending == 0) {
        return;
    }
    // Jobs already queued share this flag and stop.
    _cancel->store(true);
    // Work queued from now on has a flag of its own.
    _cancel = std::make_shared<std::atomic<bool>>(false);
    _cancelled = true;
}

} // namespace kalvoro
