// The block numbers a drawing is written with, computed once per save.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace qs::jww {

class TJwwData;

class BlockNumberMap {
public:
    explicit BlockNumberMap(const TJwwData& doc);
    // The number written in place of the stored block number n. A number that no definition
    // carries becomes one above every definition's number, so it still names none.
    std::int32_t operator()(std::int32_t n) const;

private:
    std::unordered_map<std::int32_t, std::int32_t> map_;
    std::int32_t none_ = 0; // for a number the drawing does not hold at all
};

} // namespace qs::jww
