// A stand-in browser for the descriptor test: writes the descriptors it inherited
// its session id and which standard descriptors are the null device into the
// file named by its first argument.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 3;
    }
    const int own = dirfd(dir);
    std::vector<int> fds;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        if (fd != own) {
            fds.push_back(fd);
        }
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());

    std::string text = "fds";
    for (const int fd : fds) {
        text += ' ' + std::to_string(fd);
    }
    text += "\nsid " + std::to_string(getsid(0)) + '\n';
    // Which standard descriptors lead to the null device.
    text += "null";
    for (int fd = 0; fd <= 2; ++fd) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "/dev/null") {
            text += ' ' + std::to_string(fd);
        }
    }
    text += '\n';
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *out = std::fopen(tmp.c_str(), "w");
    if (out == nullptr) {
        return 4;
    }
    std::fputs(text.c_str(), out);
    std::fclose(out);
    return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 5;
}
