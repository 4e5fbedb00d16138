// Which spreadsheet application "Excel.Application" starts: the one installed on the system
// (through its component objects, Windows only) or the embedded one. The program makes this
// choice in one place, here, at start-up.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "workbook/automation/automation.h"

namespace qs::workbook {

// The class the jobs start.
inline constexpr const char* kSpreadsheetClass = "Excel.Application";
// Registered while the installed application is chosen: the embedded application under a name of
// its own, for a book the installed one must not be given (one that would make it ask a question
// or run macros of the book's own).
inline constexpr const char* kEmbeddedSpreadsheetClass = "Quillstone.EmbeddedSpreadsheet";
// Registered while the automatic choice took the installed application: what a run starts
// instead when the installed one cannot be started.
inline constexpr const char* kFallbackSpreadsheetClass = "Quillstone.FallbackSpreadsheet";

// What the user asks for: the installed application where there is one (Auto), only the
// installed one, or only the embedded one.
enum class SpreadsheetMode { Auto, Installed, Embedded };

// What runs.
enum class SpreadsheetKind { Installed, Embedded };

// "auto", "installed" or "embedded".
bool ParseSpreadsheetMode(std::string_view text, SpreadsheetMode& mode);
const char* SpreadsheetKindName(SpreadsheetKind kind);

// The rule: Auto takes the installed application when the system has it registered, else the
// embedded one. Installed stays installed even when none is registered: starting it then fails
// as any failed start does.
SpreadsheetKind ChooseSpreadsheet(SpreadsheetMode mode, bool installed_registered);

// Whether the system has an installed "Excel.Application" (never on systems without component
// objects).
bool InstalledSpreadsheetRegistered();

// Applies the choice for its lifetime: on Windows the calling thread enters a single-threaded
// apartment for the whole time (every automation object must be released before this object
// goes), and "Excel.Application" starts the chosen application: `embedded` makes the embedded
// one, which the program passes in where it is put together. While the installed one is chosen
// the embedded one is registered as kEmbeddedSpreadsheetClass too, and, where the automatic
// choice took it, as kFallbackSpreadsheetClass. The previous factories are put back afterwards.
class SpreadsheetChoice {
public:
    SpreadsheetChoice(SpreadsheetMode mode, Factory embedded);
    ~SpreadsheetChoice();
    SpreadsheetChoice(const SpreadsheetChoice&) = delete;
    SpreadsheetChoice& operator=(const SpreadsheetChoice&) = delete;

    // Makes the choice again, for the runs that start from now on (the window's setting).
    void Choose(SpreadsheetMode mode);

    SpreadsheetMode mode() const { return mode_; }
    SpreadsheetKind kind() const { return kind_; }

private:
    struct Apartment;
    std::unique_ptr<Apartment> apartment_;
    Factory embedded_;
    SpreadsheetMode mode_ = SpreadsheetMode::Auto;
    SpreadsheetKind kind_ = SpreadsheetKind::Embedded;
    // Put back in the reverse order of their making.
    std::vector<std::unique_ptr<ScopedClassRegistration>> registrations_;
};

} // namespace qs::workbook
