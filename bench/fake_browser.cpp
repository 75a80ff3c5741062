// Stands in for a browser in bench_launch: records the monotonic time at which
// it runs into the file named by KALVORO_BENCH_STAMP, written whole by rename.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const char *path = std::getenv("KALVORO_BENCH_STAMP");
    if (path == nullptr) {
        return 1;
    }
    char text[64];
    const int n =
        std::snprintf(text, sizeof text, "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    const std::string partial = std::string(path) + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return 1;
    }
    const bool written = ::write(fd, text, std::size_t(n)) == n;
    ::close(fd);
    return written && std::rename(partial.c_str(), path) == 0 ? 0 : 1;
}
