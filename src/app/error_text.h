// The text the window shows for an error that ended a job. Errors raised below the jobs (the
// workbook files, the spreadsheet application) carry short English texts, which the command line
// prints as they are; the window tells the user the same thing in Japanese.
#pragma once

#include <string>
#include <string_view>

namespace qs::app {

// A Japanese message for the error text what (UTF-8). A text that already is a Japanese message
// (it does not begin with an ASCII character) is returned unchanged. Known failures of saving and
// opening a workbook get their own message with the file name on a line of its own; any other
// text gets a general message followed by the original text as a detail.
std::string WindowErrorText(std::string_view what);

} // namespace qs::app
