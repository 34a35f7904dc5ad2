#pragma once
// Command table and the small pieces every command of the pagelark tool shares.
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pagelark::tools {

using TArgList = std::span<const std::string>;

struct TCommand {
    std::string_view Name;
    int (*Run)(TArgList args);
    std::string_view Arguments;
    std::string_view Summary;
    std::string_view OptionHelp;
};

#define PAGELARK_COMMAND(name, function, arguments, summary, options) int function(TArgList args);
#include "Tools/Commands.def"
#undef PAGELARK_COMMAND

std::span<const TCommand> Commands();

// Bad command line: reported with a hint and exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Options and positional arguments of one command. Options take a value ("-o X",
// "--output X", "--output=X") unless their canonical name is listed as a switch; "--" ends the
// options.
class TParsedArgs {
public:
    // aliases maps each accepted spelling to its canonical name, e.g. {"-o", "--output"};
    // switches are canonical names that take no value (Has tells whether they were given).
    TParsedArgs(TArgList args, const std::map<std::string, std::string, std::less<>>& aliases, size_t positionalCount,
                std::string_view command, const std::vector<std::string>& switches = {});

    const std::vector<std::string>& Positional() const { return FPositional; }
    bool Has(std::string_view option) const { return FOptions.find(option) != FOptions.end(); }
    std::string Get(std::string_view option, std::string fallback = {}) const;

private:
    std::vector<std::string> FPositional;
    std::map<std::string, std::string, std::less<>> FOptions;
};

// "pagelark: <text>" on standard error.
void PrintError(std::string_view text);

// True when the file begins with the ELF magic.
bool IsElfFile(const std::string& path);

// The archive password: --password when given, else the build's.
std::string PasswordOption(const TParsedArgs& args);

}  // namespace pagelark::tools
