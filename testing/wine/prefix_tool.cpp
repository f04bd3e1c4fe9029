// The test run's Wine prefix: "make PATH SECONDS" makes it (bounded), and
// "remove PATH" removes it with every copy left. Without Wine, make says so
// and succeeds: the Wine tests then skip with the same reason.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/private_processes.h"
#include "testing/wine.h"

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "remove") == 0) {
        testing_support::RemoveWinePrefixTemplate(argv[2]);
        return 0;
    }
    if (argc < 4 || std::strcmp(argv[1], "make") != 0) {
        std::fprintf(stderr, "usage: wine_prefix_tool make PATH SECONDS | remove PATH\n");
        return 2;
    }
    // Whatever wineboot leaves running ends with this program.
    testing_support::EnterPrivateProcesses(argc, argv);
    if (testing_support::WineLoader().empty()) {
        std::printf("Wine is not installed (no wine64): the Wine tests skip\n");
        return 0;
    }
    const std::string error =
        testing_support::MakeWinePrefixTemplate(argv[2], std::chrono::seconds(std::atoi(argv[3])));
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("the Wine prefix is at %s\n", argv[2]);
    return 0;
}
