// The Windows window from outside, as the system and a person see it: quillstone.exe is started in
// a folder of its own, found by its caption, looked at (size, frame, fonts, captions, colours on
// the screen) and driven through its controls' own messages (WM_SETTEXT, LB_ADDSTRING, BM_CLICK)
// to export and import real drawings. Runs under Wine in a virtual display.
//
//   win32_window_test PROGRAM.exe [SCREENSHOT.bmp]
#include "installed_app_hooks.h"
#include "jww/document.h"
#include "platform/platform.h"
#include "test_server_hooks.h"
#include "ui/win32/form1.h"
#include "ui/window_points.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using qs::platform::FromWide;
using qs::platform::ToWide;

namespace {

std::wstring g_program;   // quillstone.exe as built
std::string g_screenshot; // where to put a picture of the client area, or empty

// The window's controls, by the identifiers it gives them (the group boxes' items follow them).
constexpr int kButton1 = qs::app::form_layout::IdOf("Button1");
constexpr int kButton2 = qs::app::form_layout::IdOf("Button2");
constexpr int kButton3 = qs::app::form_layout::IdOf("Button3");
constexpr int kButton4 = qs::app::form_layout::IdOf("Button4");
constexpr int kButton5 = qs::app::form_layout::IdOf("Button5");
constexpr int kComboBox1 = qs::app::form_layout::IdOf("ComboBox1");
constexpr int kButton6 = qs::app::form_layout::IdOf("Button6");
constexpr int kEdit1 = qs::app::form_layout::IdOf("Edit1");
constexpr int kEdit2 = qs::app::form_layout::IdOf("Edit2");
constexpr int kEdit3 = qs::app::form_layout::IdOf("Edit3");
constexpr int kLabelA = qs::app::form_layout::IdOf("LabelA");
constexpr int kListBox1 = qs::app::form_layout::IdOf("ListBox1");
constexpr int kRadioGroup1 = qs::app::form_layout::IdOf("RadioGroup1");
constexpr int kRadioGroup2 = qs::app::form_layout::IdOf("RadioGroup2");
constexpr int kStatusBar1 = qs::app::form_layout::IdOf("StatusBar1");

std::wstring Wide(const char* utf8) {
    return ToWide(utf8);
}

// A fresh folder for one program copy, removed afterwards.
class Sandbox {
public:
    Sandbox() {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"qs-window-" + std::to_wstring(::GetTickCount64()) + L"-" +
                  std::to_wstring(::GetCurrentProcessId()) + L"\\";
        ::CreateDirectoryW(folder_.c_str(), nullptr);
        program_ = folder_ + L"quillstone.exe";
        ::CopyFileW(g_program.c_str(), program_.c_str(), FALSE);
    }
    ~Sandbox() {
        Stop();
        RemoveTree(folder_);
    }
    std::string Folder() const { return FromWide(folder_); }

    // Starts the program and waits for its window.
    HWND Start() {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring command = L"\"" + program_ + L"\"";
        if (!::CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder_.c_str(), &si, &pi_))
            return nullptr;
        ::CloseHandle(pi_.hThread);
        for (int i = 0; i < 600; ++i) {
            HWND w = ::FindWindowW(L"QuillstoneForm1", Wide("Quillstone Ver.1.00").c_str());
            DWORD pid = 0;
            if (w) ::GetWindowThreadProcessId(w, &pid);
            if (w && pid == pi_.dwProcessId && ::IsWindowVisible(w)) {
                ::WaitForInputIdle(pi_.hProcess, 10000);
                return w;
            }
            ::Sleep(100);
        }
        return nullptr;
    }

    // Waits for the program to end; true when it ended by itself within the time.
    bool WaitForExit(DWORD ms) {
        if (!pi_.hProcess) return true;
        const bool ended = ::WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0;
        if (ended) {
            ::CloseHandle(pi_.hProcess);
            pi_.hProcess = nullptr;
        }
        return ended;
    }

    DWORD Process() const { return pi_.dwProcessId; }
    DWORD Thread() const { return pi_.dwThreadId; }

    void Stop() {
        if (!pi_.hProcess) return;
        if (!WaitForExit(0)) ::TerminateProcess(pi_.hProcess, 1);
        WaitForExit(5000);
    }

private:
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((folder + L"*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..") continue;
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(folder + name + L"\\");
                else
                    ::DeleteFileW((folder + name).c_str());
            } while (::FindNextFileW(h, &fd));
            ::FindClose(h);
        }
        ::RemoveDirectoryW(folder.c_str());
    }

    std::wstring folder_, program_;
    PROCESS_INFORMATION pi_{};
};

// A visible window of the process of the system's dialog class (a message box, the open dialog)
// or, when asked, the program's report box; null when there is none.
HWND DialogOf(DWORD process, bool orReport) {
    struct Search {
        DWORD process;
        bool orReport;
        HWND found;
    } s{process, orReport, nullptr};
    ::EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            wchar_t cls[64] = {};
            ::GetClassNameW(w, cls, 64);
            const std::wstring name = cls;
            if (pid != s->process || !::IsWindowVisible(w) ||
                (name != L"#32770" && !(s->orReport && name == L"QuillstoneReport")))
                return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The text of a box the program shows (a message box or its report), or empty when none is open.
std::string OpenBox(DWORD process) {
    HWND box = DialogOf(process, true);
    if (!box) return {};
    std::string text = "box:";
    ::EnumChildWindows(
        box,
        [](HWND c, LPARAM p) -> BOOL {
            wchar_t line[2048] = {};
            ::GetWindowTextW(c, line, 2048);
            reinterpret_cast<std::string*>(p)->append(" ").append(FromWide(line));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
}

// A control of the window by its identifier, wherever it sits (the panels hold most).
HWND Control(HWND form, int id) {
    struct Search {
        int id;
        HWND found;
    } s{id, nullptr};
    ::EnumChildWindows(
        form,
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (::GetDlgCtrlID(w) != s->id) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::string TextOf(HWND w) {
    wchar_t buf[1024] = {};
    DWORD_PTR got = 0;
    ::SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                          5000, &got);
    return FromWide(buf);
}

void SetText(HWND w, const std::string& text) {
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ToWide(text).c_str()),
                          SMTO_ABORTIFHUNG, 5000, &r);
}

// The control's place in its parent's client area.
RECT PlaceOf(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Clicks a button the way the system does it for a person (BM_CLICK); false when the window
// did not answer within the time (a box left open, a hang).
bool Click(HWND button, UINT ms = 120000) {
    DWORD_PTR r = 0;
    return ::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, ms, &r) != 0;
}

// Presses a run button and answers with OK the box its run ends with; the box's text, or empty
// when none came within the time. The run has ended once 参照 is enabled again.
std::string RunAndAnswer(HWND form, DWORD process, int button) {
    ::PostMessageW(Control(form, button), BM_CLICK, 0, 0);
    std::string text;
    for (int i = 0; i < 1200 && text.empty(); ++i) {
        text = OpenBox(process);
        if (text.empty()) ::Sleep(100);
    }
    if (HWND box = DialogOf(process, true))
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 600 && !::IsWindowEnabled(Control(form, kButton1)); ++i)
        ::Sleep(100);
    return text;
}

void MakeDrawing(const std::string& path, const std::string& memo) {
    qs::jww::TJwwData doc;
    doc.Header.Version = 600;
    doc.Header.Memo = memo;
    ASSERT_TRUE(doc.SaveToFile(path, 600)) << path;
}

std::string MemoOf(const std::string& path) {
    qs::jww::TJwwData doc;
    return doc.ReadMemo(path) ? doc.Header.Memo : "(unreadable)";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(ToWide(path).c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The client area as the screen shows it, as 0x00RRGGBB values row by row.
std::vector<std::uint32_t> ClientPixels(HWND form, int w, int h) {
    POINT origin{0, 0};
    ::ClientToScreen(form, &origin);
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ::BitBlt(mem, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
    ::GdiFlush();
    std::vector<std::uint32_t> pixels(static_cast<const std::uint32_t*>(bits),
                                      static_cast<const std::uint32_t*>(bits) + w * h);
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    for (auto& p : pixels)
        p &= 0xFFFFFF;
    return pixels;
}

void WriteBitmap(const std::string& path, const std::vector<std::uint32_t>& pixels, int w, int h) {
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = w;
    ih.biHeight = -h;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    ih.biCompression = BI_RGB;
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(pixels.size() * 4);
    std::ofstream out(ToWide(path).c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    out.write(reinterpret_cast<const char*>(pixels.data()),
              static_cast<std::streamsize>(pixels.size() * 4));
}

// The window in this process: its font and icon (which belong to the process that made them).
TEST(Win32Window, FontAndIcon) {
    Sandbox box;
    {
        qs::app::TForm1 form(box.Folder() + "quillstone.exe");
        ASSERT_TRUE(form.Create(SW_SHOWNOACTIVATE));
        HWND hwnd = form.Handle();
        EXPECT_TRUE(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0)) << "no icon";
        EXPECT_TRUE(::SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0)) << "no small icon";
        const auto windowFont = ::SendMessageW(hwnd, WM_GETFONT, 0, 0);
        LOGFONTW lf{};
        ASSERT_TRUE(windowFont &&
                    ::GetObjectW(reinterpret_cast<HFONT>(windowFont), sizeof lf, &lf));
        EXPECT_EQ(lf.lfHeight, -13);
        EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
        const std::string face = FromWide(lf.lfFaceName);
        EXPECT_TRUE(face == "ＭＳ ゴシック" || face == "IPAGothic") << face;
        int controls = 0;
        struct Count {
            LRESULT font;
            int* controls;
            int other;
        } count{windowFont, &controls, 0};
        ::EnumChildWindows(
            hwnd,
            [](HWND w, LPARAM p) -> BOOL {
                auto* c = reinterpret_cast<Count*>(p);
                wchar_t cls[64] = {};
                ::GetClassNameW(w, cls, 64);
                if (std::wstring(cls) == L"QuillstonePanel") return TRUE;
                ++*c->controls;
                if (::SendMessageW(w, WM_GETFONT, 0, 0) != c->font) ++c->other;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&count));
        EXPECT_EQ(controls, 27); // every label, button, edit box, list, group, item, drop-down
                                 // list, status bar
        EXPECT_EQ(count.other, 0) << "controls without the window's font";
        form.CloseClick();
        EXPECT_FALSE(::IsWindow(hwnd));
    }
    EXPECT_TRUE(qs::platform::IsFile(box.Folder() + "quillstone.dat"));
}

// What a box of this thread showed, read by a second thread that then answers it.
struct SeenBox {
    std::string cls, title, text;
    std::vector<int> buttons; // identifiers of the buttons present
    int defaultButton = 0;
    int lines = 0;               // the report's list
    bool scrollsSideways = true; // the report's list has a horizontal scroll
    int summaryHeight = 0;       // the report's summary, in pixels
    bool onScreen = false;
};

SeenBox AnswerBox(DWORD thread, int answer) {
    SeenBox seen;
    for (int i = 0; i < 200 && seen.cls.empty(); ++i) {
        ::EnumThreadWindows(
            thread,
            [](HWND w, LPARAM p) -> BOOL {
                auto* seen = reinterpret_cast<SeenBox*>(p);
                wchar_t cls[64] = {};
                ::GetClassNameW(w, cls, 64);
                const std::string name = FromWide(cls);
                if (!::IsWindowVisible(w) || (name != "#32770" && name != "QuillstoneReport"))
                    return TRUE;
                seen->cls = name;
                wchar_t title[256] = {};
                ::GetWindowTextW(w, title, 256);
                seen->title = FromWide(title);
                for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
                    if (HWND b = ::GetDlgItem(w, id); b && ::IsWindowVisible(b))
                        seen->buttons.push_back(id);
                if (name == "#32770") {
                    // The default button is the one drawn as such (what Enter presses).
                    for (int id : seen->buttons)
                        if ((::GetWindowLongPtrW(::GetDlgItem(w, id), GWL_STYLE) & BS_TYPEMASK) ==
                            BS_DEFPUSHBUTTON)
                            seen->defaultButton = id;
                    wchar_t text[1024] = {};
                    ::GetDlgItemTextW(w, 0xFFFF, text, 1024);
                    seen->text = FromWide(text);
                } else {
                    HWND list = ::GetDlgItem(w, 100);
                    seen->lines = static_cast<int>(::SendMessageW(list, EM_GETLINECOUNT, 0, 0));
                    const LONG_PTR style = ::GetWindowLongPtrW(list, GWL_STYLE);
                    seen->scrollsSideways = (style & (WS_HSCROLL | ES_AUTOHSCROLL)) != 0;
                    HWND summary = ::GetWindow(w, GW_CHILD); // the first child: the summary
                    RECT s{};
                    ::GetWindowRect(summary, &s);
                    seen->summaryHeight = static_cast<int>(s.bottom - s.top);
                    RECT r{}, work{};
                    ::GetWindowRect(w, &r);
                    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
                    seen->onScreen = r.left >= work.left && r.top >= work.top &&
                                     r.right <= work.right && r.bottom <= work.bottom;
                }
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&seen));
        if (seen.cls.empty()) ::Sleep(50);
    }
    // Answered as a person would, by the button.
    HWND box = nullptr;
    ::EnumThreadWindows(
        thread,
        [](HWND w, LPARAM p) -> BOOL {
            wchar_t cls[64] = {};
            ::GetClassNameW(w, cls, 64);
            const std::wstring name = cls;
            if (!::IsWindowVisible(w) || (name != L"#32770" && name != L"QuillstoneReport"))
                return TRUE;
            *reinterpret_cast<HWND*>(p) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (box) ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    return seen;
}

// The message boxes and the end report: the same texts, buttons and default buttons as on Linux.
TEST(Win32Window, Boxes) {
    // A window closed earlier in this thread left the request to quit, which would end every
    // box at once.
    MSG quit;
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    Sandbox box;
    qs::app::TForm1 form(box.Folder() + "quillstone.exe");
    ASSERT_TRUE(form.Create(SW_SHOWNOACTIVATE));
    const DWORD self = ::GetCurrentThreadId();
    SeenBox seen;
    const auto whileShown = [&](int answer, auto show) {
        std::thread watcher([&] { seen = AnswerBox(self, answer); });
        show();
        watcher.join();
    };
    whileShown(IDOK, [&] { form.ShowMessage("Jw_cad図面ファイルを指定して下さい。"); });
    EXPECT_EQ(seen.title, "Quillstone");
    EXPECT_EQ(seen.text, "Jw_cad図面ファイルを指定して下さい。");
    EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
    whileShown(IDOK, [&] { form.ShowError("エクセルファイルを保存出来ませんでした。"); });
    EXPECT_EQ(seen.text, "エクセルファイルを保存出来ませんでした。");
    EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
    for (int answer : {IDYES, IDNO}) {
        bool yes = false;
        whileShown(answer, [&] { yes = form.Confirm("上書きしてもよろしいですか？"); });
        EXPECT_EQ(yes, answer == IDYES);
        EXPECT_EQ(seen.text, "上書きしてもよろしいですか？");
        EXPECT_EQ(seen.buttons, (std::vector<int>{IDYES, IDNO}));
        EXPECT_EQ(seen.defaultButton, IDNO); // what Enter answers: No, which changes nothing
    }
    std::vector<std::string> details;
    for (int i = 1; i <= 500; ++i)
        details.push_back(std::to_string(i) + "行目 gone" + std::to_string(i) + ".jww");
    whileShown(IDOK, [&] { form.ShowReport("見つからなかった図面ファイル：500件", details); });
    EXPECT_EQ(seen.cls, "QuillstoneReport");
    EXPECT_EQ(seen.title, "Quillstone");
    EXPECT_EQ(seen.lines, 500);
    EXPECT_TRUE(seen.onScreen);
    EXPECT_EQ(seen.buttons, std::vector<int>{IDOK});
    EXPECT_FALSE(seen.scrollsSideways);
    const int oneLine = seen.summaryHeight;
    // Lines longer than the box goes on below: the list's and the summary's.
    const std::string path = "C:\\" + std::string(300, 'x') + "\\一覧.xls";
    whileShown(IDOK, [&] {
        form.ShowReport("エクセルファイルを保存しました（1行）：\n" + path, {"1行目 " + path});
    });
    EXPECT_GT(seen.lines, 1);
    EXPECT_GT(seen.summaryHeight, 2 * oneLine);
    EXPECT_TRUE(seen.onScreen);
    EXPECT_TRUE(::IsWindowEnabled(form.Handle())); // given back after the box
    form.CloseClick();
}

TEST(Win32Window, LooksAsDesigned) {
    Sandbox box;
    HWND form = box.Start();
    ASSERT_TRUE(form) << "no window";

    RECT client{};
    ::GetClientRect(form, &client);
    EXPECT_EQ(client.right, qs::test::kClientWidth);
    EXPECT_EQ(client.bottom, qs::test::kClientHeight);
    RECT frame{};
    ::GetWindowRect(form, &frame);
    EXPECT_EQ(frame.left, 192);
    EXPECT_EQ(frame.top, 107);
    const LONG_PTR style = ::GetWindowLongPtrW(form, GWL_STYLE);
    const LONG_PTR exStyle = ::GetWindowLongPtrW(form, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME); // not resizable
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);

    struct Expected {
        int id;
        RECT place;
        const char* caption;
    };
    const Expected controls[] = {
        {kButton1, {16, 32, 16 + 49, 32 + 21}, "参照"},
        {kEdit1, {64, 32, 64 + 361, 32 + 21}, ""},
        {kButton6, {424, 32, 424 + 57, 32 + 21}, "フォルダ"},
        {kListBox1, {16, 56, 16 + 241, 56 + 89}, ""},
        {kEdit2, {336, 88, 336 + 97, 88 + 21}, ""},
        {kButton2, {272, 120, 272 + 211, 120 + 25}, "実　行"},
        {kLabelA, {16, 104, 16 + 241, 104 + 25}, ""},
        {kButton3, {16, 48, 16 + 49, 48 + 21}, "参照"},
        {kEdit3, {64, 48, 64 + 417, 48 + 21}, ""},
        {kButton4, {272, 104, 272 + 209, 104 + 25}, "実　行"},
        {kStatusBar1, {0, 376, 514, 376 + 19}, nullptr},
        {kRadioGroup1, {8, 312, 8 + 177, 312 + 57}, "ファイル名"},
        {kRadioGroup1 + 1, {16, 328, 16 + 161, 328 + 17}, "ファイル名のみ"},
        {kRadioGroup1 + 2, {16, 346, 16 + 161, 346 + 17}, "フルパスファイル名"},
        {kRadioGroup2, {200, 312, 200 + 185, 312 + 57}, "図面メモ"},
        {kRadioGroup2 + 1, {208, 328, 208 + 169, 328 + 17}, "１セル（上段＋下段）"},
        {kRadioGroup2 + 2, {208, 346, 208 + 169, 346 + 17}, "２セル（上段、下段）"},
        {kComboBox1, {392, 312, 392 + 113, 312 + 21}, "表計算：自動"},
        {kButton5, {392, 336, 392 + 113, 336 + 33}, "終　了"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.id);
        HWND w = Control(form, c.id);
        ASSERT_TRUE(w);
        const RECT r = PlaceOf(w);
        EXPECT_EQ(r.left, c.place.left);
        EXPECT_EQ(r.top, c.place.top);
        EXPECT_EQ(r.right, c.place.right);
        EXPECT_EQ(r.bottom, c.place.bottom);
        if (c.caption) {
            EXPECT_EQ(TextOf(w), c.caption);
        }
    }
    // The panels: parents of the upper and lower controls, at their places.
    const RECT panel1 = PlaceOf(::GetParent(Control(form, kButton1)));
    const RECT panel2 = PlaceOf(::GetParent(Control(form, kButton3)));
    EXPECT_EQ(panel1.left, 8);
    EXPECT_EQ(panel1.top, 8);
    EXPECT_EQ(panel1.right - panel1.left, 497);
    EXPECT_EQ(panel1.bottom - panel1.top, 153);
    EXPECT_EQ(panel2.left, 8);
    EXPECT_EQ(panel2.top, 168);
    EXPECT_EQ(panel2.right - panel2.left, 497);
    EXPECT_EQ(panel2.bottom - panel2.top, 137);
    EXPECT_EQ(::SendMessageW(Control(form, kRadioGroup1 + 1), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(::SendMessageW(Control(form, kRadioGroup2 + 1), BM_GETCHECK, 0, 0), BST_CHECKED);
    // Every field takes what is typed or pasted.
    for (int edit : {kEdit1, kEdit2, kEdit3})
        EXPECT_FALSE(::GetWindowLongPtrW(Control(form, edit), GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(::GetWindowLongPtrW(Control(form, kListBox1), GWL_STYLE) & LBS_SORT);

    // The colours on the screen.
    ::RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r);
    ::Sleep(500);
    const int w = qs::test::kClientWidth, h = qs::test::kClientHeight;
    const auto pixels = ClientPixels(form, w, h);
    for (const auto& p : qs::test::kWindowColourPoints) {
        const std::uint32_t want = static_cast<std::uint32_t>(p.red << 16 | p.green << 8 | p.blue);
        EXPECT_EQ(pixels[static_cast<std::size_t>(p.y * w + p.x)], want) << p.surface;
    }
    if (!g_screenshot.empty()) WriteBitmap(g_screenshot, pixels, w, h);

    // Closed by Button5: the settings are written beside the program.
    ASSERT_TRUE(Click(Control(form, kButton5)));
    EXPECT_TRUE(box.WaitForExit(20000));
    EXPECT_EQ(ReadAll(box.Folder() + "quillstone.dat"),
              "192\r\n107\r\n\r\n\r\n\r\n0\r\n0\r\n0\r\n");
}

// Files dropped from the file manager, as the system hands them to the window (WM_DROPFILES with
// the names and the point, built here): a folder on the export's panel lists every drawing below
// it by its name relative to the folder, a workbook on the import's panel fills its field, and a
// file of another kind, or a drawing dropped on the import's panel, is refused with a message.
TEST(Win32Window, DroppedFilesAndFolders) {
    MSG quit;
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    Sandbox box;
    const std::string root = box.Folder() + "現場\\";
    for (const char* sub : {"", "構造\\", "構造\\詳細\\", "意匠\\"})
        ::CreateDirectoryW(ToWide(root + sub).c_str(), nullptr);
    MakeDrawing(root + "A.jww", "a");
    MakeDrawing(root + "構造\\S-01.JWW", "s");
    MakeDrawing(root + "構造\\詳細\\d.Jww", "d");
    std::ofstream(ToWide(root + "notes.txt").c_str()) << "notes";
    std::ofstream(ToWide(root + "一覧.xls").c_str()) << "book";

    qs::app::TForm1 form(box.Folder() + "quillstone.exe");
    ASSERT_TRUE(form.Create(SW_SHOWNOACTIVATE));
    const auto drop = [&](POINT at, const std::vector<std::string>& paths) {
        std::wstring names;
        for (const auto& p : paths)
            names += ToWide(p) + L'\0';
        names += L'\0';
        HGLOBAL h = ::GlobalAlloc(GHND, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
        auto* files = static_cast<DROPFILES*>(::GlobalLock(h));
        files->pFiles = sizeof(DROPFILES);
        files->pt = at; // in the client area
        files->fNC = FALSE;
        files->fWide = TRUE;
        std::copy(names.begin(), names.end(), reinterpret_cast<wchar_t*>(files + 1));
        ::GlobalUnlock(h);
        ::SendMessageW(form.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(h), 0);
    };
    const POINT onList{100, 100}, onWorkbook{100, 250};
    drop(onList, {root});
    EXPECT_EQ(form.DrawingFolder(), root);
    EXPECT_EQ(form.DrawingNames(),
              (std::vector<std::string>{"A.jww", "構造\\S-01.JWW", "構造\\詳細\\d.Jww"}));
    drop(onWorkbook, {root + "一覧.xls"});
    EXPECT_EQ(form.BookPath(), root + "一覧.xls");

    const DWORD self = ::GetCurrentThreadId();
    SeenBox seen;
    const auto whileShown = [&](auto show) {
        std::thread watcher([&] { seen = AnswerBox(self, IDOK); });
        show();
        watcher.join();
    };
    whileShown([&] { drop(onList, {root + "A.jww", root + "notes.txt"}); });
    EXPECT_EQ(seen.text,
              "Jw_cad図面ファイル（*.jww）かフォルダを指定して下さい。\n" + root + "notes.txt");
    whileShown([&] { drop(onWorkbook, {root + "A.jww"}); });
    EXPECT_EQ(seen.text, "ブック（*.xls、*.xlsx、*.ods、*.csv など）を1つだけ指定して下さい。");
    EXPECT_EQ(form.DrawingNames().size(), 3u); // nothing changed by the refused drops
    EXPECT_EQ(form.BookPath(), root + "一覧.xls");
    form.CloseClick();
}

// The system's open dialog of the program, once it is on the screen; null when none came.
HWND WaitForOpenDialog(DWORD process) {
    for (int i = 0; i < 300; ++i) {
        if (HWND dialog = DialogOf(process, false)) return dialog;
        ::Sleep(100);
    }
    return nullptr;
}

// "参照" of the export opens the system's open dialog on the drawings' folder with the drawing
// filter; several drawings chosen at once fill the folder and the sorted list.
TEST(Win32Window, OpenDialogChoosesSeveralDrawings) {
    Sandbox box;
    const std::string folder = box.Folder() + "選択\\";
    ::CreateDirectoryW(ToWide(folder).c_str(), nullptr);
    for (const char* name : {"b.jww", "A.jww", "c.JWW", "d.jww"})
        MakeDrawing(folder + name, "");
    HWND form = box.Start();
    ASSERT_TRUE(form) << "no window";
    SetText(Control(form, kEdit1), folder);

    ::PostMessageW(Control(form, kButton1), BM_CLICK, 0, 0);
    HWND dialog = WaitForOpenDialog(box.Process());
    ASSERT_TRUE(dialog) << "no open dialog";
    // The file type box holds the one drawing filter.
    HWND types = ::GetDlgItem(dialog, cmb1);
    ASSERT_TRUE(types);
    ASSERT_EQ(::SendMessageW(types, CB_GETCOUNT, 0, 0), 1);
    wchar_t type[256] = {};
    ::SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(type));
    EXPECT_EQ(FromWide(type), "Jw_cad図面ファイル(*.jww *.JWW)");
    // Three of the four names typed into the name box, as a person would choose them.
    HWND name = ::GetDlgItem(dialog, cmb13);
    if (!name) name = ::GetDlgItem(dialog, edt1);
    ASSERT_TRUE(name);
    SetText(name, "\"c.JWW\" \"b.jww\" \"A.jww\"");
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 100 && ::IsWindow(dialog) && ::IsWindowVisible(dialog); ++i)
        ::Sleep(100);
    EXPECT_FALSE(::IsWindow(dialog) && ::IsWindowVisible(dialog)) << "the dialog stayed open";

    HWND list = Control(form, kListBox1);
    std::vector<std::string> listed;
    const auto count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t item[256] = {};
        ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        listed.push_back(FromWide(item));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"A.jww", "b.jww", "c.JWW"}));
    std::string shown = TextOf(Control(form, kEdit1));
    if (!shown.empty() && shown.back() != '\\') shown += '\\';
    EXPECT_EQ(FromWide(ToWide(shown)), folder);
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(box.WaitForExit(20000));
}

// With a spreadsheet application registered as "Excel.Application" (the tests' automation
// server), the window's export goes through it rather than through the embedded one: the
// server's library is then loaded into the program.
TEST(Win32Window, ExportUsesTheInstalledApplicationWhenOneIsRegistered) {
    qs::test::Server server;
    ASSERT_TRUE(server.loaded()) << "test_automation_server.dll not found beside the test";
    ASSERT_TRUE(server.Register());
    struct Unregister {
        qs::test::Server& server;
        ~Unregister() { server.Unregister(); }
    } unregister{server};

    Sandbox box;
    const std::string folder = box.Folder() + "installed\\";
    ::CreateDirectoryW(ToWide(folder).c_str(), nullptr);
    MakeDrawing(folder + "a.jww", "memo a");
    HWND form = box.Start();
    ASSERT_TRUE(form) << "no window";
    SetText(Control(form, kEdit1), folder);
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(Control(form, kListBox1), LB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(L"a.jww"), SMTO_NORMAL, 5000, &r);
    SetText(Control(form, kEdit2), "book");
    const std::string done = RunAndAnswer(form, box.Process(), kButton2);
    EXPECT_NE(done.find("エクセルファイルを保存しました（1行）"), std::string::npos) << done;
    EXPECT_TRUE(qs::platform::IsFile(folder + "book.xls"));

    bool loaded = false;
    HANDLE modules = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, box.Process());
    ASSERT_NE(modules, INVALID_HANDLE_VALUE);
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    for (BOOL more = ::Module32FirstW(modules, &module); more;
         more = ::Module32NextW(modules, &module))
        loaded = loaded || _wcsicmp(module.szModule, L"test_automation_server.dll") == 0;
    ::CloseHandle(modules);
    EXPECT_TRUE(loaded) << "the export did not go through the registered application";
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(box.WaitForExit(20000));
}

// The window's export, a failed import and a good one through a stand-in of the installed
// application that runs in a process of its own, as the real one does: nothing is asked, and no
// instance stays running after the runs and the window are closed.
TEST(Win32Window, RunsThroughTheInstalledApplicationOutOfProcess) {
    qs::test::InstalledApp app;
    ASSERT_TRUE(app.found()) << "installed_app_server.exe not found beside the test";
    ASSERT_TRUE(app.Register());
    app.Control("");
    app.ClearJournal();
    struct Unregister {
        qs::test::InstalledApp& app;
        ~Unregister() {
            app.EndAll(10000);
            app.Unregister();
        }
    } unregister{app};

    Sandbox box;
    const std::string folder = box.Folder() + "out\\";
    ::CreateDirectoryW(ToWide(folder).c_str(), nullptr);
    MakeDrawing(folder + "a.jww", "memo a\r\nlower");
    HWND form = box.Start();
    ASSERT_TRUE(form) << "no window";
    SetText(Control(form, kEdit1), folder);
    DWORD_PTR r = 0;
    ::SendMessageTimeoutW(Control(form, kListBox1), LB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(L"a.jww"), SMTO_NORMAL, 5000, &r);
    SetText(Control(form, kEdit2), "book");
    ASSERT_TRUE(Click(Control(form, kRadioGroup2 + 2))); // two cells
    const std::string done = RunAndAnswer(form, box.Process(), kButton2);
    EXPECT_NE(done.find("エクセルファイルを保存しました（1行）"), std::string::npos) << done;
    const std::string book = folder + "book.xls";
    EXPECT_TRUE(qs::platform::IsFile(book));

    // A failed import first (a file that is no workbook: refused before any application is
    // started), its error box answered; then the good one. (Plain text under an .xls name is a
    // book of separated text; a compound file whose header is cut short is none.)
    const std::string bad = folder + "bad.xls";
    {
        std::ofstream out(ToWide(bad).c_str(), std::ios::binary);
        out << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << "not a workbook";
    }
    SetText(Control(form, kEdit3), bad);
    ::PostMessageW(Control(form, kButton4), BM_CLICK, 0, 0);
    HWND error = nullptr;
    for (int i = 0; i < 600 && !error; ++i) {
        error = DialogOf(box.Process(), false);
        if (!error) ::Sleep(100);
    }
    ASSERT_TRUE(error) << "the failed import showed no error";
    EXPECT_NE(OpenBox(box.Process()), "");
    ::PostMessageW(error, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // The run has ended once 参照 is enabled again (the run's own button, 中止 meanwhile, stays
    // enabled throughout: a click on it now would stop the run rather than start the next).
    for (int i = 0; i < 600 && !::IsWindowEnabled(Control(form, kButton1)); ++i)
        ::Sleep(100);

    MakeDrawing(folder + "a.jww", "changed");
    SetText(Control(form, kEdit3), book);
    ASSERT_TRUE(Click(Control(form, kButton4))) << "the import did not end (a box left open?)";
    EXPECT_EQ(OpenBox(box.Process()), "");
    EXPECT_EQ(MemoOf(folder + "a.jww"), "memo a\r\nlower");

    // The embedded application chosen in the window: the next run starts no instance of the
    // installed one.
    const int started = app.Started();
    MakeDrawing(folder + "a.jww", "changed");
    ::SendMessageW(Control(form, kComboBox1), CB_SETCURSEL, 2, 0);
    ASSERT_TRUE(Click(Control(form, kButton4))) << "the import did not end (a box left open?)";
    EXPECT_EQ(OpenBox(box.Process()), "");
    EXPECT_EQ(MemoOf(folder + "a.jww"), "memo a\r\nlower");
    EXPECT_EQ(app.Started(), started) << app.Journal();
    ::SendMessageW(Control(form, kComboBox1), CB_SETCURSEL, 0, 0);

    // The window closed while an import runs: the run stops, its report is shown (and closed
    // here), and the window closes after it.
    MakeDrawing(folder + "a.jww", "changed again");
    ::PostMessageW(Control(form, kButton4), BM_CLICK, 0, 0);
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    bool exited = false;
    for (int i = 0; i < 300 && !(exited = box.WaitForExit(100)); ++i)
        if (HWND shown = DialogOf(box.Process(), true)) ::PostMessageW(shown, WM_CLOSE, 0, 0);
    EXPECT_TRUE(exited) << "the window closed during a run did not close";
    EXPECT_EQ(app.EndAll(10000), 0) << app.Journal();
    EXPECT_GE(app.Started(), 3) << app.Journal();
    EXPECT_TRUE(app.Questions().empty()) << app.Journal();
    EXPECT_TRUE(app.Left().empty()) << app.Journal();
}

// The run buttons export real drawings into a workbook and import it back. While the import
// writes its drawings the window answers, and the buttons that could start something else are
// disabled until the run ends.
TEST(Win32Window, RunButtonsExportAndImport) {
    Sandbox box;
    const std::string folder = box.Folder() + "図面\\";
    ::CreateDirectoryW(ToWide(folder).c_str(), nullptr);
    constexpr int kDrawings = 150;
    std::vector<std::string> names;
    for (int i = 0; i < kDrawings; ++i) {
        names.push_back("plan" + std::to_string(1000 + i) + ".jww");
        MakeDrawing(folder + names.back(), "memo " + std::to_string(i) + "\r\nlower");
    }
    HWND form = box.Start();
    ASSERT_TRUE(form) << "no window";

    // The drawings as the open dialog would have put them: the folder and the names.
    SetText(Control(form, kEdit1), folder);
    HWND list = Control(form, kListBox1);
    for (const auto& name : names) {
        DWORD_PTR r = 0;
        ::SendMessageTimeoutW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(name).c_str()),
                              SMTO_NORMAL, 5000, &r);
    }
    SetText(Control(form, kEdit2), "一覧");
    ASSERT_TRUE(Click(Control(form, kRadioGroup2 + 2))); // two cells
    const std::string done = RunAndAnswer(form, box.Process(), kButton2);
    const std::string book = folder + "一覧.xls";
    EXPECT_NE(done.find("エクセルファイルを保存しました（150行）"), std::string::npos) << done;
    EXPECT_NE(done.find(book), std::string::npos) << done;
    ASSERT_TRUE(qs::platform::IsFile(book));
    EXPECT_TRUE(::IsWindowEnabled(Control(form, kButton2)));

    // The drawings change; the import puts the exported memos back.
    for (int i = 0; i < kDrawings; ++i)
        MakeDrawing(folder + names[static_cast<std::size_t>(i)], "changed");
    SetText(Control(form, kEdit3), book);
    ::PostMessageW(Control(form, kButton4), BM_CLICK, 0, 0);
    int answeredDuringRun = 0;
    bool disabledDuringRun = true, stopCaption = true;
    std::string badProgress;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    bool started = false;
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD_PTR r = 0;
        const bool answered =
            ::SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &r) != 0;
        const std::string shown = OpenBox(box.Process());
        if (!shown.empty()) {
            ADD_FAILURE() << "the import showed " << shown;
            break;
        }
        const std::string progress = TextOf(Control(form, kLabelA));
        if (!progress.empty()) {
            started = true;
            answeredDuringRun += answered;
            bool enabled = false;
            for (int id : {kButton1, kButton2, kButton3, kButton5, kButton6})
                enabled = enabled || ::IsWindowEnabled(Control(form, id));
            // The run's own button stops it meanwhile; the label counts the rows.
            if (progress.find(" / 150 plan") == std::string::npos) badProgress = progress;
            const std::string caption = TextOf(Control(form, kButton4));
            // The run clears its progress before it gives the buttons back: buttons seen enabled
            // (or the caption seen back) count only while the progress still shows after them.
            if (!TextOf(Control(form, kLabelA)).empty()) {
                if (enabled) disabledDuringRun = false;
                if (caption != "中　止") stopCaption = false;
            }
        } else if (started || MemoOf(folder + names.back()) != "changed") {
            break;
        }
        ::Sleep(20);
    }
    // The run has ended once the buttons are back.
    for (int i = 0; i < 500 && !::IsWindowEnabled(Control(form, kButton1)); ++i)
        ::Sleep(20);
    EXPECT_TRUE(::IsWindowEnabled(Control(form, kButton4)));
    EXPECT_TRUE(::IsWindowEnabled(Control(form, kButton1)));
    EXPECT_TRUE(started) << "no progress was seen";
    EXPECT_GT(answeredDuringRun, 0);
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_TRUE(stopCaption);
    EXPECT_EQ(badProgress, "");
    EXPECT_EQ(TextOf(Control(form, kButton4)), "実　行");
    for (int i = 0; i < kDrawings; ++i)
        EXPECT_EQ(MemoOf(folder + names[static_cast<std::size_t>(i)]),
                  "memo " + std::to_string(i) + "\r\nlower");

    // Esc, pressed once the import is past a third, stops it there: the first drawings have their
    // memo back, the others are as they were, and the report says where it stopped.
    for (int i = 0; i < kDrawings; ++i)
        MakeDrawing(folder + names[static_cast<std::size_t>(i)], "changed");
    ::PostMessageW(Control(form, kButton4), BM_CLICK, 0, 0);
    std::string report;
    bool pressed = false;
    for (int i = 0; i < 6000 && report.empty(); ++i) {
        const std::string progress = TextOf(Control(form, kLabelA));
        // The label is looked at now and then: any row from the 50th on will do.
        if (!pressed && std::atoi(progress.c_str()) >= 50) {
            ::PostMessageW(Control(form, kButton4), WM_KEYDOWN, VK_ESCAPE, 0);
            ::PostMessageW(Control(form, kButton4), WM_KEYUP, VK_ESCAPE, 0);
            pressed = true;
        }
        report = OpenBox(box.Process());
        ::Sleep(10);
    }
    EXPECT_TRUE(pressed) << "the progress never reached row 50";
    EXPECT_NE(report.find("中止しました。"), std::string::npos) << report;
    if (HWND shown = DialogOf(box.Process(), true))
        ::PostMessageW(shown, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 500 && !::IsWindowEnabled(Control(form, kButton1)); ++i)
        ::Sleep(20);
    int back = 0;
    for (int i = 0; i < kDrawings; ++i) {
        const std::string memo = MemoOf(folder + names[static_cast<std::size_t>(i)]);
        const bool isBack = memo == "memo " + std::to_string(i) + "\r\nlower";
        EXPECT_TRUE(isBack || memo == "changed") << names[static_cast<std::size_t>(i)];
        EXPECT_TRUE(!isBack || back == i) << "the drawings written are the first ones";
        back += isBack;
    }
    EXPECT_GE(back, 50);
    EXPECT_LT(back, kDrawings);

    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(box.WaitForExit(20000));
    EXPECT_EQ(ReadAll(box.Folder() + "quillstone.dat"),
              "192\r\n107\r\n" + folder + "\r\n一覧\r\n" + book + "\r\n0\r\n1\r\n0\r\n");
    EXPECT_FALSE(qs::platform::IsFolder(box.Folder() + "TEMP"));
}

// What a person expects of the window: after a restart the list holds the drawings of the folder
// it shows, so 実行 works at once and says where the workbook went; the question before a
// workbook is replaced names it and defaults to No; paths typed into the fields are checked when
// 実行 is pressed, a folder or workbook that is not there told, and a workbook's path pasted with
// quotes is read.
TEST(Win32Window, TypedPathsRestoredListAndQuestions) {
    Sandbox box;
    const std::string folder = box.Folder() + "前回\\";
    ::CreateDirectoryW(ToWide(folder).c_str(), nullptr);
    MakeDrawing(folder + "a.jww", "memo a");
    MakeDrawing(folder + "b.jww", "memo b");
    {
        std::ofstream settings(ToWide(box.Folder() + "quillstone.dat").c_str(), std::ios::binary);
        settings << "192\r\n107\r\n" << folder << "\r\nbook\r\n\r\n0\r\n0\r\n";
    }
    HWND form = box.Start();
    ASSERT_TRUE(form) << "no window";
    EXPECT_EQ(::SendMessageW(Control(form, kListBox1), LB_GETCOUNT, 0, 0), 2);
    const std::string book = folder + "book.xls";
    const std::string done = RunAndAnswer(form, box.Process(), kButton2);
    EXPECT_NE(done.find("エクセルファイルを保存しました（2行）：\n" + book), std::string::npos)
        << done;
    EXPECT_TRUE(qs::platform::IsFile(book));

    const auto asked = [&](int button, int answer) {
        ::PostMessageW(Control(form, button), BM_CLICK, 0, 0);
        const SeenBox seen = AnswerBox(box.Thread(), answer);
        for (int i = 0; i < 600 && !::IsWindowEnabled(Control(form, kButton1)); ++i)
            ::Sleep(100);
        return seen;
    };
    SeenBox seen = asked(kButton2, IDNO);
    EXPECT_EQ(seen.text,
              "保存エクセルファイル「book.xls」は既に存在します。上書きしてもよろしいです"
              "か？\n" +
                  book);
    EXPECT_EQ(seen.defaultButton, IDNO);
    EXPECT_EQ(OpenBox(box.Process()), ""); // answered No: nothing more

    SetText(Control(form, kEdit1), folder + "gone\\");
    seen = asked(kButton2, IDOK);
    EXPECT_EQ(seen.text, "フォルダが見つかりません。\n" + folder + "gone\\");
    SetText(Control(form, kEdit3), folder + "gone.xls");
    seen = asked(kButton4, IDOK);
    EXPECT_EQ(seen.text, "エクセルファイルを開けませんでした。\n" + folder +
                             "gone.xls\nファイルが見つかりません。");

    // The workbook's path as the file manager copies it, quotes and all: every drawing holds its
    // memo already, so the run ends without a box.
    SetText(Control(form, kEdit3), "\"" + book + "\"");
    ASSERT_TRUE(Click(Control(form, kButton4))) << "the import did not end (a box left open?)";
    EXPECT_EQ(OpenBox(box.Process()), "");
    EXPECT_EQ(TextOf(Control(form, kEdit3)), book);
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(box.WaitForExit(20000));
}

// "フォルダ" opens the system's folder dialog (the common item dialog) with its box for a typed or
// pasted path: a folder typed there lists every drawing below it.
TEST(Win32Window, FolderDialogTakesATypedPath) {
    Sandbox box;
    const std::string folder = box.Folder() + "現場\\";
    for (const char* sub : {"", "構造\\"})
        ::CreateDirectoryW(ToWide(folder + sub).c_str(), nullptr);
    MakeDrawing(folder + "A.jww", "a");
    MakeDrawing(folder + "構造\\S-01.jww", "s");
    HWND form = box.Start();
    ASSERT_TRUE(form) << "no window";
    ::PostMessageW(Control(form, kButton6), BM_CLICK, 0, 0);
    HWND dialog = WaitForOpenDialog(box.Process());
    ASSERT_TRUE(dialog) << "no folder dialog";
    // The box the path is typed into.
    HWND edit = nullptr;
    ::EnumChildWindows(
        dialog,
        [](HWND w, LPARAM p) -> BOOL {
            wchar_t cls[64] = {};
            ::GetClassNameW(w, cls, 64);
            if (_wcsicmp(cls, L"Edit") != 0 || !::IsWindowVisible(w)) return TRUE;
            *reinterpret_cast<HWND*>(p) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&edit));
    ASSERT_TRUE(edit) << "the folder dialog has no box for a path";
    SetText(edit, folder.substr(0, folder.size() - 1));
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int i = 0; i < 100 && ::IsWindow(dialog) && ::IsWindowVisible(dialog); ++i)
        ::Sleep(100);
    EXPECT_FALSE(::IsWindow(dialog) && ::IsWindowVisible(dialog)) << "the dialog stayed open";
    EXPECT_EQ(TextOf(Control(form, kEdit1)), folder);
    EXPECT_EQ(::SendMessageW(Control(form, kListBox1), LB_GETCOUNT, 0, 0), 2);
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(box.WaitForExit(20000));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int wargc = 0;
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &wargc);
    std::vector<std::wstring> args;
    for (int i = 1; i < wargc; ++i)
        if (std::wstring(wargv[i]).rfind(L"--gtest", 0) != 0) args.push_back(wargv[i]);
    ::LocalFree(wargv);
    if (args.empty()) {
        std::fprintf(stderr, "usage: win32_window_test PROGRAM.exe [SCREENSHOT.bmp]\n");
        return 2;
    }
    // A path of the Linux side (ctest's) is the same path on Wine's drive Z:.
    const auto windowsPath = [](std::wstring p) {
        for (auto& c : p)
            if (c == L'/') c = L'\\';
        return !p.empty() && p[0] == L'\\' && (p.size() < 2 || p[1] != L'\\') ? L"Z:" + p : p;
    };
    g_program = windowsPath(args[0]);
    if (args.size() > 1) g_screenshot = FromWide(windowsPath(args[1]));
    return RUN_ALL_TESTS();
}
