// A scripted stand-in for "Excel.Application": every member call is written to a shared log, and
// the call named in fail_at (e.g. "Workbooks.Add") raises an automation error.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "workbook/automation.h"

namespace qs::test {

using workbook::CallKind;
using workbook::Variant;

struct Script {
    std::vector<std::string> log;
    std::vector<std::string> fail_at; // "Object.Member", matched without regard to case
    bool fail_create = false;
    bool no_running_instance = false;
    std::string version = "16.0";
    std::int32_t row_count = 65536;
    std::map<std::pair<int, int>, Variant> cells;
    int instances = 0;
};

inline std::string LogValue(const Variant& v) {
    switch (v.type()) {
    case Variant::Type::Bool:
        return "#" + std::to_string(v.BoolBits());
    case Variant::Type::Object:
        return "<object>";
    default:
        return v.ToText();
    }
}

class FakeObject : public workbook::Object, public std::enable_shared_from_this<FakeObject> {
public:
    FakeObject(std::shared_ptr<Script> script, std::string kind, int row = 0, int col = 0)
        : script_(std::move(script)), kind_(std::move(kind)), row_(row), col_(col) {}

    bool IsRunning() const override { return !script_->no_running_instance; }

    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const std::optional<workbook::NamedArg>& named) override {
        std::string entry = kind_ + "." + std::string(member);
        const std::string key = entry;
        if (kind == CallKind::PropertyPut) {
            entry += "=" + LogValue(args.back());
        } else {
            std::string list;
            for (const auto& a : args)
                list += (list.empty() ? "" : ",") + LogValue(a);
            if (named) list += named->name + ":=" + LogValue(named->value);
            entry += kind == CallKind::Method ? "(" + list + ")" : "[" + list + "]";
        }
        script_->log.push_back(entry);
        for (const auto& f : script_->fail_at)
            if (workbook::NameIs(f, key)) throw workbook::AutomationError("scripted failure");
        return Answer(member, kind, args);
    }

private:
    Variant Make(std::string kind, int row = 0, int col = 0) {
        return Variant(std::make_shared<FakeObject>(script_, std::move(kind), row, col));
    }
    Variant Answer(std::string_view m, CallKind kind, const std::vector<Variant>& args) {
        using workbook::NameIs;
        if (kind == CallKind::PropertyPut) return {};
        if (kind_ == "App") {
            if (NameIs(m, "Workbooks")) return args.empty() ? Make("Workbooks") : Make("Book");
            if (NameIs(m, "ActiveWindow")) return Make("Window");
            if (NameIs(m, "Version")) return Variant(script_->version);
            if (NameIs(m, "Caption")) return Variant("Book1 - Fake");
        }
        if (kind_ == "Workbooks" && (NameIs(m, "Add") || NameIs(m, "Open"))) return Make("Book");
        if (kind_ == "Book" && NameIs(m, "Worksheets"))
            return args.empty() ? Make("Sheets") : Make("Sheet");
        if (kind_ == "Sheets" && NameIs(m, "Add")) return Make("Sheet");
        if (kind_ == "Sheet") {
            if (NameIs(m, "Columns")) return Make("Column");
            if (NameIs(m, "Rows")) return Make("Rows");
            if (NameIs(m, "Cells")) return Make("Cell", args.at(0).AsInt(), args.at(1).AsInt());
        }
        if (kind_ == "Column" && NameIs(m, "EntireColumn")) return Make("Column");
        if (kind_ == "Rows" && NameIs(m, "Count")) return Variant(script_->row_count);
        if (kind_ == "Cell" && m.empty()) {
            auto it = script_->cells.find({row_, col_});
            return it == script_->cells.end() ? Variant() : it->second;
        }
        return {};
    }

    std::shared_ptr<Script> script_;
    std::string kind_;
    int row_;
    int col_;
};

// Registers the fake under "Excel.Application" for the lifetime of the object.
class FakeExcel {
public:
    FakeExcel()
        : script(std::make_shared<Script>()),
          registration_("Excel.Application", [s = script]() -> workbook::ObjectPtr {
              if (s->fail_create) throw workbook::AutomationError("class not registered");
              ++s->instances;
              return std::make_shared<FakeObject>(s, "App");
          }) {}
    std::shared_ptr<Script> script;

private:
    workbook::ScopedClassRegistration registration_;
};

} // namespace qs::test
