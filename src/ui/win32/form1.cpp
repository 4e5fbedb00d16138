#include "ui/win32/form1.h"
#include "platform/platform.h"
#include "ui/win32/dialogs.h"

#include <commctrl.h>
#include <shellapi.h>

#include <iterator>
#include <utility>

namespace qs::app {

namespace {

using platform::FromWide;
using platform::ToWide;

constexpr wchar_t kFormClass[] = L"QuillstoneForm1";
constexpr wchar_t kPanelClass[] = L"QuillstonePanel";
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFormExStyle = WS_EX_TOPMOST | WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;

COLORREF ToRgb(form_layout::Colour c) {
    return RGB(c.red, c.green, c.blue);
}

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
template <class Faces> std::wstring InstalledFace(const Faces& faces) {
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
    return chosen.empty() ? ToWide(*std::begin(faces)) : chosen;
}

TForm1* FormOf(HWND hwnd) {
    return reinterpret_cast<TForm1*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

} // namespace

TForm1::TForm1(std::string programPath)
    : FormBehaviour(static_cast<FormView&>(*this), std::move(programPath)) {
    // Shift-JIS, for the window and every control; where the system lacks the designed face
    // (Wine), the same stand-in as on Linux.
    font_ =
        ::CreateFontW(-form_layout::kFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      FIXED_PITCH | FF_MODERN, InstalledFace(form_layout::kFontFaces).c_str());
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
    form.hbrBackground = Brush(form_layout::kWindowColour);
    form.lpszClassName = kFormClass;
    form.hIcon = icon_;
    form.hIconSm = smallIcon_;
    ::RegisterClassExW(&form);
    WNDCLASSEXW panel{};
    panel.cbSize = sizeof panel;
    panel.lpfnWndProc = PanelProc;
    panel.hInstance = instance;
    panel.hCursor = form.hCursor;
    panel.hbrBackground = nullptr; // each panel paints its own colour
    panel.lpszClassName = kPanelClass;
    ::RegisterClassExW(&panel);
}

TForm1::~TForm1() {
    if (hwnd_) ::DestroyWindow(hwnd_);
    if (font_) ::DeleteObject(font_);
    for (const auto& [colour, brush] : brushes_)
        ::DeleteObject(brush);
    if (icon_) ::DestroyIcon(icon_);
    if (smallIcon_) ::DestroyIcon(smallIcon_);
}

HBRUSH TForm1::Brush(form_layout::Colour c) {
    const COLORREF rgb = ToRgb(c);
    for (const auto& [colour, brush] : brushes_)
        if (colour == rgb) return brush;
    brushes_.emplace_back(rgb, ::CreateSolidBrush(rgb));
    return brushes_.back().second;
}

HWND TForm1::Make(const wchar_t* cls, const std::string& caption, DWORD style, DWORD exStyle,
                  HWND parent, const form_layout::Rect& place, int id) {
    HWND c = ::CreateWindowExW(exStyle, cls, ToWide(caption).c_str(), WS_CHILD | WS_VISIBLE | style,
                               place.x, place.y, place.width, place.height, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return c;
}

void TForm1::MakeControls() {
    using form_layout::Kind;
    const DWORD button = BS_PUSHBUTTON | WS_TABSTOP;
    const DWORD edit = ES_AUTOHSCROLL | WS_TABSTOP;
    bool afterGroup = false; // the control after an option group begins a new group of the Tab key
    for (const auto& row : form_layout::kControls) {
        HWND parent = row.parent ? RowWindow(form_layout::RowOf(row.parent)) : hwnd_;
        const int id = row.id ? row.id : row.kind == Kind::Panel ? 0 : -1;
        const DWORD group = afterGroup ? WS_GROUP : 0;
        HWND made = nullptr;
        std::vector<HWND> items;
        switch (row.kind) {
        case Kind::Panel:
            made =
                Make(kPanelClass, "", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, parent, row.place, id);
            ::SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            break;
        case Kind::Label:
            made = Make(L"STATIC", row.caption,
                        SS_LEFT | SS_NOPREFIX | (row.centredVertically ? SS_CENTERIMAGE : 0), 0,
                        parent, row.place, id);
            break;
        case Kind::Button:
            made = Make(L"BUTTON", row.caption, button | group, 0, parent, row.place, id);
            break;
        case Kind::Edit:
            made = Make(L"EDIT", "", edit | (row.readOnly ? ES_READONLY : 0), WS_EX_CLIENTEDGE,
                        parent, row.place, id);
            break;
        case Kind::List:
            // Not the system's sorting: the list keeps the order it is given.
            made = Make(L"LISTBOX", "", LBS_NOINTEGRALHEIGHT | LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP,
                        WS_EX_CLIENTEDGE, parent, row.place, id);
            ::SendMessageW(made, LB_SETITEMHEIGHT, 0, form_layout::kListItemHeight);
            break;
        case Kind::OptionGroup: {
            // A group box, and its items one below the other beside it on the same parent.
            made = Make(L"BUTTON", row.caption, BS_GROUPBOX, 0, parent, row.place, id);
            for (int i = 0; i < form_layout::ItemCount(row); ++i) {
                form_layout::Rect place = form_layout::OptionItemPlace(row.place, i);
                place.x += row.place.x;
                place.y += row.place.y;
                items.push_back(Make(L"BUTTON", row.items[i],
                                     BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0), 0,
                                     parent, place, id + 1 + i));
            }
            ::SendMessageW(items.front(), BM_SETCHECK, BST_CHECKED, 0);
            break;
        }
        case Kind::DropDown: {
            // The height of a drop-down list is that of its list opened: the items below it.
            form_layout::Rect place = row.place;
            place.height += form_layout::ItemCount(row) * 16 + 4;
            made = Make(L"COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | group, 0,
                        parent, place, id);
            for (int i = 0; i < form_layout::ItemCount(row); ++i)
                ::SendMessageW(made, CB_ADDSTRING, 0,
                               reinterpret_cast<LPARAM>(ToWide(row.items[i]).c_str()));
            ::SendMessageW(made, CB_SETCURSEL, 0, 0);
            // Closed, it is as high as designed: its field and the 3-pixel edge around it.
            ::SendMessageW(made, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), row.place.height - 6);
            break;
        }
        case Kind::StatusBar:
            made = Make(STATUSCLASSNAMEW, "", CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0,
                        parent, row.place, id);
            ::SendMessageW(made, SB_SIMPLE, TRUE, 0);
            ::SendMessageW(made, SB_SETBKCOLOR, 0,
                           ToRgb(form_layout::Background(static_cast<int>(rows_.size()))));
            // Painted here as well: a status bar drawn by a visual style ignores its colour.
            ::SetWindowSubclass(made, StatusProc, 1, reinterpret_cast<DWORD_PTR>(this));
            statusText_ = ToWide(row.caption);
            ::SendMessageW(made, SB_SETTEXTW, SB_SIMPLEID,
                           reinterpret_cast<LPARAM>(statusText_.c_str()));
            break;
        }
        rows_.push_back(made);
        items_.push_back(std::move(items));
        afterGroup = row.kind == Kind::OptionGroup;
    }
}

HWND TForm1::RowWindow(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row] : nullptr;
}

int TForm1::RowOfWindow(HWND w) const {
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row)
        if (w && rows_[row] == w) return row;
    return -1;
}

bool TForm1::Create(int show) {
    RECT frame{0, 0, form_layout::kClientWidth, form_layout::kClientHeight};
    ::AdjustWindowRectEx(&frame, kFormStyle, FALSE, kFormExStyle);
    hwnd_ =
        ::CreateWindowExW(kFormExStyle, kFormClass, ToWide(form_text::kCaption).c_str(), kFormStyle,
                          form_layout::kDesignedPosition.Left, form_layout::kDesignedPosition.Top,
                          frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                          ::GetModuleHandleW(nullptr), this);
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
    return RowWindow(form_layout::RowOf(f));
}

std::string TForm1::Text(Field f) const {
    return WindowText(FieldWindow(f));
}

void TForm1::SetText(Field f, std::string_view text) {
    ::SetWindowTextW(FieldWindow(f), ToWide(text).c_str());
}

std::vector<std::string> TForm1::ListItems() const {
    std::vector<std::string> items;
    HWND list = KindWindow(form_layout::Kind::List);
    const auto n = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        const auto len = ::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (len < 0) continue;
        std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
        const auto got = ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                                        reinterpret_cast<LPARAM>(text.data()));
        text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        items.push_back(FromWide(text));
    }
    return items;
}

void TForm1::SetListItems(const std::vector<std::string>& items) {
    HWND list = KindWindow(form_layout::Kind::List);
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const auto& item : items)
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(item).c_str()));
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
}

int TForm1::ItemIndex(Group g) const {
    if (form_layout::kControls[form_layout::RowOf(g)].kind == form_layout::Kind::DropDown)
        return static_cast<int>(
            ::SendMessageW(RowWindow(form_layout::RowOf(g)), CB_GETCURSEL, 0, 0));
    const auto& items = items_.at(form_layout::RowOf(g));
    for (int i = 0; i < static_cast<int>(items.size()); ++i)
        if (::SendMessageW(items[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
    return -1;
}

void TForm1::SetItemIndex(Group g, int index) {
    const int row = form_layout::RowOf(g);
    if (form_layout::kControls[row].kind == form_layout::Kind::DropDown) {
        const bool inside =
            index >= 0 && index < form_layout::ItemCount(form_layout::kControls[row]);
        ::SendMessageW(RowWindow(row), CB_SETCURSEL, static_cast<WPARAM>(inside ? index : -1), 0);
        return;
    }
    const auto& items = items_.at(form_layout::RowOf(g));
    for (int i = 0; i < static_cast<int>(items.size()); ++i)
        ::SendMessageW(items[i], BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
}

HWND TForm1::ControlWindow(Control c) const {
    return RowWindow(form_layout::RowOf(c));
}

HWND TForm1::KindWindow(form_layout::Kind kind) const {
    for (int row = 0; row < form_layout::kControlCount; ++row)
        if (form_layout::kControls[row].kind == kind) return RowWindow(row);
    return nullptr;
}

HWND TForm1::ProgressWindow() const {
    for (int row = 0; row < form_layout::kControlCount; ++row)
        if (form_layout::kControls[row].progress) return RowWindow(row);
    return nullptr;
}

void TForm1::EnableControl(Control c, bool enabled) {
    if (HWND w = ControlWindow(c)) ::EnableWindow(w, enabled ? TRUE : FALSE);
}

void TForm1::FocusControl(Control c) {
    if (HWND w = ControlWindow(c)) ::SetFocus(w);
}

void TForm1::ShowProgress(std::string_view text) {
    HWND label = ProgressWindow();
    ::SetWindowTextW(label, ToWide(text).c_str());
    ::UpdateWindow(label);
}

void TForm1::ShowStatus(std::string_view text) {
    statusText_ = ToWide(text.empty() ? std::string_view(form_text::kStatusLine) : text);
    HWND status = KindWindow(form_layout::Kind::StatusBar);
    ::SendMessageW(status, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(statusText_.c_str()));
    ::InvalidateRect(status, nullptr, TRUE);
    ::UpdateWindow(status);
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
    case WM_ERASEBKGND:
        if (form) {
            RECT r;
            ::GetClientRect(hwnd, &r);
            ::FillRect(reinterpret_cast<HDC>(wp), &r,
                       form->Brush(form_layout::Background(form->RowOfWindow(hwnd))));
            return 1;
        }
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
        ::FillRect(dc, &r, form->Brush(form_layout::Background(form->RowOfWindow(hwnd))));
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
    for (int row = 0; row < form_layout::kControlCount; ++row) {
        if (!form_layout::kControls[row].drop) continue;
        ::GetWindowRect(RowWindow(row), &r);
        ::MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&r), 2);
        if (::PtInRect(&r, at)) target = *form_layout::kControls[row].drop;
    }
    FilesDropped(target, paths);
}

LRESULT TForm1::ColourFor(HWND control, HDC dc) {
    int row = RowOfWindow(control);
    if (row >= 0 && form_layout::kControls[row].kind == form_layout::Kind::Edit &&
        form_layout::kControls[row].readOnly) {
        // Read-only edit boxes ask as static controls do; they stay white.
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    // A radio button of an option group is no row of its own: it shows its parent's colour.
    if (row < 0) row = RowOfWindow(::GetParent(control));
    const form_layout::Colour colour = form_layout::Background(row);
    ::SetBkColor(dc, ToRgb(colour));
    return reinterpret_cast<LRESULT>(Brush(colour));
}

LRESULT TForm1::OnMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED) {
            const int row = form_layout::RowOfId(LOWORD(wp));
            if (row >= 0 && form_layout::kControls[row].control) {
                Clicked(*form_layout::kControls[row].control);
                return 0;
            }
            switch (LOWORD(wp)) {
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
