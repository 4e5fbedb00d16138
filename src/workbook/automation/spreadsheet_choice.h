// Which spreadsheet application "Excel.Application" starts: the one installed on the system
// (through its component objects, Windows only) or the embedded one. The program makes this
// choice in one place, here, at start-up.
#pragma once

#include <memory>
#include <string_view>

#include "workbook/automation/automation.h"

namespace qs::workbook {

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
// one, which the program passes in where it is put together. The previous factory is put back
// afterwards.
class SpreadsheetChoice {
public:
    SpreadsheetChoice(SpreadsheetMode mode, Factory embedded);
    ~SpreadsheetChoice();
    SpreadsheetChoice(const SpreadsheetChoice&) = delete;
    SpreadsheetChoice& operator=(const SpreadsheetChoice&) = delete;

    SpreadsheetKind kind() const { return kind_; }

private:
    struct Apartment;
    std::unique_ptr<Apartment> apartment_;
    SpreadsheetKind kind_;
    std::unique_ptr<ScopedClassRegistration> registration_;
};

} // namespace qs::workbook
