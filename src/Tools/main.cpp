// pagelark: the authoring tool. Packs a site folder into an executable and reads packed
// executables back.
#include "BuildConfig.h"
#include "Tools/Commands.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace pagelark::tools;

namespace {

void PrintHelp() {
    std::printf(
        "Usage: pagelark COMMAND [ARGUMENTS]\n\n"
        "Packs a folder of web content into one executable and reads packed executables.\n\n"
        "Commands:\n");
    // Name and Summary are printed with an explicit length through "%.*s", so neither has to end
    // in a null. Names are padded to 9 characters to line up the summaries; a longer name pushes
    // its own summary to the right.
    for (const TCommand& c : Commands())
        std::printf("  %-9.*s %.*s\n", static_cast<int>(c.Name.size()), c.Name.data(),
                    static_cast<int>(c.Summary.size()), c.Summary.data());
    std::printf(
        "\nRun 'pagelark COMMAND --help' for the arguments of a command.\n"
        "Exit status: 0 on success, 1 on failure, 2 on bad usage.\n");
}

// OptionHelp is followed directly by the -h line, so a non-empty one has to end in a newline.
void PrintCommandHelp(const TCommand& c) {
    std::printf("Usage: pagelark %.*s %.*s\n\n%.*s.\n\nOptions:\n%.*s  -h, --help           show this help\n",
                static_cast<int>(c.Name.size()), c.Name.data(), static_cast<int>(c.Arguments.size()),
                c.Arguments.data(), static_cast<int>(c.Summary.size()), c.Summary.data(),
                static_cast<int>(c.OptionHelp.size()), c.OptionHelp.data());
}

// A "--" ends the search, so "-- --help" passes "--help" on to the command, while "--help -- x"
// asks for help.
bool WantsHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        PrintError("no command given (try 'pagelark --help')");
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintHelp();
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("pagelark %s\n", pagelark::build::kVersion);
        return 0;
    }
    for (const TCommand& c : Commands()) {
        if (c.Name != args[0]) continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // Help is looked for before Run, so it is shown even if the other arguments are wrong.
        if (WantsHelp(rest)) {
            PrintCommandHelp(c);
            return 0;
        }
        // Handlers are tried in order. With std::exception first, a UsageError derived from it
        // would end in status 1 instead of 2.
        try {
            return c.Run(rest);
        } catch (const UsageError& e) {
            PrintError(std::string(e.what()) + " (try 'pagelark " + std::string(c.Name) + " --help')");
            return 2;
        } catch (const std::exception& e) {
            PrintError(e.what());
            return 1;
        }
    }
    PrintError("unknown command '" + args[0] + "' (try 'pagelark --help')");
    return 2;
}
