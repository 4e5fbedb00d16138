// A name held once and shared by every holder: block tree nodes multiply with the nesting of
// inserts, the names they carry must not.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qs::jww {

class SharedName {
public:
    SharedName() = default;
    explicit SharedName(std::shared_ptr<const std::string> name) : name_(std::move(name)) {}

    std::string_view view() const { return name_ ? std::string_view(*name_) : std::string_view(); }
    operator std::string_view() const { return view(); }
    bool empty() const { return view().empty(); }
    std::string str() const { return std::string(view()); }
    // Where the bytes are held: two names share them when this is equal.
    const void* storage() const { return name_.get(); }

    friend bool operator==(const SharedName& a, std::string_view b) { return a.view() == b; }

private:
    std::shared_ptr<const std::string> name_;
};

} // namespace qs::jww
