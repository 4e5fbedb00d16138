// The command line's help and messages, in the language of the messages (app/jobs/error_text.h).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace qs::cli {

// The whole help: the commands, the global option and the exit statuses.
std::string FullHelp();
// The help of one command (its synopsis, what it does, the exit statuses); empty when there is
// no such command.
std::string CommandHelp(std::string_view command);

// Writes each line of a message on a line of its own after the program's name
// ("quillstone-cli: ").
void PrintLines(std::ostream& out, std::string_view text);

} // namespace qs::cli
