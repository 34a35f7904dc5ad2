/*
 * Builds the command table from Commands.def and sorts a command's arguments into positionals and
 * options. A command constructs TParsedArgs with its aliases and positional count, then reads the
 * result through the accessors. A line that does not fit throws UsageError from the constructor,
 * so a constructed object has exactly the requested number of positionals.
 */
#include "Tools/Commands.h"

#include "BuildConfig.h"

#include <algorithm>
#include <cstdio>

namespace pagelark::tools {

std::span<const TCommand> Commands() {
    // Static storage keeps the returned span valid after the call.
    static constexpr TCommand kCommands[] = {
#define PAGELARK_COMMAND(name, function, arguments, summary, options) {#name, function, arguments, summary, options},
#include "Tools/Commands.def"
#undef PAGELARK_COMMAND
    };
    return kCommands;
}

TParsedArgs::TParsedArgs(TArgList args, const std::map<std::string, std::string, std::less<>>& aliases,
                         size_t positionalCount, std::string_view command, const std::vector<std::string>& switches) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is positional, as is everything after "--".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            FPositional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string spelling = a, value;
        bool inlineValue = false;
        // Long spellings split at the first "=": "--output=a=b" gives "a=b", while "-o=X" is
        // looked up whole.
        if (a.rfind("--", 0) == 0) {
            if (size_t eq = a.find('='); eq != std::string::npos) {
                spelling = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
        }
        auto found = aliases.find(spelling);
        if (found == aliases.end()) throw UsageError("unknown option '" + spelling + "'");
        const bool isSwitch = std::find(switches.begin(), switches.end(), found->second) != switches.end();
        if (isSwitch && inlineValue) throw UsageError("option '" + spelling + "' takes no value");
        if (!inlineValue && !isSwitch) {
            // The next argument becomes the value even when it starts with "-".
            if (i + 1 >= args.size()) throw UsageError("option '" + spelling + "' needs a value");
            value = args[++i];
        }
        // Keys are canonical names, so "-o a --output b" counts as given twice.
        if (FOptions.count(found->second)) throw UsageError("option '" + spelling + "' given twice");
        FOptions[found->second] = value;
    }
    if (FPositional.size() != positionalCount) {
        if (FPositional.size() < positionalCount)
            throw UsageError("missing arguments for '" + std::string(command) + "'");
        throw UsageError("unexpected argument '" + FPositional[positionalCount] + "'");
    }
}

std::string TParsedArgs::Get(std::string_view option, std::string fallback) const {
    auto found = FOptions.find(option);
    return found == FOptions.end() ? fallback : found->second;
}

void PrintError(std::string_view text) {
    // Flushed first so that buffered output comes before the error when both go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "pagelark: %.*s\n", static_cast<int>(text.size()), text.data());
}

std::string PasswordOption(const TParsedArgs& args) {
    return args.Get("--password", pagelark::build::kArchivePassword);
}

}  // namespace pagelark::tools
