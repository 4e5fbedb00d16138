// quillstone-cli: the drawing memo jobs and drawing checks without a window.
#include "cli/commands.h"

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
    bool json = false;
    std::string out;
    bool hasOut = false;
    bool help = false;
};

// Parses the options a command allows; unknown options are usage errors.
bool Parse(const std::vector<std::string>& args, bool allowJson, bool allowOut, Parsed& p, std::string& error) {
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (a == "--help" || a == "-h")) {
            p.help = true;
        } else if (!optionsEnd && allowJson && a == "--json") {
            p.json = true;
        } else if (!optionsEnd && allowOut && (a == "-o" || a == "--output")) {
            if (i + 1 >= args.size()) {
                error = a + " needs a file name";
                return false;
            }
            p.out = args[++i];
            p.hasOut = true;
        } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            p.positional.push_back(a);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    try {
        Parsed p;
        std::string error;
        if (command == "memo" || command == "info") {
            if (!Parse(args, true, false, p, error)) return Usage(error);
            if (p.help) return std::cout << kUsage, 0;
            if (p.positional.empty()) return Usage(command + " needs at least one drawing");
            return command == "memo" ? qs::cli::RunMemo(p.positional, p.json)
                                     : qs::cli::RunInfo(p.positional, p.json);
        }
        if (command == "resave") {
            if (!Parse(args, false, true, p, error)) return Usage(error);
            if (p.help) return std::cout << kUsage, 0;
            if (p.positional.size() != 1) return Usage("resave needs exactly one drawing");
            if (p.hasOut && p.out.empty()) return Usage("-o needs a file name");
            return qs::cli::RunResave(p.positional[0], p.out);
        }
        return Usage("unknown command " + command);
    } catch (const std::exception& e) {
        std::cerr << "quillstone-cli: " << e.what() << '\n';
        return 1;
    }
}
