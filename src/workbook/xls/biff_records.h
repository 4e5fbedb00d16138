// Record numbers of the binary workbook format (BIFF8), shared by its writer and its reader.
#pragma once

#include <cstdint>

namespace qs::workbook::biff {

// Gives each record type of the binary workbook stream a name, as the 16-bit number that
// Records::Next reads from the first two bytes of each record header; the writer and the reader
// compare record types through these constants.
inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kCodepage = 0x0042;
inline constexpr std::uint16_t kWindow1 = 0x003D;
inline constexpr std::uint16_t kFont = 0x0031;
inline constexpr std::uint16_t kXf = 0x00E0;
inline constexpr std::uint16_t kFormat = 0x041E;
inline constexpr std::uint16_t kDateMode = 0x0022;
inline constexpr std::uint16_t kStyle = 0x0293;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kSst = 0x00FC;
// In BIFF8 a record whose data exceeds the format's record-size limit carries the rest in
// following kContinue records, which a reader has to join to the record before them.
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kDefColWidth = 0x0055;
inline constexpr std::uint16_t kColInfo = 0x007D;
inline constexpr std::uint16_t kDimensions = 0x0200;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kRString = 0x00D6;
inline constexpr std::uint16_t kNumber = 0x0203;
// Cells of kRk and kMulRk hold their numbers in the packed 30-bit form that RkValue in
// biff_stream.h unpacks.
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kBoolErr = 0x0205;
inline constexpr std::uint16_t kFormula = 0x0006;
inline constexpr std::uint16_t kString = 0x0207;
inline constexpr std::uint16_t kShrFmla = 0x04BC;
inline constexpr std::uint16_t kArray = 0x0221;
inline constexpr std::uint16_t kTable = 0x0236;
inline constexpr std::uint16_t kRecalcId = 0x01C1;
inline constexpr std::uint16_t kWindow2 = 0x023E;
inline constexpr std::uint16_t kFilePass = 0x002F;
inline constexpr std::uint16_t kMergedCells = 0x00E5;

} // namespace qs::workbook::biff
