// Writes the test drawings that the Linux and the Windows programs are compared on:
//   write_test_drawings FOLDER
// FOLDER receives one drawing of every kind for each format version (vVERSION.jww), one cut
// short (cut.jww) and one that is no drawing (text.jww); FOLDER/new-memo/ the same drawings of
// every version with another memo.
#include "fixture.h"

#include "platform/platform.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_test_drawings FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    qs::platform::MakeFolder(folder);
    qs::platform::MakeFolder(folder + "/new-memo");
    for (std::int32_t v : {220, 223, 225, 230, 300, 351, 420, 600, 700}) {
        jwwtest::Drawing d = jwwtest::EveryKindDrawing(v);
        d.header.memo = "\x90\x7D\x96\xCA\x83\x81\x83\x82\r\nv" + std::to_string(v); // 図面メモ
        const std::string name = "v" + std::to_string(v) + ".jww";
        jwwtest::WriteAll(folder + "/" + name, jwwtest::DrawingBytes(d));
        d.header.memo = "\x90\x56\x82\xB5\x82\xA2\r\n\x89\xBA\x92\x69"; // 新しい / 下段
        jwwtest::WriteAll(folder + "/new-memo/" + name, jwwtest::DrawingBytes(d));
    }
    const std::string whole = jwwtest::DrawingBytes(jwwtest::EveryKindDrawing(600));
    jwwtest::WriteAll(folder + "/cut.jww", whole.substr(0, whole.size() / 2));
    jwwtest::WriteAll(folder + "/text.jww", "not a drawing\n");
    return 0;
}
