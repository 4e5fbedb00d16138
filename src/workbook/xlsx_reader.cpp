#include "workbook/xlsx.h"
namespace qs::workbook {
Book ReadXlsx(const std::string&) {
    throw BookFileError("not supported yet");
}
} // namespace qs::workbook
