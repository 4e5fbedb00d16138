#include "ui/win32/dialogs.h"
#include "platform/platform.h"

#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <vector>

namespace qs::app {

namespace {

using platform::FromWide;
using platform::ToWide;

constexpr wchar_t kTitle[] = L"Quillstone";
constexpr wchar_t kReportClass[] = L"QuillstoneReport";

// A filter as the open dialog's pair "description", "p;p".
void AppendFilter(const FileFilter& filter, std::wstring& out) {
    std::string patterns;
    for (const auto& p : filter.patterns)
        patterns.append(patterns.empty() ? "" : ";").append(p);
    out += ToWide(filter.description);
    out.push_back(L'\0');
    out += ToWide(patterns.empty() ? std::string("*.*") : patterns);
    out.push_back(L'\0');
}

// The report box: the summary, every entry in a list that scrolls, and OK; or, asking, a
// question below the list and Yes and No.
struct ReportBox {
    bool done = false;
    bool yes = false;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* box = reinterpret_cast<ReportBox*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (msg) {
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDYES ||
                LOWORD(wp) == IDNO) {
                if (box) {
                    box->done = true;
                    box->yes = LOWORD(wp) == IDYES;
                }
                return 0;
            }
            break;
        case WM_CLOSE:
            if (box) box->done = true;
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
};

class SystemDialogs final : public WindowDialogs {
public:
    explicit SystemDialogs(HWND owner) : owner_(owner) {}

    void Message(std::string_view text) override {
        ::MessageBoxW(owner_, ToWide(text).c_str(), kTitle, MB_OK | MB_ICONINFORMATION);
    }

    void Error(std::string_view text) override {
        ::MessageBoxW(owner_, ToWide(text).c_str(), kTitle, MB_OK | MB_ICONERROR);
    }

    bool Confirm(std::string_view text) override {
        // No, which changes nothing, is what Enter answers.
        return ::MessageBoxW(owner_, ToWide(text).c_str(), kTitle,
                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    }

    void Report(std::string_view summary, const std::vector<std::string>& details) override {
        ShowList(summary, details, {}, false);
    }

    bool ConfirmWithDetails(std::string_view summary, const std::vector<std::string>& details,
                            std::string_view question) override {
        return ShowList(summary, details, question, true);
    }

    // The report box; asking, with the question and Yes and No (No the default). True for Yes.
    bool ShowList(std::string_view summary, const std::vector<std::string>& details,
                  std::string_view question, bool ask) {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = ReportBox::Proc;
        cls.hInstance = instance;
        cls.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        cls.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
        cls.lpszClassName = kReportClass;
        ::RegisterClassExW(&cls); // a second registration fails harmlessly

        // As many lines as there are entries, 3 to 12, never more than the screen holds.
        RECT work{0, 0, 1024, 768};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const int lineHeight = 16;
        const int shown = std::clamp(static_cast<int>(details.size()), 3, 12);
        const int width = std::min(560, static_cast<int>(work.right - work.left) * 9 / 10);
        const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(owner_, WM_GETFONT, 0, 0));
        // The summary as tall as its lines take once a line too long for the box goes on below
        // (broken between words, or inside a word longer than a line, as an edit box does).
        std::wstring wideSummary;
        for (wchar_t c : ToWide(summary)) {
            if (c == L'\n') wideSummary.push_back(L'\r');
            wideSummary.push_back(c);
        }
        constexpr UINT kSummaryFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;
        int summaryHeight = 16;
        if (HDC dc = ::GetDC(owner_)) {
            HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
            RECT measured{0, 0, width - 24, 0};
            ::DrawTextW(dc, wideSummary.c_str(), static_cast<int>(wideSummary.size()), &measured,
                        DT_CALCRECT | kSummaryFormat);
            summaryHeight = std::max(summaryHeight, static_cast<int>(measured.bottom) + 2);
            if (old) ::SelectObject(dc, old);
            ::ReleaseDC(owner_, dc);
        }
        summaryHeight = std::min(summaryHeight, static_cast<int>(work.bottom - work.top) / 3);
        const int questionHeight =
            ask ? 6 + 16 *
                          (1 + static_cast<int>(std::count(question.begin(), question.end(), '\n')))
                : 0;
        int listHeight = lineHeight * shown + 8;
        const int room = static_cast<int>(work.bottom - work.top) * 8 / 10;
        const int chrome = summaryHeight + questionHeight + 24 + 36 + 40;
        listHeight = std::max(3 * lineHeight, std::min(listHeight, room - chrome));
        RECT frame{0, 0, width, summaryHeight + listHeight + questionHeight + 24 + 36};
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        ::AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
        const int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
        RECT ownerRect = work;
        if (owner_) ::GetWindowRect(owner_, &ownerRect);
        const int x = std::clamp(static_cast<int>(ownerRect.left + ownerRect.right - fw) / 2,
                                 static_cast<int>(work.left), static_cast<int>(work.right) - fw);
        const int y = std::clamp(static_cast<int>(ownerRect.top + ownerRect.bottom - fh) / 2,
                                 static_cast<int>(work.top), static_cast<int>(work.bottom) - fh);

        ReportBox box;
        HWND dialog = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kReportClass, kTitle,
                                        style, x, y, fw, fh, owner_, nullptr, instance, nullptr);
        if (!dialog) { // no box: the plain message (or question) still says everything
            std::string text(summary);
            for (const auto& line : details)
                text.append("\n").append(line);
            if (!ask) {
                Message(text);
                return false;
            }
            text.append("\n\n").append(question);
            return ::MessageBoxW(owner_, ToWide(text).c_str(), kTitle,
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
        }
        ::SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&box));
        const auto child = [&](const wchar_t* cls, const std::wstring& text, DWORD s, DWORD ex,
                               int cx, int cy, int cw, int ch, int id) {
            HWND c = ::CreateWindowExW(
                ex, cls, text.c_str(), WS_CHILD | WS_VISIBLE | s, cx, cy, cw, ch, dialog,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
            if (font) ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            return c;
        };
        std::string lines;
        for (const auto& line : details)
            lines.append(lines.empty() ? "" : "\r\n").append(line);
        child(L"STATIC", wideSummary, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0, 12, 12, width - 24,
              summaryHeight, -1);
        // Without a horizontal scroll: a long entry goes on below.
        child(L"EDIT", ToWide(lines),
              ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
              WS_EX_CLIENTEDGE, 12, 12 + summaryHeight + 6, width - 24, listHeight, 100);
        const int below = 12 + summaryHeight + 6 + listHeight;
        HWND ok = nullptr;
        if (ask) {
            std::wstring wideQuestion;
            for (wchar_t c : ToWide(question)) {
                if (c == L'\n') wideQuestion.push_back(L'\r');
                wideQuestion.push_back(c);
            }
            child(L"STATIC", wideQuestion, SS_LEFT | SS_NOPREFIX, 0, 12, below + 6, width - 24,
                  questionHeight - 6, -1);
            child(L"BUTTON", L"はい(&Y)", BS_PUSHBUTTON | WS_TABSTOP, 0, width - 12 - 88 - 8 - 88,
                  below + questionHeight + 8, 88, 26, IDYES);
            ok = child(L"BUTTON", L"いいえ(&N)", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, width - 12 - 88,
                       below + questionHeight + 8, 88, 26, IDNO);
        } else {
            ok = child(L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, width - 12 - 88,
                       below + 8, 88, 26, IDOK);
        }

        const bool ownerWasEnabled = owner_ && ::IsWindowEnabled(owner_);
        if (ownerWasEnabled) ::EnableWindow(owner_, FALSE);
        ::ShowWindow(dialog, SW_SHOW);
        ::SetFocus(ok);
        MSG msg;
        while (!box.done && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (::IsDialogMessageW(dialog, &msg)) continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (!box.done) ::PostQuitMessage(static_cast<int>(msg.wParam)); // for the main loop
        if (ownerWasEnabled) ::EnableWindow(owner_, TRUE);
        ::DestroyWindow(dialog);
        if (owner_) ::SetActiveWindow(owner_);
        return ask && box.yes;
    }

    std::vector<std::string> OpenFiles(const OpenFileRequest& request) override {
        std::wstring filter;
        for (const auto& f : request.Filters)
            AppendFilter(f, filter);
        filter.push_back(L'\0');
        // Room for thousands of chosen names.
        std::vector<wchar_t> names(1 << 20, L'\0');
        const std::wstring preset = ToWide(request.FileName);
        std::copy_n(preset.begin(), std::min(preset.size(), names.size() - 1), names.begin());
        std::wstring folder = ToWide(request.InitialFolder);
        std::replace(folder.begin(), folder.end(), L'/', L'\\');
        const std::wstring suffix = ToWide(request.DefaultSuffix);

        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner_;
        ofn.lpstrFilter = filter.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = names.data();
        ofn.nMaxFile = static_cast<DWORD>(names.size());
        ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        ofn.lpstrDefExt = suffix.empty() ? nullptr : suffix.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
                    OFN_ENABLESIZING | OFN_NOCHANGEDIR |
                    (request.Multiple ? OFN_ALLOWMULTISELECT : 0);
        std::vector<std::string> chosen;
        if (!::GetOpenFileNameW(&ofn)) return chosen;
        // One file: its full path. Several: the folder, then each name, each ended by a zero.
        const wchar_t* p = names.data();
        std::wstring first = p;
        p += first.size() + 1;
        if (!request.Multiple || *p == L'\0') {
            chosen.push_back(FromWide(first));
            return chosen;
        }
        if (!first.empty() && first.back() != L'\\') first.push_back(L'\\');
        for (; *p != L'\0'; p += std::wcslen(p) + 1)
            chosen.push_back(FromWide(first + p));
        return chosen;
    }

    // The system's folder dialog (the common item dialog in its folder mode), with its box for
    // typing or pasting a path.
    std::string ChooseFolder(const std::string& initialFolder) override {
        std::wstring start = ToWide(initialFolder);
        std::replace(start.begin(), start.end(), L'/', L'\\');
        while (start.size() > 3 && start.back() == L'\\') // "C:\" keeps its separator
            start.pop_back();
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        std::string chosen;
        IFileOpenDialog* dialog = nullptr;
        if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&dialog)))) {
            FILEOPENDIALOGOPTIONS options = 0;
            dialog->GetOptions(&options);
            dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                               FOS_NOCHANGEDIR);
            dialog->SetTitle(ToWide("図面ファイルのあるフォルダを選んで下さい。").c_str());
            // The dialog opens at the folder of the list.
            IShellItem* folder = nullptr;
            if (!start.empty() && SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr,
                                                                          IID_PPV_ARGS(&folder)))) {
                dialog->SetFolder(folder);
                folder->Release();
            }
            IShellItem* item = nullptr;
            if (SUCCEEDED(dialog->Show(owner_)) && SUCCEEDED(dialog->GetResult(&item))) {
                PWSTR path = nullptr;
                if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                    chosen = FromWide(path);
                    ::CoTaskMemFree(path);
                }
                item->Release();
            }
            dialog->Release();
        }
        if (SUCCEEDED(com)) ::CoUninitialize();
        return chosen;
    }

private:
    HWND owner_;
};

} // namespace

std::unique_ptr<WindowDialogs> MakeSystemDialogs(HWND owner) {
    return std::make_unique<SystemDialogs>(owner);
}

} // namespace qs::app
