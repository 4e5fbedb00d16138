#include "workbook/automation/spreadsheet_choice.h"

#include <optional>

#ifdef _WIN32
#include "workbook/automation/com_automation.h"
#endif

namespace qs::workbook {

namespace {
constexpr const char* kClassName = "Excel.Application";
}

#ifdef _WIN32
// The installed application runs in a process of its own and rejects calls while a person works
// in its window: a filter retries them for a while instead of failing the run at once.
struct SpreadsheetChoice::Apartment {
    ComApartment apartment;
    std::optional<MessageFilterScope> filter;
};
#else
struct SpreadsheetChoice::Apartment {};
#endif

bool ParseSpreadsheetMode(std::string_view text, SpreadsheetMode& mode) {
    if (text == "auto")
        mode = SpreadsheetMode::Auto;
    else if (text == "installed")
        mode = SpreadsheetMode::Installed;
    else if (text == "embedded")
        mode = SpreadsheetMode::Embedded;
    else
        return false;
    return true;
}

const char* SpreadsheetKindName(SpreadsheetKind kind) {
    return kind == SpreadsheetKind::Installed ? "installed" : "embedded";
}

SpreadsheetKind ChooseSpreadsheet(SpreadsheetMode mode, bool installed_registered) {
    switch (mode) {
    case SpreadsheetMode::Installed:
        return SpreadsheetKind::Installed;
    case SpreadsheetMode::Embedded:
        return SpreadsheetKind::Embedded;
    case SpreadsheetMode::Auto:
        break;
    }
    return installed_registered ? SpreadsheetKind::Installed : SpreadsheetKind::Embedded;
}

bool InstalledSpreadsheetRegistered() {
#ifdef _WIN32
    return ComClassRegistered(kClassName);
#else
    return false;
#endif
}

SpreadsheetChoice::SpreadsheetChoice(SpreadsheetMode mode, Factory embedded)
    : apartment_(std::make_unique<Apartment>()),
      kind_(ChooseSpreadsheet(mode,
                              mode == SpreadsheetMode::Auto && InstalledSpreadsheetRegistered())) {
    Factory factory;
    if (kind_ == SpreadsheetKind::Embedded) {
        factory = std::move(embedded);
    } else {
#ifdef _WIN32
        if (apartment_->apartment.ok()) apartment_->filter.emplace();
        factory = [] { return CreateComObject(kClassName); };
#else
        factory = []() -> ObjectPtr {
            throw AutomationError(Error{ErrorKind::NoApplication,
                                        "no installed spreadsheet application on this system"});
        };
#endif
    }
    registration_ = std::make_unique<ScopedClassRegistration>(kClassName, std::move(factory));
}

SpreadsheetChoice::~SpreadsheetChoice() {
    registration_.reset();
    apartment_.reset();
}

} // namespace qs::workbook
