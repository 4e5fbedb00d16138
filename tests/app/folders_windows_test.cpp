// Where the window keeps its settings and TEMP on Windows.
#include "app/window/folders.h"
#include "app/window/program.h"

#include <gtest/gtest.h>

using namespace qs::app;

// The extension is replaced whatever its case, and a program name without one gets ".dat"
// appended.
TEST(WindowsFolders, SettingsFileReplacesTheProgramsExtension) {
    EXPECT_EQ(SettingsFileName("C:\\Tools\\quillstone.exe"), "C:\\Tools\\quillstone.dat");
    EXPECT_EQ(SettingsFileName("C:\\Tools\\Quillstone.EXE"), "C:\\Tools\\Quillstone.dat");
    EXPECT_EQ(SettingsFileName("C:\\Tools\\quillstone"), "C:\\Tools\\quillstone.dat");
}

TEST(WindowsFolders, ChoiceOfFolders) {
    // One row per situation: whether the program's folder can be written, the user's local
    // application-data folder, and the settings file, TEMP folder and besideProgram flag expected
    // back.
    struct Case {
        bool writable;
        const char* localAppData;
        const char* settings;
        const char* temp;
        bool beside;
    };
    // A writable program folder wins even when the user's folder is usable. The TEMP beside the
    // program ends in "/" while the user's ends in "\\". A trailing separator on the user's folder
    // is not doubled. An empty or relative folder falls back beside the program.
    const Case cases[] = {
        {true, "C:\\Users\\u\\AppData\\Local", "C:\\Tools\\quillstone.dat", "C:\\Tools\\TEMP/",
         true},
        {false, "C:\\Users\\u\\AppData\\Local",
         "C:\\Users\\u\\AppData\\Local\\Quillstone\\quillstone.dat",
         "C:\\Users\\u\\AppData\\Local\\Quillstone\\TEMP\\", false},
        {false, "\\\\server\\home\\", "\\\\server\\home\\Quillstone\\quillstone.dat",
         "\\\\server\\home\\Quillstone\\TEMP\\", false},
        // No usable folder of the user's: beside the program after all.
        {false, "", "C:\\Tools\\quillstone.dat", "C:\\Tools\\TEMP/", true},
        {false, "AppData", "C:\\Tools\\quillstone.dat", "C:\\Tools\\TEMP/", true},
    };
    for (const auto& c : cases) {
        // Failures are labelled with the user's folder, which tells the rows apart.
        SCOPED_TRACE(c.localAppData);
        UserFolderSettings user;
        user.localAppData = c.localAppData;
        const WindowFolders f = ChooseWindowFolders("C:\\Tools\\quillstone.exe", c.writable, user);
        EXPECT_EQ(f.settingsFile, c.settings);
        EXPECT_EQ(f.tempFolder, c.temp);
        EXPECT_EQ(f.besideProgram, c.beside);
    }
}
