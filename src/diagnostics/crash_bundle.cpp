/*
 * Gathers a crash report into one zip archive in the log directory. create_crash_bundle redacts
 * the context, writes it as crash.json, then opens the archive and passes the logs, an existing
 * fault dump and that crash.json through add_entry, which reads a whole file into memory and hands
 * libzip the buffer. The order matters because crash.json is read back from disk like the other
 * entries. ArchiveGuard closes the archive when a failure cuts the work short.
 */
#include "diagnostics/crash_bundle.h"

#include "base/atomic_file.h"
#include "diagnostics/log.h"
#include "diagnostics/redaction.h"
#include "diagnostics/unraisable.h"

#include <QString>

#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace kalvoro {
namespace {

using json_error = nlohmann::ordered_json::error_handler_t;

// Expects bare line feeds: "{\n}" becomes "{\r\n}" on Windows, but a text that already had CR LF
// would end up with two CRs. In dumped JSON just the layout has raw line feeds, as those inside
// strings are escaped.
std::string with_platform_line_ends(std::string text)
{
#if defined(_WIN32)
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
#else
    return text;
#endif
}

// UTF-8, as libzip takes file names on Windows too.
std::string path_text(const std::filesystem::path &path)
{
#if defined(_WIN32)
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

std::string os_reason(int error)
{
    return std::strerror(error);
}

struct FileData
{
    std::string bytes;
    std::time_t mtime = 0;
};

FileData read_whole_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw CrashBundleError("cannot read " + path_text(path) + ": " + os_reason(errno));
    }
    FileData data;
    data.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw CrashBundleError("cannot read " + path_text(path));
    }
#if defined(_WIN32)
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) {
        throw CrashBundleError("cannot read the time of " + path_text(path) + ": " + ec.message());
    }
    data.mtime = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
#else
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0) {
        throw CrashBundleError("cannot read the time of " + path_text(path) + ": " + os_reason(errno));
    }
    data.mtime = info.st_mtime;
#endif
    return data;
}

std::string zip_reason(zip_t *archive)
{
    const char *text = zip_strerror(archive);
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

// Closes the archive whichever way the bundle leaves, so what was added so far
// is on disk. A close that fails while a failure is already on its way cannot be
// reported to the caller; it goes to the unraisable hook.
class ArchiveGuard
{
public:
    explicit ArchiveGuard(zip_t *archive) : m_archive(archive) {}
    ~ArchiveGuard()
    {
        if (m_archive == nullptr) {
            return;
        }
        zip_t *archive = m_archive;
        run_cleanup([archive] {
            if (zip_close(archive) != 0) {
                // A failed zip_close leaves the archive open, so the reason is copied first and
                // zip_discard then frees the archive without writing.
                const std::string reason = zip_reason(archive);
                zip_discard(archive);
                throw CrashBundleError("cannot close the partial crash bundle: " + reason);
            }
        });
    }
    ArchiveGuard(const ArchiveGuard &) = delete;
    ArchiveGuard &operator=(const ArchiveGuard &) = delete;

    zip_t *get() const { return m_archive; }

    // The normal end: the archive is written now, and its failure is the caller's.
    void close(const std::filesystem::path &path)
    {
        zip_t *archive = m_archive;
        // Cleared before the attempt: if the close fails and this throws, the destructor must not
        // touch the archive that was discarded here.
        m_archive = nullptr;
        if (zip_close(archive) != 0) {
            const std::string reason = zip_reason(archive);
            zip_discard(archive);
            throw CrashBundleError("cannot write " + path_text(path) + ": " + reason);
        }
    }

private:
    zip_t *m_archive;
};

void add_entry(zip_t *archive, const std::filesystem::path &file)
{
    FileData data = read_whole_file(file);
    // libzip frees the copy once the archive no longer needs it.
    void *copy = std::malloc(data.bytes.empty() ? 1 : data.bytes.size());
    // An empty file asks for one byte because malloc(0) may return null, which would look like
    // running out of memory here.
    if (copy == nullptr) {
        throw CrashBundleError("out of memory while reading " + path_text(file));
    }
    std::memcpy(copy, data.bytes.data(), data.bytes.size());
    zip_source_t *source = zip_source_buffer(archive, copy, data.bytes.size(), 1);
    // The last argument 1 above gives the buffer to the source; with no source made, it still
    // belongs to this function.
    if (source == nullptr) {
        std::free(copy);
        throw CrashBundleError("cannot add " + path_text(file) + ": " + zip_reason(archive));
    }
    const std::string name = file.filename().string();
    const zip_int64_t index =
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // A successful add takes over the source. After a failed one it is still owned here, and
    // freeing it frees the copy too.
    if (index < 0) {
        zip_source_free(source);
        throw CrashBundleError("cannot add " + path_text(file) + ": " + zip_reason(archive));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // The 0 after ZIP_CM_DEFLATE selects the default compression level; it does not mean storing
    // uncompressed.
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(archive, entry, data.mtime, 0) != 0) {
        throw CrashBundleError("cannot add " + path_text(file) + ": " + zip_reason(archive));
    }
}

// Entries of the directory whose names begin with "debug.log", in listing order.
std::vector<std::filesystem::path> log_files(const std::filesystem::path &log_dir)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::filesystem::directory_iterator it(log_dir, ec);
    if (ec) {
        throw CrashBundleError("cannot list " + path_text(log_dir) + ": " + ec.message());
    }
    for (const auto &entry : it) {
        const std::string name = entry.path().filename().string();
        std::error_code type_ec;
        // Matches a prefix: "debug.log" and "debug.log.1" pass, "old-debug.log" does not. A type
        // that cannot be read counts as not regular, so an entry that vanished meanwhile is
        // skipped here rather than failing the bundle.
        if (name.rfind("debug.log", 0) == 0 && entry.is_regular_file(type_ec)) {
            files.push_back(entry.path());
        }
    }
    return files;
}

} // namespace

std::string crash_json_text(const DiagMapping &context)
{
    // Bytes that are not valid UTF-8 are replaced, as the library's default handler would throw
    // and lose the report.
    return with_platform_line_ends(to_json(context).dump(2, ' ', true, json_error::replace));
}

std::string crash_details_text(const DiagMapping &context)
{
    return to_json(context).dump(2, ' ', false, json_error::replace);
}

std::string crash_bundle_name(std::chrono::system_clock::time_point time)
{
    // The name has whole seconds, so two bundles within the same second share one name and the
    // later replaces the earlier.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char name[64];
    std::strftime(name, sizeof name, "crash-%Y%m%d-%H%M%S.zip", &utc);
    return name;
}

std::filesystem::path create_crash_bundle(const std::filesystem::path &log_dir, const DiagMapping &context)
{
    const std::filesystem::path archive_path = log_dir / crash_bundle_name(log_now());
    const DiagMapping redacted = sanitize_diagnostic_mapping(context);

    const std::filesystem::path crash_json = log_dir / "crash.json";
    {
        const std::string text = crash_json_text(redacted);
        QString reason;
        if (!write_file_atomically(QString::fromStdString(path_text(crash_json)),
                                   QByteArray::fromStdString(text), reason)) {
            throw CrashBundleError("cannot write " + path_text(crash_json) + ": " + reason.toStdString());
        }
    }

    // A failed zip_open returns no archive to ask for the reason; it comes back as a code here and
    // is turned into text below.
    int error = 0;
    zip_t *archive = zip_open(path_text(archive_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string reason = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw CrashBundleError("cannot create " + path_text(archive_path) + ": " + reason);
    }
    ArchiveGuard guard(archive);
    for (const auto &file : log_files(log_dir)) {
        add_entry(archive, file);
    }
    const std::filesystem::path fault_dump = log_dir / "faulthandler.log";
    // An error while checking reads as absent, so it does not stop the bundle.
    std::error_code ec;
    if (std::filesystem::exists(fault_dump, ec)) {
        add_entry(archive, fault_dump);
    }
    add_entry(archive, crash_json);
    // libzip compresses and writes the entries at close, so a full disk shows up here and not in
    // add_entry.
    guard.close(archive_path);
    return archive_path;
}

} // namespace kalvoro
