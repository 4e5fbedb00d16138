#include "workbook/automation/spreadsheet_choice.h"

#include <optional>

#ifdef _WIN32
#include "workbook/automation/com_automation.h"
#endif

namespace qs::workbook {

namespace {
constexpr const char* kClassName = kSpreadsheetClass;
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
    : apartment_(std::make_unique<Apartment>()), embedded_(std::move(embedded)) {
    Choose(mode);
}

void SpreadsheetChoice::Choose(SpreadsheetMode mode) {
    while (!registrations_.empty())
        registrations_.pop_back();
    mode_ = mode;
    kind_ =
        ChooseSpreadsheet(mode, mode == SpreadsheetMode::Auto && InstalledSpreadsheetRegistered());
    const auto add = [this](const char* name, Factory factory) {
        registrations_.push_back(
            std::make_unique<ScopedClassRegistration>(name, std::move(factory)));
    };
    if (kind_ == SpreadsheetKind::Embedded) {
        add(kClassName, embedded_);
        return;
    }
#ifdef _WIN32
    if (apartment_->apartment.ok() && !apartment_->filter) apartment_->filter.emplace();
    add(kClassName, [] { return CreateComObject(kClassName); });
#else
    add(kClassName, []() -> ObjectPtr {
        throw AutomationError(
            Error{ErrorKind::NoApplication, "no installed spreadsheet application on this system"});
    });
#endif
    add(kEmbeddedSpreadsheetClass, embedded_);
    if (mode == SpreadsheetMode::Auto) add(kFallbackSpreadsheetClass, embedded_);
}

SpreadsheetChoice::~SpreadsheetChoice() {
    while (!registrations_.empty())
        registrations_.pop_back();
    apartment_.reset();
}

} // namespace qs::workbook
