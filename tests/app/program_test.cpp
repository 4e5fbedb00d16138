#include "app/program.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qs::app {
namespace {

namespace fs = std::filesystem;
using test::TestFolder;
using test::WriteFile;

TEST(ProgramValues, SettingsFileBesideTheProgram) {
    EXPECT_EQ(SettingsFileName("/opt/q/quillstone"), "/opt/q/quillstone.dat");
    EXPECT_EQ(FolderOf("/opt/q/quillstone"), "/opt/q/");
    EXPECT_EQ(FolderOf("quillstone"), "");
    // The test program itself is a program file with a folder.
    const std::string self = RunningProgramPath();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::is_regular_file(self));
}

TEST(ProgramValues, StartUpAndShutDown) {
    TestFolder dir;
    jww::BindImages.push_back({"left.bmp", 1});
    DefaultLineColor = 9;
    DefaultLineType = 9;
    InitProgramValues(dir / "quillstone");
    EXPECT_EQ(ProgramFolder, dir.Path());
    EXPECT_EQ(TempFolder, dir / "TEMP/");
    EXPECT_EQ(jww::TempFolder, dir / "TEMP/");
    EXPECT_TRUE(fs::is_directory(dir / "TEMP"));
    ASSERT_TRUE(JwwDoc);
    EXPECT_EQ(DefaultLineColor, 1);
    EXPECT_EQ(DefaultLineType, 1);
    EXPECT_TRUE(jww::BindImages.empty());

    WriteFile(dir / "tmp.bmp", "x");
    WriteFile(dir / "$IMGTEMP.BMP", "x");
    WriteFile(dir / "keep.bmp", "x");
    ReleaseProgramValues();
    EXPECT_FALSE(JwwDoc);
    EXPECT_FALSE(fs::exists(dir / "tmp.bmp"));
    EXPECT_FALSE(fs::exists(dir / "$IMGTEMP.BMP"));
    EXPECT_TRUE(fs::exists(dir / "keep.bmp"));
    EXPECT_FALSE(fs::exists(dir / "TEMP")) << "an empty TEMP folder is removed";
}

TEST(ProgramValues, LeftOverTempFolderIsUsedAndKept) {
    TestFolder dir;
    fs::create_directory(dir / "TEMP");
    WriteFile(dir / "TEMP/old.jpg", "old");
    InitProgramValues(dir / "quillstone");
    ASSERT_TRUE(JwwDoc);
    ReleaseProgramValues();
    EXPECT_TRUE(fs::exists(dir / "TEMP/old.jpg"));
}

TEST(ProgramValues, TempNameTakenByAFileDoesNotStopStartUp) {
    TestFolder dir;
    WriteFile(dir / "TEMP", "a file");
    InitProgramValues(dir / "quillstone");
    EXPECT_TRUE(JwwDoc);
    ReleaseProgramValues();
    EXPECT_TRUE(fs::is_regular_file(dir / "TEMP"));
}

TEST(CleanUpDocument, ClearsTheDocumentAndDeletesImageFiles) {
    TestFolder dir;
    InitProgramValues(dir / "quillstone");
    JwwDoc->Header.Version = 700;
    JwwDoc->Header.Memo = "memo";
    jww::BindImages.push_back({"a.jpg.gz", 3});
    jww::BindImages.push_back({"b.bmp", 3});
    WriteFile(TempFolder + "a.jpg.gz", "gz");
    WriteFile(TempFolder + "a.jpg", "jpg");
    WriteFile(TempFolder + "b.bmp", "bmp");
    WriteFile(TempFolder + "other.bmp", "not ours");
    CleanUpDocument();
    EXPECT_EQ(JwwDoc->Header.Version, 0);
    EXPECT_EQ(JwwDoc->Header.Memo, "");
    EXPECT_TRUE(jww::BindImages.empty());
    EXPECT_FALSE(fs::exists(TempFolder + "a.jpg.gz"));
    EXPECT_FALSE(fs::exists(TempFolder + "a.jpg"));
    EXPECT_FALSE(fs::exists(TempFolder + "b.bmp"));
    EXPECT_TRUE(fs::exists(TempFolder + "other.bmp"));
    ReleaseProgramValues();
}

} // namespace
} // namespace qs::app
