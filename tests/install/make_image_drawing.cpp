// Writes a small version 700 drawing that shows one embedded image ("pic.bmp") for the
// installation test: make_image_drawing DRAWING
#include "jww/document.h"
#include "jww/images.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace qs::jww;

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_image_drawing DRAWING\n");
        return 2;
    }
    char folder[] = "/tmp/qs-image-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    TempFolder = std::string(folder) + "/";
    const std::string image(300, 'B');
    std::ofstream(TempFolder + "pic.bmp", std::ios::binary) << image;
    BindImages.push_back(
        {"pic.bmp", static_cast<std::int32_t>(image.size()), false, false, TempFolder + "pic.bmp"});

    TJwwData doc;
    doc.Header.Version = 700;
    doc.Header.Memo = "old memo\r\n";
    TEntJwwText text{};
    text.Base.PenStyle = 1;
    text.Base.PenColor = 1;
    text.Text = "^@BM%temp%pic.bmp,100,100";
    doc.Texts.push_back(text);
    doc.OrderList.push_back({jkText, 0});
    doc.Header.EntityCount = 1;
    const bool ok = doc.SaveToFile(argv[1], 700);
    if (!ok) std::fprintf(stderr, "make_image_drawing: %s\n", doc.LastError().c_str());
    ClearBindImages();
    ::unlink((TempFolder + "pic.bmp").c_str());
    ::rmdir(folder);
    return ok ? 0 : 1;
}
