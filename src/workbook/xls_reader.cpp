#include "workbook/xls.h"
#include "workbook/xlsx.h"
namespace qs::workbook {
Book ReadXls(const std::string&) {
    throw BookFileError("not supported yet");
}
void WriteXls(const Book&, const std::string&) {
    throw BookFileError("not supported yet");
}
Book ReadXlsx(const std::string&) {
    throw BookFileError("not supported yet");
}
void WriteXlsx(const Book&, const std::string&) {
    throw BookFileError("not supported yet");
}
} // namespace qs::workbook
