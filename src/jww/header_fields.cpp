/*
 * Gives names and extended line types the form the writer stores. Names go through StripCaretM,
 * and a blank name becomes prefix plus index; an extended line type past the 17th keeps its own
 * fields only when of kind 2, 4, 6 or 8.
 */
#include "jww/header_fields.h"
#include "text/func.h"

namespace qs::jww {

std::string CleanName(std::string_view name) {
    return name.empty() ? std::string() : StripCaretM(name);
}

std::string TableName(std::string_view name, const char* prefix, std::size_t i) {
    std::string cleaned = CleanName(name);
    // An empty or all-space name gets a made-up one: i = 3 with "LType_" gives "LType_3".
    if (StripSpaces(cleaned).empty()) cleaned = prefix + std::to_string(i);
    return cleaned;
}

TEntJwwLineTypeExNo LineTypeExAsWritten(const TEntJwwLineTypeExNo& t, std::size_t i) {
    TEntJwwLineTypeExNo w;
    if (i >= 17 && t.Kind != 2 && t.Kind != 4 && t.Kind != 6 && t.Kind != 8) {
        w.Pattern = 0xC3C3C3C3u;
        w.UnitDots = 8;
        w.Pitch = 1;
        w.PrintPitch = 8;
        w.Name = "LType_" + std::to_string(i);
        w.Kind = 2;
        w.Params[0] = 1.0;
        w.Params[1] = 1.0;
        return w;
    }
    w = t;
    // A zero pattern is written as all bits set.
    if (w.Pattern == 0) w.Pattern = 0xFFFFFFFFu;
    w.Name = TableName(t.Name, "LType_", i);
    return w;
}

} // namespace qs::jww
