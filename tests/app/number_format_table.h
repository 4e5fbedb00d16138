// The table of number formats the import is tested with (tests/app/data/number_formats/table.tsv)
// and the books every maker wrote of it (make_books.py beside it): row N names the drawing
// nfNN.jww in column A and holds a value in a format in column B; the row after the table names
// 012.jww by the number 12 in the format 000".jww".
#pragma once

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qs::test {

struct FormatRow {
    std::string code, kind, value, shown, note;
    std::set<std::string> skip;                 // makers whose book leaves the cell empty
    std::map<std::string, std::string> rewrite; // makers whose format shows another text

    // What the row's cell shows in the book of a maker.
    std::string ShownBy(const std::string& maker) const {
        if (skip.count(maker)) return {};
        const auto it = rewrite.find(maker);
        return it != rewrite.end() ? it->second : shown;
    }
};

inline std::string NumberFormatBooks() {
    return QS_NUMBER_FORMAT_BOOKS;
}

inline std::vector<FormatRow> NumberFormatTable() {
    std::ifstream in(NumberFormatBooks() + "/table.tsv", std::ios::binary);
    std::vector<FormatRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("--", 0) == 0) continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, '\t');)
            fields.push_back(field);
        fields.resize(6);
        FormatRow row{fields[0], fields[1], fields[2], fields[3], fields[5], {}, {}};
        std::stringstream makers(fields[4]);
        for (std::string maker; makers >> maker;) {
            const auto eq = maker.find('=');
            if (eq == std::string::npos)
                row.skip.insert(maker);
            else
                row.rewrite[maker.substr(0, eq)] = maker.substr(eq + 1);
        }
        rows.push_back(row);
    }
    return rows;
}

// The books of the table: (maker, file name).
inline std::vector<std::pair<std::string, std::string>> NumberFormatBookFiles() {
    return {{"xlsxwriter", "xlsxwriter.xlsx"},
            {"openpyxl", "openpyxl.xlsx"},
            {"xlwt", "xlwt.xls"},
            {"libreoffice", "libreoffice.xls"},
            {"libreoffice", "libreoffice.xlsx"},
            {"gnumeric", "gnumeric.xls"},
            {"gnumeric", "gnumeric.xlsx"}};
}

// The drawing of row i (from 0) of the table.
inline std::string NumberFormatDrawing(std::size_t i) {
    return std::string("nf") + (i < 9 ? "0" : "") + std::to_string(i + 1) + ".jww";
}

} // namespace qs::test
