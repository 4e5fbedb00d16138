// The command line's help, in the language of the messages (app/jobs/error_text.h).
#pragma once

#include <string>
#include <string_view>

namespace qs::cli {

// The whole help: the commands, the global option and the exit statuses.
std::string FullHelp();
// The help of one command (its synopsis, what it does, the exit statuses); empty when there is
// no such command.
std::string CommandHelp(std::string_view command);

} // namespace qs::cli
