// Feeds arbitrary bytes to the drawing reader: every input must load or fail cleanly, and a loaded
// drawing must save and load again.
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Scratch {
    std::string folder;
    Scratch() {
        qs::platform::MakePrivateFolder(qs::platform::TemporaryFolder(), "quillstone-fuzz-",
                                        folder);
        qs::jww::TempFolder = folder + "/images/";
        std::filesystem::create_directory(qs::jww::TempFolder);
    }
    ~Scratch() { std::filesystem::remove_all(folder); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    const std::string input = scratch.folder + "/input.jww";
    const std::string output = scratch.folder + "/output.jww";
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    qs::jww::TJwwData doc;
    doc.ReadMemo(input);
    if (doc.LoadFromFile(input)) {
        if (doc.SaveToFile(output, doc.Header.Version)) {
            qs::jww::TJwwData again;
            if (!again.LoadFromFile(output)) std::abort(); // what we write must read back
        }
    }
    qs::jww::DeleteCompressedImages();
    qs::jww::DeleteExpandedImages();
    qs::jww::ClearBindImages();
    return 0;
}
