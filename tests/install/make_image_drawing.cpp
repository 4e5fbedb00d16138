// Writes a small version 700 drawing that shows one embedded image ("pic.bmp") for the
// installation test: make_image_drawing DRAWING
#include "jww/document.h"
#include "jww/images.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace qs::jww;

// Writes a version 700 drawing, at the one path argument, that holds a single text referring to an
// embedded image named "pic.bmp". The image is added from a 300-byte file made in a fresh
// temporary folder, and that file and folder are removed after the save. Exits 0 on a saved
// drawing, 1 on a failed folder or save, 2 on a wrong argument count.
int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_image_drawing DRAWING\n");
        return 2;
    }
    char folder[] = "/tmp/qs-image-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string picture = std::string(folder) + "/pic.bmp";
    std::ofstream(picture, std::ios::binary) << std::string(300, 'B');

    TJwwData doc;
    doc.AddImage("pic.bmp", picture);
    doc.Header.Version = 700;
    doc.Header.Memo = "old memo\r\n";
    TEntJwwText text{};
    text.Base.PenStyle = 1;
    text.Base.PenColor = 1;
    text.Text = "^@BM%temp%pic.bmp,100,100";
    doc.Texts.push_back(text);
    // The order entry names text record 0, the one pushed just above, and EntityCount is set to
    // match that one entity.
    doc.OrderList.push_back({jkText, 0});
    doc.Header.EntityCount = 1;
    const qs::jww::FileResult saved = doc.SaveToFile(argv[1], 700);
    if (!saved) std::fprintf(stderr, "make_image_drawing: %s\n", saved.error().detail.c_str());
    doc.Clear();
    ::unlink(picture.c_str());
    ::rmdir(folder);
    return saved ? 0 : 1;
}
