#include "app/window/program.h"
#include "file_result.h"
#include "platform/platform.h"
#include "test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qs::app {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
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
    DefaultLineColor = 9;
    DefaultLineType = 9;
    InitProgramValues(dir / "quillstone");
    EXPECT_EQ(ProgramFolder, dir.Path());
    EXPECT_EQ(TempFolder, dir / "TEMP/");
    EXPECT_TRUE(fs::is_directory(dir / "TEMP"));
    // A folder of this process's own inside TEMP for the images it reads.
    const fs::path made = fs::path(jww::ImageFolder).parent_path();
    const std::string prefix = "quillstone-" + std::to_string(platform::ProcessId()) + "-";
    EXPECT_TRUE(made.filename().string().starts_with(prefix)) << made;
    EXPECT_EQ(made.filename().string().size(), prefix.size() + 6);
    EXPECT_TRUE(fs::equivalent(made.parent_path(), dir / "TEMP")) << made;
    EXPECT_TRUE(fs::is_directory(made));
    WriteFile(jww::ImageFolder + "image1", "an image file left by the last drawing");
    ASSERT_TRUE(JwwDoc);
    EXPECT_EQ(DefaultLineColor, 1);
    EXPECT_EQ(DefaultLineType, 1);

    WriteFile(dir / "tmp.bmp", "x");
    WriteFile(dir / "$IMGTEMP.BMP", "x");
    WriteFile(dir / "keep.bmp", "x");
    ReleaseProgramValues();
    EXPECT_FALSE(JwwDoc);
    EXPECT_FALSE(fs::exists(dir / "tmp.bmp"));
    EXPECT_FALSE(fs::exists(dir / "$IMGTEMP.BMP"));
    EXPECT_TRUE(fs::exists(dir / "keep.bmp"));
    EXPECT_TRUE(jww::ImageFolder.empty());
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
    // A drawing with an image, read into the one document: its load extracts the image.
    {
        WriteFile(dir / "pic.bmp", "BMP bytes");
        jww::TJwwData made;
        made.Header.Version = 700;
        jww::TEntJwwText text{};
        text.Base.PenStyle = text.Base.PenColor = 1;
        text.Text = "^@BM%temp%pic.bmp,1,1";
        made.Texts.push_back(text);
        made.OrderList.push_back({jww::jkText, 0});
        made.Header.EntityCount = 1;
        made.AddImage("pic.bmp", dir / "pic.bmp");
        ASSERT_TRUE(Succeeded(made.SaveToFile(dir / "d.jww", 700)));
    }
    ASSERT_TRUE(Succeeded(JwwDoc->LoadFromFile(dir / "d.jww")));
    ASSERT_EQ(JwwDoc->BindImageCount(), 1);
    WriteFile(jww::ImageFolder + "other.bmp", "not ours");
    EXPECT_EQ(ReadFile(JwwDoc->BindImages()[0].TempPath), "BMP bytes");
    const std::string extracted = JwwDoc->BindImages()[0].TempPath;
    CleanUpDocument();
    EXPECT_EQ(JwwDoc->Header.Version, 0);
    EXPECT_EQ(JwwDoc->BindImageCount(), 0);
    EXPECT_FALSE(fs::exists(extracted));
    EXPECT_TRUE(fs::exists(jww::ImageFolder + "other.bmp"));
    ReleaseProgramValues();
}

} // namespace
} // namespace qs::app
