// Rows of three text columns written into a new workbook through the workbook operations, the
// way the export writes them, then saved and closed.
#pragma once

#include "app/jobs/workbook_access.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace qs::test {

using WorkbookRows = std::vector<std::array<std::string, 3>>;

inline void ExportRows(app::WorkbookAccess& wa, const std::string& path, const WorkbookRows& rows) {
    ASSERT_TRUE(wa.CreateWorkbook());
    for (int c = 1; c <= 3; ++c)
        wa.SetColumnText(c);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            wa.WriteCell(static_cast<int>(r) + 1, c + 1, rows[r][c]);
    for (int c = 1; c <= 3; ++c)
        wa.FitColumn(c);
    wa.SaveAs(path);
    wa.CloseAfterExport();
    ASSERT_TRUE(wa.ExcelApp().IsEmpty());
}

} // namespace qs::test
