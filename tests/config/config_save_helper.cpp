// Saves configurations for the store tests from a separate process, so that a
// test can kill it mid-save or run it under resource limits.
//   config_save_helper loop <path>          saves two configurations in turn until killed
//   config_save_helper once <path> <tiles>  saves once; exit 3 and the message on failure
#include "config/config_store.h"
#include "config_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace kalvoro;

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "loop") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        const LauncherConfig configs[2] = {test::sized_config(0, 1500), test::sized_config(1, 1700)};
        for (long round = 0;; ++round) {
            save_config(configs[round % 2], path);
            if (round == 0) {
                std::fputs("ready\n", stdout);
                std::fflush(stdout);
            }
        }
    }
    if (argc >= 4 && std::strcmp(argv[1], "once") == 0) {
        try {
            save_config(test::sized_config(1, std::atoi(argv[3])), QString::fromLocal8Bit(argv[2]));
        } catch (const ConfigError &e) {
            std::fputs(e.what(), stderr);
            return 3;
        }
        return 0;
    }
    std::fputs("usage: config_save_helper loop <path> | once <path> <tiles>\n", stderr);
    return 2;
}
