#include "ui/win32/form1.h"
#include "platform/platform.h"
#include "ui/win32/dialogs.h"

#include <commctrl.h>
#include <shellapi.h>

#include <initializer_list>
#include <utility>

namespace qs::app {

namespace {

using platform::FromWide;
using platform::ToWide;

constexpr wchar_t kFormClass[] = L"QuillstoneForm1";
constexpr wchar_t kPanelClass[] = L"QuillstonePanel";
constexpr COLORREF kWindowColour = RGB(206, 206, 255);
constexpr COLORREF kPanelColour = RGB(185, 185, 255);
constexpr COLORREF kStatusColour = RGB(119, 119, 255);
constexpr int kClientWidth = 514, kClientHeight = 395;
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFormExStyle = WS_EX_TOPMOST | WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;

std::string WindowText(HWND w) {
    const int n = ::GetWindowTextLengthW(w);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(w, text.data(), n + 1)));
    return FromWide(text);
}

int CALLBACK FoundFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// The first of the faces that the system has, else the first.
std::wstring InstalledFace(std::initializer_list<const char*> faces) {
    HDC dc = ::GetDC(nullptr);
    std::wstring chosen;
    for (const char* face : faces) {
        LOGFONTW lf{};
        lf.lfCharSet = DEFAULT_CHARSET;
        const std::wstring wide = ToWide(face);
        wide.copy(lf.lfFaceName, LF_FACESIZE - 1);
        bool found = false;
        ::EnumFontFamiliesExW(dc, &lf, FoundFont, reinterpret_cast<LPARAM>(&found), 0);
        if (found) {
            chosen = wide;
            break;
        }
    }
    ::ReleaseDC(nullptr, dc);
    return chosen.empty() ? ToWide(*faces.begin()) : chosen;
}

TForm1* FormOf(HWND hwnd) {
    return reinterpret_cast<TForm1*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

} // namespace

TForm1::TForm1(std::string programPath)
    : FormBehaviour(static_cast<FormView&>(*this), std::move(programPath)) {
    windowBrush_ = ::CreateSolidBrush(kWindowColour);
    panelBrush_ = ::CreateSolidBrush(kPanelColour);
    // 13 pixels high, Shift-JIS, for the window and every control; where the system lacks the
    // designed face (Wine), the same stand-in as on Linux.
    font_ = ::CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          FIXED_PITCH | FF_MODERN,
                          InstalledFace({"ＭＳ ゴシック", "IPAGothic"}).c_str());
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    icon_ = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    smallIcon_ = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));

    INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX),
                                ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&common);

    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = WindowProc;
    form.hInstance = instance;
    form.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    form.hbrBackground = windowBrush_;
    form.lpszClassName = kFormClass;
    form.hIcon = icon_;
    form.hIconSm = smallIcon_;
    ::RegisterClassExW(&form);
    WNDCLASSEXW panel{};
    panel.cbSize = sizeof panel;
    panel.lpfnWndProc = PanelProc;
    panel.hInstance = instance;
    panel.hCursor = form.hCursor;
    panel.hbrBackground = panelBrush_;
    panel.lpszClassName = kPanelClass;
    ::RegisterClassExW(&panel);
}

TForm1::~TForm1() {
    if (hwnd_) ::DestroyWindow(hwnd_);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(windowBrush_),
                      static_cast<HGDIOBJ>(panelBrush_)})
        if (o) ::DeleteObject(o);
    if (icon_) ::DestroyIcon(icon_);
    if (smallIcon_) ::DestroyIcon(smallIcon_);
}

HWND TForm1::Make(const wchar_t* cls, const std::string& caption, DWORD style, DWORD exStyle,
                  HWND parent, int x, int y, int w, int h, int id) {
    HWND c = ::CreateWindowExW(
        exStyle, cls, ToWide(caption).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return c;
}

void TForm1::MakeControls() {
    const DWORD label = SS_LEFT | SS_NOPREFIX;
    const DWORD button = BS_PUSHBUTTON | WS_TABSTOP;
    const DWORD edit = ES_AUTOHSCROLL | WS_TABSTOP;

    panel1_ = Make(kPanelClass, "", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, hwnd_, 8, 8, 497, 153, 0);
    ::SetWindowLongPtrW(panel1_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    Make(L"STATIC", "★Jw_cad図面データを指定し、図面メモをエクセルデータにします", label, 0,
         panel1_, 8, 8, 393, 13, -1);
    Make(L"STATIC", "※指定したフォルダにXLSファイルを", label, 0, panel1_, 256, 56, 216, 13, -1);
    Make(L"STATIC", "保存します。ファイル名：", label, 0, panel1_, 272, 72, 156, 13, -1);
    Make(L"STATIC", ".xls", label, 0, panel1_, 440, 96, 28, 13, -1);
    button_[0] = Make(L"BUTTON", "参照", button, 0, panel1_, 16, 32, 49, 21, kButton1);
    edit_[0] =
        Make(L"EDIT", "", edit | ES_READONLY, WS_EX_CLIENTEDGE, panel1_, 64, 32, 361, 21, kEdit1);
    button_[5] = Make(L"BUTTON", "フォルダ", button, 0, panel1_, 424, 32, 57, 21, kButton6);
    // The list keeps the order it is given (the drawing-name order), not the system's sorting.
    list_ = Make(L"LISTBOX", "", LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP,
                 WS_EX_CLIENTEDGE, panel1_, 16, 56, 241, 89, kListBox1);
    ::SendMessageW(list_, LB_SETITEMHEIGHT, 0, 13);
    edit_[1] = Make(L"EDIT", "", edit, WS_EX_CLIENTEDGE, panel1_, 336, 88, 97, 21, kEdit2);
    button_[1] = Make(L"BUTTON", form_text::kRun, button, 0, panel1_, 272, 120, 211, 25, kButton2);

    panel2_ =
        Make(kPanelClass, "", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, hwnd_, 8, 168, 497, 137, 0);
    ::SetWindowLongPtrW(panel2_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    Make(L"STATIC", "★エクセルデータを指定し、A列＝Jw_cad図面ファイル名、B列＝図面メモ", label, 0,
         panel2_, 8, 8, 433, 13, -1);
    Make(L"STATIC", "(※2セル：C列=下段)として、指定図面ファイルの図面メモを書き換えます", label, 0,
         panel2_, 16, 24, 438, 13, -1);
    Make(L"STATIC", "※Jw_cad図面ファイル名がフルパスファイル名ではない場合、", label, 0, panel2_,
         16, 72, 367, 13, -1);
    Make(L"STATIC", "指定エクセルファイルと同じフォルダ内にある図面ファイルを検索します", label, 0,
         panel2_, 32, 88, 429, 13, -1);
    labelA_ = Make(L"STATIC", "", label | SS_CENTERIMAGE, 0, panel2_, 16, 104, 241, 25, kLabelA);
    button_[2] = Make(L"BUTTON", "参照", button, 0, panel2_, 16, 48, 49, 21, kButton3);
    edit_[2] =
        Make(L"EDIT", "", edit | ES_READONLY, WS_EX_CLIENTEDGE, panel2_, 64, 48, 417, 21, kEdit3);
    button_[3] = Make(L"BUTTON", form_text::kRun, button, 0, panel2_, 272, 104, 209, 25, kButton4);

    status_ = Make(STATUSCLASSNAMEW, "", CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0, hwnd_,
                   0, 376, 514, 19, kStatusBar1);
    ::SendMessageW(status_, SB_SIMPLE, TRUE, 0);
    ::SendMessageW(status_, SB_SETBKCOLOR, 0, kStatusColour);
    // Painted here as well: a status bar drawn by a visual style ignores its colour.
    ::SetWindowSubclass(status_, StatusProc, 1, reinterpret_cast<DWORD_PTR>(this));
    statusText_ = ToWide(form_text::kStatusLine);
    ::SendMessageW(status_, SB_SETTEXTW, SB_SIMPLEID,
                   reinterpret_cast<LPARAM>(statusText_.c_str()));

    // Each group: a group box and its items one below the other, as wide as the group allows.
    const struct {
        const char* caption;
        const char* items[2];
        int x, y, w, h, id;
    } groups[] = {
        {"ファイル名", {"ファイル名のみ", "フルパスファイル名"}, 8, 312, 177, 57, kRadioGroup1},
        {"図面メモ",
         {"１セル（上段＋下段）", "２セル（上段、下段）"},
         200,
         312,
         185,
         57,
         kRadioGroup2},
    };
    for (int g = 0; g < 2; ++g) {
        const auto& d = groups[g];
        Make(L"BUTTON", d.caption, BS_GROUPBOX, 0, hwnd_, d.x, d.y, d.w, d.h, d.id);
        for (int i = 0; i < 2; ++i)
            radio_[g][i] = Make(L"BUTTON", d.items[i],
                                BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0), 0, hwnd_,
                                d.x + 8, d.y + 16 + i * 18, d.w - 16, 17, d.id + 1 + i);
        SetItemIndex(static_cast<Group>(g), 0);
    }
    button_[4] =
        Make(L"BUTTON", "終　了", button | WS_GROUP, 0, hwnd_, 392, 336, 113, 33, kButton5);
}

bool TForm1::Create(int show) {
    RECT frame{0, 0, kClientWidth, kClientHeight};
    ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    hwnd_ =
        ::CreateWindowExW(kFormExStyle, kFormClass, ToWide(form_text::kCaption).c_str(), kFormStyle,
                          192, 107, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                          nullptr, ::GetModuleHandleW(nullptr), this);
    if (!hwnd_) return false;
    ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    MakeControls();
    FormShow(); // before the window is on the screen: it appears where it was left
    ::ShowWindow(hwnd_, show);
    ::UpdateWindow(hwnd_);
    return true;
}

int TForm1::Run(int show) {
    if (!Create(show)) return 1;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (hwnd_ && ::IsDialogMessageW(hwnd_, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

// --- FormView ---

HWND TForm1::FieldWindow(Field f) const {
    return edit_[static_cast<int>(f)];
}

std::string TForm1::Text(Field f) const {
    return WindowText(FieldWindow(f));
}

void TForm1::SetText(Field f, std::string_view text) {
    ::SetWindowTextW(FieldWindow(f), ToWide(text).c_str());
}

std::vector<std::string> TForm1::ListItems() const {
    std::vector<std::string> items;
    const auto n = ::SendMessageW(list_, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        const auto len = ::SendMessageW(list_, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (len < 0) continue;
        std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
        const auto got = ::SendMessageW(list_, LB_GETTEXT, static_cast<WPARAM>(i),
                                        reinterpret_cast<LPARAM>(text.data()));
        text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        items.push_back(FromWide(text));
    }
    return items;
}

void TForm1::SetListItems(const std::vector<std::string>& items) {
    ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(list_, LB_RESETCONTENT, 0, 0);
    for (const auto& item : items)
        ::SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(item).c_str()));
    ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list_, nullptr, TRUE);
}

int TForm1::ItemIndex(Group g) const {
    for (int i = 0; i < 2; ++i)
        if (::SendMessageW(radio_[static_cast<int>(g)][i], BM_GETCHECK, 0, 0) == BST_CHECKED)
            return i;
    return -1;
}

void TForm1::SetItemIndex(Group g, int index) {
    for (int i = 0; i < 2; ++i)
        ::SendMessageW(radio_[static_cast<int>(g)][i], BM_SETCHECK,
                       i == index ? BST_CHECKED : BST_UNCHECKED, 0);
}

HWND TForm1::ControlWindow(Control c) const {
    switch (c) {
    case Control::Button1:
        return button_[0];
    case Control::Button2:
        return button_[1];
    case Control::Button3:
        return button_[2];
    case Control::Button4:
        return button_[3];
    case Control::Button5:
        return button_[4];
    case Control::Edit2:
        return edit_[1];
    case Control::Button6:
        return button_[5];
    }
    return nullptr;
}

void TForm1::EnableControl(Control c, bool enabled) {
    if (HWND w = ControlWindow(c)) ::EnableWindow(w, enabled ? TRUE : FALSE);
}

void TForm1::FocusControl(Control c) {
    if (HWND w = ControlWindow(c)) ::SetFocus(w);
}

void TForm1::ShowProgress(std::string_view text) {
    ::SetWindowTextW(labelA_, ToWide(text).c_str());
    ::UpdateWindow(labelA_);
}

void TForm1::ShowStatus(std::string_view text) {
    statusText_ = ToWide(text.empty() ? std::string_view(form_text::kStatusLine) : text);
    ::SendMessageW(status_, SB_SETTEXTW, SB_SIMPLEID,
                   reinterpret_cast<LPARAM>(statusText_.c_str()));
    ::InvalidateRect(status_, nullptr, TRUE);
    ::UpdateWindow(status_);
}

void TForm1::SetCaption(Control c, std::string_view text) {
    if (HWND w = ControlWindow(c)) ::SetWindowTextW(w, ToWide(text).c_str());
}

FramePosition TForm1::Position() const {
    RECT r{};
    ::GetWindowRect(hwnd_, &r);
    return {r.left, r.top};
}

void TForm1::SetPosition(FramePosition p) {
    ::SetWindowPos(hwnd_, nullptr, p.Left, p.Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::unique_ptr<WindowDialogs> TForm1::MakeDialogs() {
    return MakeSystemDialogs(hwnd_);
}

void TForm1::ProcessEvents() {
    // What is queued now: paints, moves, input. The buttons that could start something are
    // disabled meanwhile; a close is refused until the run ends.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam)); // for the main loop
            return;
        }
        if (hwnd_ && ::IsDialogMessageW(hwnd_, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void TForm1::CloseWindow() {
    if (hwnd_) ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

// --- Messages ---

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        form->hwnd_ = hwnd;
    }
    if (msg == WM_NCDESTROY)
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    else if (TForm1* form = FormOf(hwnd))
        return form->OnMessage(hwnd, msg, wp, lp);
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TForm1::PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    TForm1* form = FormOf(hwnd);
    switch (msg) {
    case WM_COMMAND:
        if (form && HIWORD(wp) == BN_CLICKED) return form->OnMessage(hwnd, msg, wp, lp);
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        if (form) return form->ColourFor(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp));
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        RECT r;
        ::GetClientRect(hwnd, &r);
        ::DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TForm1::StatusProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                                    DWORD_PTR data) {
    auto* form = reinterpret_cast<TForm1*>(data);
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        RECT r;
        ::GetClientRect(hwnd, &r);
        HBRUSH brush = ::CreateSolidBrush(kStatusColour);
        ::FillRect(dc, &r, brush);
        ::DeleteObject(brush);
        const std::wstring& text = form->statusText_;
        HGDIOBJ old = ::SelectObject(dc, form->font_);
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
        RECT t = r;
        t.left += 4;
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &t,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        ::SelectObject(dc, old);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    }
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

void TForm1::OnDropFiles(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        path.resize(::DragQueryFileW(drop, i, path.data(), length + 1));
        paths.push_back(FromWide(path));
    }
    POINT at{};
    ::DragQueryPoint(drop, &at); // in the window's client area
    ::DragFinish(drop);
    RECT r{};
    DropTarget target = DropTarget::Elsewhere;
    for (auto [panel, kind] : {std::pair{panel1_, DropTarget::DrawingList},
                               std::pair{panel2_, DropTarget::WorkbookField}}) {
        ::GetWindowRect(panel, &r);
        ::MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&r), 2);
        if (::PtInRect(&r, at)) target = kind;
    }
    FilesDropped(target, paths);
}

LRESULT TForm1::ColourFor(HWND control, HDC dc) {
    if (control == edit_[0] || control == edit_[2]) { // read-only edit boxes stay white
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    const HWND parent = ::GetParent(control);
    const bool onPanel = (parent == panel1_ || parent == panel2_) && control != labelA_;
    ::SetBkColor(dc, onPanel ? kPanelColour : kWindowColour);
    return reinterpret_cast<LRESULT>(onPanel ? panelBrush_ : windowBrush_);
}

LRESULT TForm1::OnMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED) {
            switch (LOWORD(wp)) {
            case kButton1:
                Button1Click();
                return 0;
            case kButton2:
                Button2Click();
                return 0;
            case kButton3:
                Button3Click();
                return 0;
            case kButton4:
                Button4Click();
                return 0;
            case kButton5:
                Button5Click();
                return 0;
            case kButton6:
                Button6Click();
                return 0;
            case IDCANCEL: // Esc, as the dialog manager passes it on
                EscapePressed();
                return 0;
            }
        }
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return ColourFor(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp));
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_);
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wp));
        return 0;
    case WM_CLOSE:
        // A job still holds the document and the workbook: it is asked to stop, and the window
        // closes once it has ended.
        if (!CanClose()) return 0;
        FormClose();
        ::DestroyWindow(hwnd_);
        return 0;
    case WM_DESTROY:
        hwnd_ = nullptr;
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace qs::app
