// Constants of the body's object stream shared by the entity reader and writer.
#pragma once

#include <cstdint>

namespace qs::jww {

inline constexpr std::uint16_t kNewClassTag = 0xFFFF;
inline constexpr std::uint16_t kLongClassTag = 0x7FFF;
inline constexpr std::uint16_t kClassTagBase = 0x8000;
inline constexpr std::int32_t kLongClassTagIndex = 0x7FFF; // from this index on, the long form
inline constexpr std::uint32_t kLongClassTagFlag = 0x80000000u;
inline constexpr std::uint16_t kCountEscape = 0xFFFF;
inline constexpr std::size_t kMaxClassNameLength = 2048;
inline constexpr std::uint32_t kBlockDefTimeExtended = 0x80000000u;

// Size of the attribute block in the stream, and how much shorter every fixed part is before
// pen widths were stored.
inline constexpr std::size_t kBaseSize = 15;
inline constexpr std::size_t kOldBaseShrink = 2;
inline constexpr std::size_t kPenWidthOffset = 7;

} // namespace qs::jww

#include "jww/jwwtype.h"

namespace qs::jww {

// The attribute block as the writer stores it for a record of the given kind (1..7, or 8 for a
// block definition) in the given version: values the version or the kind does not allow are
// replaced. The record in memory is never changed.
TEntJwwBase NormalisedBase(TEntJwwBase base, std::int32_t version, std::int32_t kind);

} // namespace qs::jww
