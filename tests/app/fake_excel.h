// A scripted stand-in for "Excel.Application": every member call is written to a shared log, and
// the call named in fail_at (e.g. "Workbooks.Add") raises an automation error.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "workbook/automation/automation.h"

namespace qs::test {

using workbook::CallKind;
using workbook::Variant;

// Shared by the App object and by every object reached from it, so all of them append to one log
// and read and write the same scripted cells; tests set its fields before or between calls.
struct Script {
    std::vector<std::string> log;
    std::vector<std::string> fail_at; // "Object.Member", matched without regard to case
    workbook::ErrorKind fail_kind = workbook::ErrorKind::Other; // what those failures are
    // Decremented on each call that matches a name in fail_at, failing once it is already zero or
    // below: with 2, the first two matching calls pass (2 to 1, 1 to 0) and the third throws.
    int fail_after = 0; // calls named in fail_at that succeed before they start failing
    bool fail_create = false;
    workbook::ErrorKind create_kind = workbook::ErrorKind::Other; // a failed start's kind
    std::int32_t other_books = 0; // books of a person's in the instance (Workbooks.Count)
    bool no_running_instance = false;
    std::string version = "16.0";
    std::int32_t row_count = 65536;
    // Keyed by (row, column) with 1-based numbers, as the Cells and Range calls give them; Range
    // Value puts store into it.
    std::map<std::pair<int, int>, Variant> cells;       // what cells answer, and what blocks wrote
    std::map<std::pair<int, int>, Variant> value2;      // what "Value2" answers where it differs
    std::map<std::pair<int, int>, std::string> formats; // cells' number formats (else General)
    Variant merge_cells = Variant(false);               // what "MergeCells" of a range answers
    std::string xml; // what a range answers for its XML spreadsheet form ("Value" with 11)
    std::int32_t sheet_count = 0; // the worksheets a new book comes with
    bool no_window = false;       // "ActiveWindow" answers nothing
    // Counted by the factory in FakeExcel, once per successful creation, so a test can see how
    // many times the application was started.
    int instances = 0;
};

// Arrays are logged by shape only, e.g. a 3-row, 2-column block as "<3x2>", and booleans as "#"
// followed by their bits, so log lines stay short and comparable.
inline std::string LogValue(const Variant& v) {
    switch (v.type()) {
    case Variant::Type::Bool:
        return "#" + std::to_string(v.BoolBits());
    case Variant::Type::Object:
        return "<object>";
    case Variant::Type::Array:
        return "<" + std::to_string(v.ArrayRows()) + "x" + std::to_string(v.ArrayColumns()) + ">";
    default:
        return v.ToText();
    }
}

class FakeObject : public workbook::Object, public std::enable_shared_from_this<FakeObject> {
public:
    // row and col are a cell's position or a range's top-left corner; last_row and last_col are a
    // range's bottom-right corner; other kinds leave them zero.
    FakeObject(std::shared_ptr<Script> script, std::string kind, int row = 0, int col = 0,
               int last_row = 0, int last_col = 0)
        : script_(std::move(script)), kind_(std::move(kind)), row_(row), col_(col),
          last_row_(last_row), last_col_(last_col) {}

    bool IsRunning() const override { return !script_->no_running_instance; }

    // Logs "Kind.Member=value" for a put, "Kind.Member(args)" for a method and "Kind.Member[args]"
    // for a property get, with named arguments added as name:=value; e.g. a Cells get with 2 and 3
    // on a sheet logs "Sheet.Cells[2,3]".
    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const workbook::NamedArgs& named) override {
        std::string entry = kind_ + "." + std::string(member);
        // The key leaves out the arguments, so fail_at entries match on object and member alone.
        const std::string key = entry;
        if (kind == CallKind::PropertyPut) {
            entry += "=" + LogValue(args.back());
        } else {
            std::string list;
            for (const auto& a : args)
                list += (list.empty() ? "" : ",") + LogValue(a);
            for (const auto& arg : named)
                list += (list.empty() ? "" : ",") + arg.name + ":=" + LogValue(arg.value);
            entry += kind == CallKind::Method ? "(" + list + ")" : "[" + list + "]";
        }
        // Logged before the failure check, so a call that throws still shows in the log.
        script_->log.push_back(entry);
        for (const auto& f : script_->fail_at)
            if (workbook::NameIs(f, key) && script_->fail_after-- <= 0)
                throw workbook::AutomationError(
                    workbook::Error{script_->fail_kind, "scripted failure"});
        return Answer(member, kind, args);
    }

private:
    // The new object shares this one's script, so calls made through it land in the same log.
    Variant Make(std::string kind, int row = 0, int col = 0, int last_row = 0, int last_col = 0) {
        return Variant(
            std::make_shared<FakeObject>(script_, std::move(kind), row, col, last_row, last_col));
    }
    // "A1:C20" (columns A to Z only) as a range object.
    Variant MakeRange(const std::string& address) {
        // "B2:D5" gives rows 2 to 5 and columns 2 (B) to 4 (D); a two-letter column makes sscanf
        // stop short of 4 fields and the call throws.
        int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
        char a = 0, b = 0;
        if (std::sscanf(address.c_str(), "%c%d:%c%d", &a, &r0, &b, &r1) != 4)
            throw workbook::AutomationError("unexpected range " + address);
        c0 = a - 'A' + 1;
        c1 = b - 'A' + 1;
        return Make("Range", r0, c0, r1, c1);
    }
    // Builds a row-major array sized to the range; a cell with no scripted value becomes an empty
    // Variant.
    Variant Block(const std::map<std::pair<int, int>, Variant>* first) {
        std::vector<Variant> values;
        for (int r = row_; r <= last_row_; ++r)
            for (int c = col_; c <= last_col_; ++c) {
                auto it = first ? first->find({r, c}) : script_->cells.end();
                if (!first || it == first->end()) it = script_->cells.find({r, c});
                values.push_back(it == script_->cells.end() ? Variant() : it->second);
            }
        return Variant::Array(last_row_ - row_ + 1, last_col_ - col_ + 1, std::move(values));
    }
    std::string FormatAt(int r, int c) const {
        auto it = script_->formats.find({r, c});
        return it == script_->formats.end() ? "General" : it->second;
    }
    // The highest row holding any scripted cell, and 1 when there are none, for
    // UsedRange.Rows.Count.
    int LastCellRow() const {
        int last = 1;
        for (const auto& [at, value] : script_->cells)
            last = std::max(last, at.first);
        return last;
    }
    // Chooses the answer by this object's kind and the member, compared with NameIs; any call not
    // listed answers an empty Variant.
    Variant Answer(std::string_view m, CallKind kind, const std::vector<Variant>& args) {
        using workbook::NameIs;
        if (kind == CallKind::PropertyPut) {
            // A Value put copies the block into cells starting at the range's top-left, using the
            // block's own size; every other put is only logged.
            if (kind_ == "Range" && NameIs(m, "Value")) {
                const Variant& block = args.back();
                for (int r = 0; r < block.ArrayRows(); ++r)
                    for (int c = 0; c < block.ArrayColumns(); ++c)
                        script_->cells[{row_ + r, col_ + c}] = block.At(r, c);
            }
            return {};
        }
        if (kind_ == "App") {
            // With an argument, Workbooks is taken as fetching one book; without one it is the
            // collection.
            if (NameIs(m, "Workbooks")) return args.empty() ? Make("Workbooks") : Make("Book");
            if (NameIs(m, "ActiveWindow")) return script_->no_window ? Variant() : Make("Window");
            if (NameIs(m, "Version")) return Variant(script_->version);
            if (NameIs(m, "Caption")) return Variant("Book1 - Fake");
        }
        if (kind_ == "Workbooks" && (NameIs(m, "Add") || NameIs(m, "Open"))) return Make("Book");
        if (kind_ == "Workbooks" && NameIs(m, "Count")) return Variant(script_->other_books);
        if (kind_ == "Book" && NameIs(m, "Worksheets"))
            return args.empty() ? Make("Sheets") : Make("Sheet");
        if (kind_ == "Sheets" && NameIs(m, "Add")) return Make("Sheet");
        if (kind_ == "Sheets" && NameIs(m, "Count")) return Variant(script_->sheet_count);
        if (kind_ == "Sheet") {
            if (NameIs(m, "Columns")) return Make("Column");
            if (NameIs(m, "Rows")) return Make("Rows");
            if (NameIs(m, "Cells")) return Make("Cell", args.at(0).AsInt(), args.at(1).AsInt());
            if (NameIs(m, "UsedRange")) return Make("Used");
            if (NameIs(m, "Range")) return MakeRange(args.at(0).AsText());
        }
        // The used range always starts at row 1, so its row count equals its last row.
        if (kind_ == "Used" && NameIs(m, "Row")) return Variant(std::int32_t{1});
        if (kind_ == "Used" && NameIs(m, "Rows")) return Make("UsedRows");
        if (kind_ == "UsedRows" && NameIs(m, "Count")) return Variant(LastCellRow());
        // Value with argument 11 answers the scripted XML text; any other Value get answers the
        // cells as a block.
        if (kind_ == "Range" && NameIs(m, "Value") && !args.empty() && args[0].AsInt() == 11)
            return Variant(script_->xml);
        if (kind_ == "Range" && NameIs(m, "Value")) return Block(nullptr);
        // Answers the one format shared by every cell in the range, or Null as soon as two cells
        // differ, e.g. General beside a date format.
        if (kind_ == "Range" && NameIs(m, "NumberFormat")) {
            const std::string first = FormatAt(row_, col_);
            for (int r = row_; r <= last_row_; ++r)
                for (int c = col_; c <= last_col_; ++c)
                    if (FormatAt(r, c) != first) return Variant::Null();
            return Variant(first);
        }
        if (kind_ == "Range" && NameIs(m, "MergeCells")) return script_->merge_cells;
        if (kind_ == "Book" && NameIs(m, "Date1904")) return Variant(false);
        if (kind_ == "Cell" && NameIs(m, "NumberFormat")) return Variant(FormatAt(row_, col_));
        if (kind_ == "Cell" && NameIs(m, "Value2")) {
            auto it = script_->value2.find({row_, col_});
            if (it == script_->value2.end()) it = script_->cells.find({row_, col_});
            return it == script_->cells.end() ? Variant() : it->second;
        }
        if (kind_ == "Range" && NameIs(m, "Value2")) return Block(&script_->value2);
        if (kind_ == "Column" && NameIs(m, "EntireColumn")) return Make("Column");
        if (kind_ == "Rows" && NameIs(m, "Count")) return Variant(script_->row_count);
        // A call with an empty member name reads the cell's own value.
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
    int last_row_;
    int last_col_;
};

// Registers the fake under "Excel.Application" for the lifetime of the object.
class FakeExcel {
public:
    // The factory captures the same script the test holds, so every App it creates logs into it;
    // with fail_create set it throws an error of create_kind instead and does not count an
    // instance.
    FakeExcel()
        : script(std::make_shared<Script>()),
          registration_("Excel.Application", [s = script]() -> workbook::ObjectPtr {
              if (s->fail_create)
                  throw workbook::AutomationError(
                      workbook::Error{s->create_kind, "class not registered"});
              ++s->instances;
              return std::make_shared<FakeObject>(s, "App");
          }) {}
    std::shared_ptr<Script> script;

private:
    // Keeps "Excel.Application" registered while this object lives.
    workbook::ScopedClassRegistration registration_;
};

} // namespace qs::test
