// quillstone-cli: the drawing memo jobs and drawing checks without a window.
#include "cli/commands.h"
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

constexpr const char* kUsage = R"(usage: quillstone-cli COMMAND [OPTIONS] ARGS...

Commands:
  memo [--json] DRAWING...
      Read the memo of each drawing from its header only.
      Plain output: one line per drawing: FILE<TAB>VERSION<TAB>UPPER<TAB>LOWER (UTF-8).
      --json: one object per line with the keys file, ok, version, memo (UTF-8, "\r\n" kept),
      memo_hex (the stored bytes in lower-case hex) and, when ok is false, error.
  info [--json] DRAWING...
      Load each drawing whole. --json adds to the memo keys: entity_count, entities {lines, arcs,
      points, texts, dimensions, solids, block_inserts}, block_definitions,
      used_block_definitions, block_tree_nodes and images [{name, size}].
  resave DRAWING [-o OUT]
      Load a drawing and save it in its own format version, in place or to OUT. The target is
      replaced only once the new drawing is completely written.

  export [--full-path] [--two-cells] [--force] [--recursive] -o BOOK DRAWING|FOLDER...
      Write one row per drawing into the new workbook BOOK (.xls: up to 65,536 drawings, or
      .xlsx: up to 1,048,576; any other name is a usage error), rows in the order of the
      drawings' file names (ignoring letter case): column A the file name (--full-path: the full
      path), column B the memo with its line break removed (--two-cells: B the upper line, C the
      lower line). A FOLDER gives its drawings (".jww" in any letter case); --recursive adds
      those of its sub-folders at any depth (links to folders are not followed). Column A then
      holds the name relative to the first FOLDER ("plans/a.jww"; a drawing outside it its full
      path), so that BOOK saved in that folder finds them again, and the rows stand in the order
      of those names, folder by folder. An existing BOOK is replaced only with --force. A drawing whose memo cannot
      be read keeps column A only, and a memo longer than a cell holds (32,767 characters) is
      cut there; both are named on stderr and the exit status is 1.
  import [--two-cells] [--dry-run] BOOK
      For each row of the first sheet of BOOK (.xls, .xlsx, .ods, .csv, ...: told by its
      content), from row 1: column A names a drawing (a full path, or a name in BOOK's folder);
      its memo becomes column B cut into two lines of at most 32 bytes (--two-cells: B the upper
      line, C the lower line). The drawing is
      written back in its own format version; a drawing that holds exactly that memo already is
      left untouched (bytes and time) and counted as unchanged. The run ends at two rows in a
      row that name no drawing. Progress "ROW:NAME" goes to stderr, a summary line "written N,
      skipped N, failed N, unchanged N" to stdout. Every row not written is named on stderr
      with its row number and reason, and where the run stopped early; the exit status is then
      1. --dry-run prints ROW:DRAWING<TAB>UPPER<TAB>LOWER per row it would write (with a fourth
      field "unchanged" where the drawing would be left alone), names the rows that name no
      drawing on stderr, and writes nothing.

Global option (before or after the command):
  --spreadsheet auto|installed|embedded
      The spreadsheet application export and import drive. auto (the default): the installed
      "Excel.Application" where the system has one registered (Windows), else the embedded one;
      also the embedded one, said once on stderr, where the installed one cannot be started.
      installed: only the installed one; the run fails when it cannot be started. embedded: the
      application built into this program.

Every command accepts --help. Images of the drawings read are kept in a private temporary
folder that is removed on exit.

Exit status: 0 when everything was done, 1 when some drawing could not be read or written (each
named on stderr), 2 for a usage error.
)";

int Usage(const std::string& message) {
    std::cerr << "quillstone-cli: " << message << "\n\n" << kUsage;
    return 2;
}

struct Parsed {
    std::vector<std::string> positional;
    std::vector<std::string> flags; // the flags given, as written
    std::string out;
    bool hasOut = false;
    bool help = false;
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
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            p.positional.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "--help" || a == "-h") {
            p.help = true;
        } else if (allowOut && (a == "-o" || a == "--output")) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a file name";
                return false;
            }
            p.out = args[++i];
            p.hasOut = true;
        } else if (std::find(allowed.begin(), allowed.end(), a) != allowed.end()) {
            p.flags.push_back(a);
        } else {
            error = "unknown option " + a;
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
        if (args[i] == "--") break;
        std::string value;
        std::size_t taken = 1;
        if (args[i] == option) {
            if (i + 1 >= args.size()) {
                error = option + " needs auto, installed or embedded";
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
            error = option + " needs auto, installed or embedded, not \"" + value + "\"";
            return false;
        }
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + taken));
    }
    return true;
}

static int Main(std::vector<std::string> args) {
    std::ios::sync_with_stdio(false);
    qs::platform::SetUpStandardStreams();
    qs::workbook::SpreadsheetMode spreadsheet = qs::workbook::SpreadsheetMode::Auto;
    {
        std::string error;
        if (!TakeSpreadsheetOption(args, spreadsheet, error)) return Usage(error);
    }
    if (args.empty()) return Usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    // Lives as long as every workbook the command touches.
    qs::workbook::SpreadsheetChoice choice(spreadsheet, qs::workbook::NewExcelApplication);
    try {
        Parsed p;
        std::string error;
        if (command == "memo" || command == "info") {
            if (!Parse(args, {"--json"}, false, p, error)) return Usage(error);
            if (p.help) return std::cout << kUsage, 0;
            if (p.positional.empty()) return Usage(command + " needs at least one drawing");
            return command == "memo" ? qs::cli::RunMemo(p.positional, p.Has("--json"))
                                     : qs::cli::RunInfo(p.positional, p.Has("--json"));
        }
        if (command == "resave") {
            if (!Parse(args, {}, true, p, error)) return Usage(error);
            if (p.help) return std::cout << kUsage, 0;
            if (p.positional.size() != 1) return Usage("resave needs exactly one drawing");
            return qs::cli::RunResave(p.positional[0], p.out);
        }
        if (command == "export") {
            if (!Parse(args, {"--full-path", "--two-cells", "--force", "--recursive"}, true, p,
                       error))
                return Usage(error);
            if (p.help) return std::cout << kUsage, 0;
            if (!p.hasOut) return Usage("export needs -o BOOK");
            if (p.positional.empty()) return Usage("export needs at least one drawing");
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
            if (!Parse(args, {"--two-cells", "--dry-run"}, false, p, error)) return Usage(error);
            if (p.help) return std::cout << kUsage, 0;
            if (p.positional.size() != 1) return Usage("import needs exactly one workbook");
            qs::cli::ImportOptions o;
            o.book = p.positional[0];
            o.twoCells = p.Has("--two-cells");
            o.dryRun = p.Has("--dry-run");
            return qs::cli::RunImportCommand(o);
        }
        return Usage("unknown command " + command);
    } catch (const std::exception& e) {
        std::cerr << "quillstone-cli: " << e.what() << '\n';
        return 1;
    }
}

#ifdef _WIN32
// Arguments arrive as UTF-16, so that every name typed in the console arrives whole.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(qs::platform::FromWide(argv[i]));
    return Main(std::move(args));
}
#else
int main(int argc, char** argv) {
    return Main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
