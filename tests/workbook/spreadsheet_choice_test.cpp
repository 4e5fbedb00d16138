/*
 * Tests how the spreadsheet behind the automation interface is chosen and how the embedded
 * application saves. ChooseSpreadsheet maps a mode and whether an installed application is
 * registered to a kind, and ParseSpreadsheetMode reads the mode names. SpreadsheetChoice makes
 * that kind the one CreateObject("Excel.Application") starts, for as long as the choice lives.
 * Choices nest: a later one holds until it is destroyed, and then the earlier one applies again.
 * The last test calls the embedded application's SaveAs through Invoke, with positional and named
 * arguments, and checks the first byte of the written file.
 */
#include "workbook/automation/spreadsheet_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "workbook/embedded/excel_app.h"

namespace qs::workbook {
namespace {

// Auto follows registration, but an explicit mode always wins, so Installed is kept even when
// nothing is registered.
TEST(SpreadsheetChoice, TheRule) {
    struct Case {
        SpreadsheetMode mode;
        bool registered;
        SpreadsheetKind kind;
    } cases[] = {
        {SpreadsheetMode::Auto, true, SpreadsheetKind::Installed},
        {SpreadsheetMode::Auto, false, SpreadsheetKind::Embedded},
        {SpreadsheetMode::Installed, true, SpreadsheetKind::Installed},
        {SpreadsheetMode::Installed, false, SpreadsheetKind::Installed},
        {SpreadsheetMode::Embedded, true, SpreadsheetKind::Embedded},
        {SpreadsheetMode::Embedded, false, SpreadsheetKind::Embedded},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseSpreadsheet(c.mode, c.registered), c.kind)
            << static_cast<int>(c.mode) << " " << c.registered;
}

TEST(SpreadsheetChoice, ModeNames) {
    // mode starts as Embedded so that each successful parse is seen to change it. Names match
    // exactly, case and trailing spaces included.
    SpreadsheetMode mode = SpreadsheetMode::Embedded;
    EXPECT_TRUE(ParseSpreadsheetMode("auto", mode));
    EXPECT_EQ(mode, SpreadsheetMode::Auto);
    EXPECT_TRUE(ParseSpreadsheetMode("installed", mode));
    EXPECT_EQ(mode, SpreadsheetMode::Installed);
    EXPECT_TRUE(ParseSpreadsheetMode("embedded", mode));
    EXPECT_EQ(mode, SpreadsheetMode::Embedded);
    for (const char* bad : {"", "Auto", "excel", "embedded "})
        EXPECT_FALSE(ParseSpreadsheetMode(bad, mode)) << bad;
    EXPECT_STREQ(SpreadsheetKindName(SpreadsheetKind::Installed), "installed");
    EXPECT_STREQ(SpreadsheetKindName(SpreadsheetKind::Embedded), "embedded");
}

#ifndef _WIN32
// Off Windows no installed spreadsheet is registered. Auto therefore resolves to the embedded one,
// and an Installed choice makes CreateObject throw AutomationError.
TEST(SpreadsheetChoice, WithoutComponentObjectsOnlyTheEmbeddedApplicationStarts) {
    EXPECT_FALSE(InstalledSpreadsheetRegistered());
    {
        SpreadsheetChoice choice(SpreadsheetMode::Auto, NewExcelApplication);
        EXPECT_EQ(choice.kind(), SpreadsheetKind::Embedded);
        EXPECT_EQ(CallMethod(CreateObject("Excel.Application"), "Version").ToText(),
                  kEmbeddedVersion);
    }
    {
        SpreadsheetChoice choice(SpreadsheetMode::Installed, NewExcelApplication);
        EXPECT_EQ(choice.kind(), SpreadsheetKind::Installed);
        EXPECT_THROW(CreateObject("Excel.Application"), AutomationError);
        {
            // A later choice holds while it lives; the earlier one comes back afterwards.
            SpreadsheetChoice inner(SpreadsheetMode::Embedded, NewExcelApplication);
            EXPECT_NO_THROW(CreateObject("Excel.Application"));
        }
        EXPECT_THROW(CreateObject("Excel.Application"), AutomationError);
    }
    // Once every choice is destroyed, creating the object succeeds again.
    EXPECT_NO_THROW(CreateObject("Excel.Application"));
}
#endif

// The embedded application's SaveAs takes the file format as its second argument or by name.
TEST(EmbeddedApplication, SaveAsWritesTheFormatAskedFor) {
    // The directory name includes a hash of the working directory, so runs from different working
    // directories do not share a directory.
    const auto dir =
        std::filesystem::temp_directory_path() /
        ("qs_saveas_" +
         std::to_string(std::hash<std::string>{}(std::filesystem::current_path().string())));
    std::filesystem::create_directories(dir);
    enum Result { Xls, Xlsx, Fails };
    struct Case {
        const char* name;
        std::vector<Variant> args;
        std::optional<NamedArg> named;
        Result result;
    } cases[] = {
        {"a.xls", {}, NamedArg{"Filename", Variant()}, Xls},
        {"b.xls", {Variant(56)}, std::nullopt, Xls},
        {"c.xlsx", {Variant(51)}, std::nullopt, Xlsx},
        {"d.xlsx", {}, std::nullopt, Xlsx},
        {"e.xls", {Variant(51)}, std::nullopt, Xlsx},
        {"f.xls", {}, NamedArg{"FileFormat", Variant(56)}, Xls},
        {"g.xls", {Variant(99)}, std::nullopt, Fails},
        {"h.xls", {Variant(56)}, NamedArg{"FileFormat", Variant(56)}, Fails},
        {"i.xls", {}, NamedArg{"Password", Variant("x")}, Fails},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        Variant app = CreateObject("Excel.Application");
        Variant book = CallMethod(CallMethod(app, "Workbooks"), "Add");
        CallMethod(CallMethod(book, "Worksheets"), "Add");
        std::vector<Variant> args{Variant(path)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::optional<NamedArg> named = c.named;
        // A named Filename replaces the positional path: args is cleared and the path becomes the
        // named value, so case a passes everything by name.
        if (named && NameIs(named->name, "Filename")) {
            named->value = Variant(path);
            args.clear();
        }
        const NamedArgs named_args = named ? NamedArgs{*named} : NamedArgs{};
        auto save = [&] { book.AsObject()->Invoke("SaveAs", CallKind::Method, args, named_args); };
        // Failing cases (an unknown format, a format given both positionally and by name, an
        // unrecognised named argument) must throw and leave no file behind.
        if (c.result == Fails) {
            EXPECT_THROW(save(), AutomationError);
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            save();
            char magic[2] = {};
            std::ifstream(path, std::ios::binary).read(magic, 2);
            // The first byte tells the formats apart: a compound file starts with 0xD0 and a zip
            // package with 'P'. Case e shows that a format argument wins over the .xls extension,
            // and case d shows the extension deciding when no format is given.
            EXPECT_EQ(magic[0], c.result == Xls ? '\xD0' : 'P');
        }
        // Each case quits the application instance it created.
        CallMethod(app, "Quit");
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace qs::workbook
