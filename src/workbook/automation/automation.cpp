#include "workbook/automation/automation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "workbook/cell_text.h"

namespace qs::workbook {

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerName(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

const char* TypeName(Variant::Type t) {
    switch (t) {
    case Variant::Type::Empty:
        return "empty";
    case Variant::Type::Bool:
        return "boolean";
    case Variant::Type::Int:
        return "integer";
    case Variant::Type::Double:
        return "double";
    case Variant::Type::Text:
        return "text";
    case Variant::Type::Object:
        return "object";
    case Variant::Type::Date:
        return "date";
    case Variant::Type::Error:
        return "error";
    case Variant::Type::Array:
        return "array";
    case Variant::Type::Null:
        return "null";
    }
    return "?";
}

[[noreturn]] void TypeMismatch(Variant::Type have, const char* want) {
    throw AutomationError(std::string("type mismatch: ") + TypeName(have) + " where " + want +
                          " was expected");
}

struct ClassEntry {
    Factory factory;
    std::vector<std::weak_ptr<Object>> instances;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, ClassEntry> classes;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

struct Variant::Block {
    int rows = 0;
    int columns = 0;
    std::vector<Variant> values;
};

Variant Variant::Array(int rows, int columns, std::vector<Variant> values) {
    if (rows < 0 || columns < 0 ||
        values.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns))
        throw AutomationError("an array's values do not fill its rows and columns");
    Variant v;
    v.type_ = Type::Array;
    v.block_ = std::make_shared<const Block>(Block{rows, columns, std::move(values)});
    return v;
}

int Variant::ArrayRows() const {
    if (type_ != Type::Array) TypeMismatch(type_, "array");
    return block_->rows;
}

int Variant::ArrayColumns() const {
    if (type_ != Type::Array) TypeMismatch(type_, "array");
    return block_->columns;
}

const Variant& Variant::At(int row, int column) const {
    if (type_ != Type::Array) TypeMismatch(type_, "array");
    if (row < 0 || row >= block_->rows || column < 0 || column >= block_->columns)
        throw AutomationError("subscript out of range: no such element of the array");
    return block_->values[static_cast<std::size_t>(row) * block_->columns + column];
}

Variant::Variant(ObjectPtr obj) {
    if (obj) {
        type_ = Type::Object;
        object_ = std::move(obj);
    }
}

std::int16_t Variant::BoolBits() const {
    if (type_ != Type::Bool) TypeMismatch(type_, "boolean");
    return bool_;
}

bool Variant::AsBool() const {
    switch (type_) {
    case Type::Bool:
        return bool_ != 0;
    case Type::Int:
        return int_ != 0;
    case Type::Double:
        return double_ != 0;
    default:
        TypeMismatch(type_, "boolean");
    }
}

std::int32_t Variant::AsInt() const {
    switch (type_) {
    case Type::Int:
        return int_;
    case Type::Bool:
        return bool_;
    case Type::Double:
        if (std::nearbyint(double_) == double_ && double_ >= INT32_MIN && double_ <= INT32_MAX)
            return static_cast<std::int32_t>(double_);
        throw AutomationError("number is not a 32-bit integer");
    default:
        TypeMismatch(type_, "integer");
    }
}

double Variant::AsDouble() const {
    switch (type_) {
    case Type::Int:
        return int_;
    case Type::Bool:
        return bool_;
    case Type::Double:
    case Type::Date:
        return double_;
    default:
        TypeMismatch(type_, "number");
    }
}

std::int32_t Variant::ErrorValue() const {
    if (type_ != Type::Error) TypeMismatch(type_, "error");
    return int_;
}

const std::string& Variant::AsText() const {
    if (type_ != Type::Text) TypeMismatch(type_, "text");
    return text_;
}

const ObjectPtr& Variant::AsObject() const {
    if (type_ != Type::Object) TypeMismatch(type_, "object");
    return object_;
}

std::string Variant::ToText() const {
    switch (type_) {
    case Type::Empty:
    case Type::Null:
        return {};
    case Type::Bool:
        return bool_ ? "True" : "False";
    case Type::Int:
        return std::to_string(int_);
    case Type::Double:
        return GeneralNumberText(double_);
    case Type::Text:
        return text_;
    case Type::Date:
        return DateText(DateTime{double_});
    case Type::Error: {
        const std::string_view text = int_ >= 2000 && int_ < 2256
                                          ? ErrorText(static_cast<std::uint8_t>(int_ - 2000))
                                          : std::string_view();
        return text.empty() ? "Error " + std::to_string(int_) : std::string(text);
    }
    case Type::Object: {
        Variant value = object_->Invoke("", CallKind::PropertyGet, {}, {});
        if (value.IsObject()) throw AutomationError("default member answers an object");
        return value.ToText();
    }
    case Type::Array:
        TypeMismatch(type_, "a single value");
    }
    return {};
}

bool operator==(const Variant& a, const Variant& b) {
    if (a.type_ != b.type_) return false;
    switch (a.type_) {
    case Variant::Type::Empty:
    case Variant::Type::Null:
        return true;
    case Variant::Type::Bool:
        return a.bool_ == b.bool_;
    case Variant::Type::Int:
        return a.int_ == b.int_;
    case Variant::Type::Double:
    case Variant::Type::Date:
        return a.double_ == b.double_;
    case Variant::Type::Error:
        return a.int_ == b.int_;
    case Variant::Type::Text:
        return a.text_ == b.text_;
    case Variant::Type::Object:
        return a.object_ == b.object_;
    case Variant::Type::Array:
        return a.block_->rows == b.block_->rows && a.block_->columns == b.block_->columns &&
               a.block_->values == b.block_->values;
    }
    return false;
}

double TextToReal(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    double value = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

CellValue CellValueOf(const Variant& value) {
    switch (value.type()) {
    case Variant::Type::Text:
        return MakeText(value.AsText());
    case Variant::Type::Int:
    case Variant::Type::Double:
        return value.AsDouble();
    case Variant::Type::Bool:
        return value.AsBool();
    case Variant::Type::Date:
        return DateTime{value.AsDouble()};
    case Variant::Type::Error: {
        const std::int32_t code = value.ErrorValue() - 2000;
        if (code >= 0 && code < 256 && !ErrorText(static_cast<std::uint8_t>(code)).empty())
            return CellError{static_cast<std::uint8_t>(code)};
        return MakeText(value.ToText());
    }
    default:
        return std::monostate{};
    }
}

bool NameIs(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

namespace {
const ObjectPtr& Target(const Variant& target, std::string_view member) {
    if (!target.IsObject())
        throw AutomationError("member \"" + std::string(member) + "\" called on a " +
                              TypeName(target.type()) + " value");
    return target.AsObject();
}
} // namespace

Variant CallMethod(const Variant& target, std::string_view member, std::vector<Variant> args) {
    return Target(target, member)->Invoke(member, CallKind::Method, args, {});
}

Variant CallMethodNamed(const Variant& target, std::string_view member, NamedArg named) {
    return CallMethodNamed(target, member, NamedArgs{std::move(named)});
}

Variant CallMethodNamed(const Variant& target, std::string_view member, NamedArgs named) {
    return Target(target, member)->Invoke(member, CallKind::Method, {}, named);
}

Variant GetProperty(const Variant& target, std::string_view member, std::vector<Variant> args) {
    return Target(target, member)->Invoke(member, CallKind::PropertyGet, args, {});
}

void PutProperty(const Variant& target, std::string_view member, Variant value,
                 std::vector<Variant> index) {
    index.push_back(std::move(value));
    Target(target, member)->Invoke(member, CallKind::PropertyPut, index, {});
}

void RegisterClass(std::string_view class_name, Factory factory) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    if (factory)
        r.classes[LowerName(class_name)] = ClassEntry{std::move(factory), {}};
    else
        r.classes.erase(LowerName(class_name));
}

ScopedClassRegistration::ScopedClassRegistration(std::string_view class_name, Factory factory)
    : name_(class_name) {
    Registry& r = TheRegistry();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find(LowerName(class_name));
        if (it != r.classes.end()) previous_ = it->second.factory;
    }
    RegisterClass(class_name, std::move(factory));
}

ScopedClassRegistration::~ScopedClassRegistration() {
    RegisterClass(name_, std::move(previous_));
}

bool IsRegistered(std::string_view class_name) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.classes.contains(LowerName(class_name));
}

Variant CreateObject(std::string_view class_name) {
    Factory factory;
    Registry& r = TheRegistry();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find(LowerName(class_name));
        if (it == r.classes.end())
            throw AutomationError("invalid class string \"" + std::string(class_name) + "\"");
        factory = it->second.factory;
    }
    ObjectPtr obj;
    try {
        obj = factory();
    } catch (const AutomationError&) {
        throw;
    } catch (const std::exception& e) {
        throw AutomationError(std::string("cannot start \"") + std::string(class_name) +
                              "\": " + e.what());
    }
    if (!obj) throw AutomationError("cannot start \"" + std::string(class_name) + "\"");
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(LowerName(class_name));
    if (it != r.classes.end()) {
        auto& list = it->second.instances;
        std::erase_if(list, [](const std::weak_ptr<Object>& w) { return w.expired(); });
        list.push_back(obj);
    }
    return Variant(obj);
}

Variant GetActiveObject(std::string_view class_name) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(LowerName(class_name));
    if (it != r.classes.end()) {
        auto& list = it->second.instances;
        for (auto w = list.rbegin(); w != list.rend(); ++w)
            if (ObjectPtr obj = w->lock(); obj && obj->IsRunning()) return Variant(obj);
    }
    throw AutomationError("operation unavailable: no running instance of \"" +
                          std::string(class_name) + "\"");
}

} // namespace qs::workbook
