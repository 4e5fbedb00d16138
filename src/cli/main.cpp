// quillstone-cli: the drawing memo jobs and drawing checks without a window.
#include "app/jobs/error_text.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "platform/platform.h"
#include "workbook/automation/spreadsheet_choice.h"
#include "workbook/embedded/excel_app.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

using qs::app::Say;
using qs::cli::PrintLines;

// A usage error: the message, then the help of the command it concerns (all of it when there is
// none), in the language of the messages.
int Usage(const std::string& message, const std::string& command = {}) {
    PrintLines(std::cerr, message);
    const std::string help = qs::cli::CommandHelp(command);
    std::cerr << '\n' << (help.empty() ? qs::cli::FullHelp() : help);
    // Status 2 marks a usage error, which keeps it apart from the 1 that Main returns for a
    // command that raised an exception.
    return 2;
}

// A command's help on --help.
int Help(const std::string& command) {
    std::cout << qs::cli::CommandHelp(command);
    return 0;
}

// Parse's result for one command: the positional arguments in order, the allowed flags it met, and
// the -o file name with hasOut set when -o was given.
struct Parsed {
    std::vector<std::string> positional;
    std::vector<std::string> flags; // the flags given, as written
    std::string out;
    bool hasOut = false;
    bool help = false;
    // Has matches flags exactly as they were typed, so a flag given twice is found but never
    // counted.
    bool Has(const char* flag) const {
        for (const auto& f : flags)
            if (f == flag) return true;
        return false;
    }
};

// Parses the flags a command allows (and -o when allowOut); anything else starting with "-" is a
// usage error.
bool Parse(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
           bool allowOut, Parsed& p, std::string& error) {
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and every argument after "--" are positional, so a file named "-x" can be
        // passed as "-- -x".
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "--help" || a == "-h") {
            p.help = true;
        } else if (allowOut && (a == "-o" || a == "--output")) {
            // The name must be the next argument and must not be empty. "-o" as the last argument,
            // or followed by "", is a usage error, not an empty output name.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = Say(a + " にはファイル名が要ります。", a + " needs a file name");
                return false;
            }
            // ++i consumes the name so it is not read again as a positional argument or an option.
            // A later -o replaces an earlier one.
            p.out = args[++i];
            p.hasOut = true;
        } else if (std::find(allowed.begin(), allowed.end(), a) != allowed.end()) {
            p.flags.push_back(a);
        } else {
            error = Say(a + " というオプションはありません。", "unknown option " + a);
            return false;
        }
    }
    return true;
}

} // namespace

// Takes the global --spreadsheet option (also written --spreadsheet=MODE) out of args.
bool TakeSpreadsheetOption(std::vector<std::string>& args, qs::workbook::SpreadsheetMode& mode,
                           std::string& error) {
    const std::string option = "--spreadsheet";
    for (std::size_t i = 0; i < args.size();) {
        // The scan stops at "--", so a "--spreadsheet" written after it stays in args as a
        // positional argument.
        if (args[i] == "--") break;
        std::string value;
        std::size_t taken = 1;
        // For example, ["memo", "--spreadsheet", "embedded", "a.jww"] gives the value "embedded"
        // with taken = 2, and args becomes ["memo", "a.jww"].
        if (args[i] == option) {
            if (i + 1 >= args.size()) {
                error = Say(option + " には auto、installed、embedded のどれかを指定して下さい。",
                            option + " needs auto, installed or embedded");
                return false;
            }
            value = args[i + 1];
            taken = 2;
        } else if (args[i].rfind(option + "=", 0) == 0) {
            value = args[i].substr(option.size() + 1);
        } else {
            ++i;
            continue;
        }
        if (!qs::workbook::ParseSpreadsheetMode(value, mode)) {
            error = Say(option + " には auto、installed、embedded のどれかを指定して下さい（\"" +
                            value + "\" ではなく）。",
                        option + " needs auto, installed or embedded, not \"" + value + "\"");
            return false;
        }
        // i is not advanced after the erase because the next argument now sits at i. The option
        // may appear anywhere and more than once, and each valid value overwrites mode, so the
        // last one wins.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + taken));
    }
    return true;
}

static int Main(std::vector<std::string> args) {
    std::ios::sync_with_stdio(false);
    qs::platform::SetUpStandardStreams();
    // Japanese where the user's locale is, English elsewhere.
    qs::app::SetLanguage(qs::app::LanguageOfLocale(qs::platform::UserLanguage()));
    qs::workbook::SpreadsheetMode spreadsheet = qs::workbook::SpreadsheetMode::Auto;
    {
        std::string error;
        // The option is taken out before the command name is read, so it may come either before or
        // after the command.
        if (!TakeSpreadsheetOption(args, spreadsheet, error)) return Usage(error);
    }
    if (args.empty()) return Usage(Say("コマンドを指定して下さい。", "no command given"));
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        // "help COMMAND": that command's help.
        if (!args.empty() && !qs::cli::CommandHelp(args.front()).empty()) return Help(args.front());
        std::cout << qs::cli::FullHelp();
        return 0;
    }
    // The commands that write stop at an interrupt where nothing is half-written; the others
    // end at once, as the system ends them.
    if (command == "resave" || command == "restore" || command == "export" || command == "import")
        qs::platform::CatchInterrupts();
    // Lives as long as every workbook the command touches.
    qs::workbook::SpreadsheetChoice choice(spreadsheet, qs::workbook::NewExcelApplication);
    try {
        Parsed p;
        std::string error;
        if (command == "memo" || command == "info") {
            // memo and info share one parser: only --json is allowed, and -o is refused because
            // allowOut is false.
            if (!Parse(args, {"--json"}, false, p, error)) return Usage(error, command);
            if (p.help) return Help(command);
            if (p.positional.empty())
                return Usage(Say(command + " には図面を1つ以上指定して下さい。",
                                 command + " needs at least one drawing"),
                             command);
            return command == "memo" ? qs::cli::RunMemo(p.positional, p.Has("--json"))
                                     : qs::cli::RunInfo(p.positional, p.Has("--json"));
        }
        if (command == "resave") {
            if (!Parse(args, {}, true, p, error)) return Usage(error, command);
            if (p.help) return Help(command);
            if (p.positional.size() != 1)
                return Usage(Say("resave には図面をちょうど1つ指定して下さい。",
                                 "resave needs exactly one drawing"),
                             command);
            // p.out stays empty when -o was not given.
            return qs::cli::RunResave(p.positional[0], p.out);
        }
        if (command == "restore") {
            if (!Parse(args, {"--force"}, false, p, error)) return Usage(error, command);
            if (p.help) return Help(command);
            if (p.positional.empty())
                return Usage(Say("restore にはファイルを1つ以上指定して下さい。",
                                 "restore needs at least one file"),
                             command);
            return qs::cli::RunRestore(p.positional, p.Has("--force"));
        }
        if (command == "export") {
            if (!Parse(args, {"--full-path", "--two-cells", "--force", "--recursive"}, true, p,
                       error))
                return Usage(error, command);
            if (p.help) return Help(command);
            // export checks for -o before it checks for drawings, so a call missing both reports
            // the missing book.
            if (!p.hasOut)
                return Usage(Say("export には -o BOOK が要ります。", "export needs -o BOOK"),
                             command);
            if (p.positional.empty())
                return Usage(Say("export には図面かフォルダを1つ以上指定して下さい。",
                                 "export needs at least one drawing"),
                             command);
            qs::cli::ExportOptions o;
            o.drawings = p.positional;
            o.book = p.out;
            o.fullPath = p.Has("--full-path");
            o.twoCells = p.Has("--two-cells");
            o.force = p.Has("--force");
            o.recursive = p.Has("--recursive");
            return qs::cli::RunExportCommand(o);
        }
        if (command == "import") {
            if (!Parse(args, {"--two-cells", "--dry-run"}, false, p, error))
                return Usage(error, command);
            if (p.help) return Help(command);
            if (p.positional.size() != 1)
                return Usage(Say("import にはブックをちょうど1つ指定して下さい。",
                                 "import needs exactly one workbook"),
                             command);
            qs::cli::ImportOptions o;
            o.book = p.positional[0];
            o.twoCells = p.Has("--two-cells");
            o.dryRun = p.Has("--dry-run");
            return qs::cli::RunImportCommand(o);
        }
        // The name is not a known command, so no command help exists and Usage prints the full
        // help.
        return Usage(Say(command + " というコマンドはありません。", "unknown command " + command));
    } catch (const std::exception& e) {
        PrintLines(std::cerr, qs::app::WindowErrorText(e));
        return 1;
    }
}

// The command's status; a run that an interrupt stopped ends as that interrupt would have ended
// it, once it has told what it did.
static int Finish(int status) {
    // Without an interrupt request the command's own status is returned unchanged.
    if (!qs::platform::InterruptRequested()) return status;
    // Both streams are flushed first so that whatever the command already reported reaches its
    // reader before the process ends as interrupted.
    std::cout.flush();
    std::cerr.flush();
    qs::platform::EndAsInterrupted();
}

#ifdef _WIN32
// Arguments arrive as UTF-16, so that every name typed in the console arrives whole.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(qs::platform::FromWide(argv[i]));
    return Finish(Main(std::move(args)));
}
#else
int main(int argc, char** argv) {
    // Arguments are taken as given, starting after the program name.
    return Finish(Main(std::vector<std::string>(argv + 1, argv + argc)));
}
#endif
