// Late-bound automation: variants, objects whose members are called by name at the moment of the
// call, and a registry that maps class names to the factories that make their instances.
//
// Member names are matched without regard to ASCII case. The empty name is an object's default
// member (what a conversion of the object to a value reads). Unknown members, wrong argument counts
// and failures of the object raise AutomationError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "workbook/book.h"
#include "workbook/error.h"

namespace qs::workbook {

class Object;
using ObjectPtr = std::shared_ptr<Object>;

// A value passed to or answered by a member call. Text is Unicode, held as UTF-8.
class Variant {
public:
    enum class Type { Empty, Bool, Int, Double, Text, Object, Date, Error, Array, Null };

    // The automation encoding of the two truth values: true has all bits set.
    static constexpr std::int16_t kTrue = -1;
    static constexpr std::int16_t kFalse = 0;

    Variant() = default;
    Variant(bool b) : type_(Type::Bool), bool_(b ? kTrue : kFalse) {}
    Variant(std::int32_t i) : type_(Type::Int), int_(i) {}
    Variant(double d) : type_(Type::Double), double_(d) {}
    Variant(const char* utf8) : type_(Type::Text), text_(utf8) {}
    Variant(std::string utf8) : type_(Type::Text), text_(std::move(utf8)) {}
    Variant(std::string_view utf8) : type_(Type::Text), text_(utf8) {}
    Variant(ObjectPtr obj);
    template <class T>
    requires std::is_base_of_v<Object, T> Variant(std::shared_ptr<T> obj)
        : Variant(ObjectPtr(std::move(obj))) {}
    // A date: days since 1899-12-30, the time of day as the fraction.
    static Variant Date(double days) {
        Variant v;
        v.type_ = Type::Date;
        v.double_ = days;
        return v;
    }
    // An error value of a cell: 2000 plus the code the files store (2007 is "#DIV/0!").
    static Variant Error(std::int32_t value) {
        Variant v;
        v.type_ = Type::Error;
        v.int_ = value;
        return v;
    }

    // No valid value: what a property of several cells answers where they differ (the number
    // format of cells of different formats).
    static Variant Null() {
        Variant v;
        v.type_ = Type::Null;
        return v;
    }
    bool IsNull() const { return type_ == Type::Null; }

    // What the embedded application answers for a cell holding a formula whose result the
    // workbook file does not hold, or holds only as a placeholder it asks to be recomputed: an
    // error value beyond a cell's own (2000 to 2255), which no installed application answers.
    static Variant NoStoredResult() { return Error(kNoStoredResultError); }
    bool IsNoStoredResult() const { return type_ == Type::Error && int_ == kNoStoredResultError; }

    // A block of values, rows by columns, as a range of several cells answers "Value" and takes
    // it; the values are stored row after row.
    static Variant Array(int rows, int columns, std::vector<Variant> values);

    Type type() const { return type_; }
    bool IsEmpty() const { return type_ == Type::Empty; }
    bool IsObject() const { return type_ == Type::Object; }

    // Raw accessors; each raises AutomationError when the variant holds another type.
    std::int16_t BoolBits() const;
    bool AsBool() const;        // any non-zero boolean or number
    std::int32_t AsInt() const; // Int, Bool, or a Double with a whole value
    double AsDouble() const;    // Int, Double, Bool, Date
    std::int32_t ErrorValue() const;
    const std::string& AsText() const;
    const ObjectPtr& AsObject() const;
    int ArrayRows() const;
    int ArrayColumns() const;
    // The value at row and column of an array, both counted from 0.
    const Variant& At(int row, int column) const;

    // The platform's conversion to text: empty and null give "", booleans "True"/"False", whole
    // numbers without decimals, other numbers with up to 15 significant digits, dates in the
    // Japanese form ("2024/01/15", "2024/01/15 12:00:00", "9:05:00"), errors their text
    // ("#DIV/0!"), an object its default member converted in turn; an array raises AutomationError.
    std::string ToText() const;

    // Drops the hold on an object; calls nothing on it.
    void Clear() { *this = Variant(); }

    friend bool operator==(const Variant& a, const Variant& b);

private:
    static constexpr std::int32_t kNoStoredResultError = 2256;

    Type type_ = Type::Empty;
    std::int16_t bool_ = 0;
    std::int32_t int_ = 0;
    double double_ = 0;
    std::string text_;
    ObjectPtr object_;
    struct Block;
    std::shared_ptr<const Block> block_;
};

// Text to real number, as the platform converts it: blanks around the number are allowed, a text
// that is not wholly a number gives 0.
double TextToReal(std::string_view text);

class NumberFormat;

// A cell's value as the application answers it (text, number, truth value, error value, date;
// empty or null for nothing), as a cell's value (cell_text.h).
CellValue CellValueOf(const Variant& value);

enum class CallKind { Method, PropertyGet, PropertyPut };

// One argument given by name (e.g. "Filename").
struct NamedArg {
    std::string name;
    Variant value;
};
using NamedArgs = std::vector<NamedArg>;

// An automation object. For a property write the new value is the last positional argument.
class Object {
public:
    virtual ~Object() = default;
    virtual Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                           const NamedArgs& named) = 0;
    // Whether the object counts as a running instance for GetActiveObject.
    virtual bool IsRunning() const { return true; }
};

// True when a and b are equal ignoring ASCII case.
bool NameIs(std::string_view a, std::string_view b);

// Convenience calls on a variant that holds an object (AutomationError otherwise).
Variant CallMethod(const Variant& target, std::string_view member, std::vector<Variant> args = {});
Variant CallMethodNamed(const Variant& target, std::string_view member, NamedArg named);
Variant CallMethodNamed(const Variant& target, std::string_view member, NamedArgs named);
Variant GetProperty(const Variant& target, std::string_view member, std::vector<Variant> args = {});
void PutProperty(const Variant& target, std::string_view member, Variant value,
                 std::vector<Variant> index = {});

// Class name -> factory. Class names are matched without regard to case. No class is known at
// the start: the program registers its applications where it is put together (SpreadsheetChoice
// for "Excel.Application").
using Factory = std::function<ObjectPtr()>;

// Replaces the factory of a class (or adds it). An empty factory removes the class.
void RegisterClass(std::string_view class_name, Factory factory);

// Registers a factory for the lifetime of the object and puts the previous one back afterwards.
class ScopedClassRegistration {
public:
    ScopedClassRegistration(std::string_view class_name, Factory factory);
    ~ScopedClassRegistration();
    ScopedClassRegistration(const ScopedClassRegistration&) = delete;
    ScopedClassRegistration& operator=(const ScopedClassRegistration&) = delete;

private:
    std::string name_;
    Factory previous_;
};

// Whether a factory is registered for the class.
bool IsRegistered(std::string_view class_name);

// Starts a new instance of the class. AutomationError when the class is unknown or its factory
// fails.
Variant CreateObject(std::string_view class_name);

// The most recently started instance of the class that is still alive and running.
// AutomationError when there is none.
Variant GetActiveObject(std::string_view class_name);

} // namespace qs::workbook
