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
        qs::jww::ImageFolder = folder + "/images/";
        std::filesystem::create_directory(qs::jww::ImageFolder);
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
    // A load that fails, and a document let go of, leave none of the drawing's images behind.
    auto noImagesLeft = [] {
        if (!std::filesystem::is_empty(qs::jww::ImageFolder)) std::abort();
    };
    {
        qs::jww::TJwwData doc;
        static_cast<void>(doc.ReadMemo(input)); // a failure is an answer like any other
        if (!doc.LoadFromFile(input)) {
            noImagesLeft();
        } else if (doc.SaveToFile(output, doc.Header.Version)) {
            doc.Clear();
            qs::jww::TJwwData again;
            if (!again.LoadFromFile(output)) std::abort(); // what we write must read back
        }
    }
    noImagesLeft();
    return 0;
}
