// The program links the camera library, the keyboard hook library and the
// math library through their exported names: it loads the libraries built
// beside it, and carries no copy of their code, so the library that is built
// and installed is the one it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "testing/child_spawn.h"

namespace fs = std::filesystem;

namespace {

// What a command line wrote (standard output and error), or empty when it
// could not run.
std::string Output(const std::string& command)
{
    return testing_support::RunShell(command).output;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The global symbols a file defines strongly (code, data, read-only data,
// zeroed data): from its dynamic table (`dynamic`) or its full one. Weak and
// unique symbols (inline functions, their statics, vtables) may stand in
// both and are left out.
std::set<std::string> StrongSymbols(const fs::path& file, bool dynamic)
{
    std::istringstream lines(
        Output("nm --defined-only " + std::string(dynamic ? "-D " : "") + Quote(file) + " 2>/dev/null"));
    std::set<std::string> symbols;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string value, type, name;
        if (fields >> value >> type >> name && type.size() == 1 && std::string("TDBR").find(type[0]) != std::string::npos)
            symbols.insert(name);
    }
    return symbols;
}

TEST(ProgramLinking, TheLibrariesAreLoadedFromBesideTheProgramAndNotCopiedIntoIt)
{
    const fs::path program = VISTREL_PATH;
    const fs::path folder = program.parent_path();
    const std::string loaded = Output("LD_TRACE_LOADED_OBJECTS=1 " + Quote(program));
    const std::set<std::string> own = StrongSymbols(program, false);
    ASSERT_FALSE(own.empty()) << "nm found no symbols in " << program;
    for (const char* library : {"Lumbrix.so", "Keysnare.so", "Numbra.so"}) {
        SCOPED_TRACE(library);
        // Loaded, and from the program's folder.
        EXPECT_NE(loaded.find(std::string(library) + " => " + (folder / library).string()), std::string::npos)
            << loaded;
        // Nothing the library defines is defined again in the program.
        const std::set<std::string> exported = StrongSymbols(folder / library, true);
        ASSERT_FALSE(exported.empty());
        int twice = 0;
        for (const std::string& name : exported) {
            if (own.count(name) != 0 && ++twice <= 10)
                ADD_FAILURE() << name << " is defined in the program too";
        }
        EXPECT_EQ(twice, 0);
    }
    EXPECT_EQ(loaded.find("not found"), std::string::npos) << loaded;
}

TEST(ProgramLinking, TheProgramFolderHoldsTheSuitesLibrariesAndNoTestModule)
{
    // What script/run runs and the install takes: the deliverables, no
    // module of a test.
    const std::set<std::string> suite = {"Lumbrix.so", "OVClient.so", "Keysnare.so",
                                         "Numbra.so",  "VSLViews.so", "Vistrel-2002.so"};
    const fs::path folder = fs::path(VISTREL_PATH).parent_path();
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".so")
            found.insert(entry.path().filename().string());
    }
    EXPECT_EQ(found, suite);
}

} // namespace
