/*
 * Writing a book to a path always throws BookFileError, whatever the arguments.
 */
#include "workbook/xlsx.h"
namespace qs::workbook {
void WriteXlsx(const Book&, const std::string&) {
    throw BookFileError("not supported yet");
}
} // namespace qs::workbook
