// The binary workbooks of Excel 5.0 and Excel 95 (BIFF5; BIFF7 is the same for what is read
// here), in the same compound-file container as the later ones ("Book" stream): texts are bytes of
// the book's code page rather than Unicode, and there is no shared-string table.
#pragma once

#include <cstdint>
#include <vector>

#include "workbook/book.h"

namespace qs::workbook {

// Whether a workbook stream starts with the BOF record of that version (0x0500).
bool IsBiff5Stream(const std::vector<std::uint8_t>& stream);

// Reads the first worksheet's cells, each with the number format of its XF, and the date system.
// Texts in the book's code page: 932 (Shift-JIS, as Windows reads it), 1252 (Western), 367
// (ASCII), also when the book names none (1252); a text of more than ASCII in another code page
// fails (UnknownEncoding) rather than being misread. A book with a password (FILEPASS) fails, as
// does a stream cut off or inconsistent (DamagedBook).
Book ReadBiff5(const std::vector<std::uint8_t>& stream);

} // namespace qs::workbook
