// Binary workbook reader on top of libfreexl: the first sheet's cells.
#include <freexl.h>

#include "workbook/xls.h"

namespace qs::workbook {

namespace {

class Handle {
public:
    ~Handle() {
        if (h_) freexl_close(h_);
    }
    const void** Out() { return &h_; }
    const void* Get() const { return h_; }

private:
    const void* h_ = nullptr;
};

void Check(int rc, const char* what) {
    if (rc != FREEXL_OK)
        throw BookFileError(std::string("damaged or not a workbook (") + what + ")");
}

} // namespace

Book ReadXls(const std::string& path) {
    Handle xls;
    Check(freexl_open(path.c_str(), xls.Out()), "open");
    unsigned int sheets = 0;
    Check(freexl_get_info(xls.Get(), FREEXL_BIFF_SHEET_COUNT, &sheets), "sheet count");
    if (sheets == 0) throw BookFileError("the workbook has no sheet");
    auto sheet = std::make_shared<Sheet>();
    const char* name = nullptr;
    Check(freexl_get_worksheet_name(xls.Get(), 0, &name), "sheet name");
    sheet->name = name ? name : "";
    Check(freexl_select_active_worksheet(xls.Get(), 0), "sheet");
    unsigned int rows = 0;
    unsigned short columns = 0;
    Check(freexl_worksheet_dimensions(xls.Get(), &rows, &columns), "dimensions");
    if (rows > static_cast<unsigned>(kXlsMaxRows) || columns > kXlsMaxColumns)
        throw BookFileError("the sheet announces more cells than the format holds");
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue v;
            Check(freexl_get_cell_value(xls.Get(), r, c, &v), "cell");
            switch (v.type) {
            case FREEXL_CELL_INT:
                sheet->Set(static_cast<int>(r), c, static_cast<double>(v.value.int_value));
                break;
            case FREEXL_CELL_DOUBLE:
                sheet->Set(static_cast<int>(r), c, v.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                if (v.value.text_value && *v.value.text_value)
                    sheet->Set(static_cast<int>(r), c, std::string(v.value.text_value));
                break;
            default:
                break;
            }
        }
    }
    Book book;
    book.sheets.push_back(std::move(sheet));
    return book;
}

} // namespace qs::workbook
