// TForm1 on Windows: the same window made of the system's own controls (buttons, edit boxes, a
// list box, group boxes with radio buttons, static labels, a status bar), from the window's table
// (app/form_layout.h); each control's number there is its WM_COMMAND identifier. It only makes
// the controls and passes their events on to FormBehaviour. Texts are UTF-8 inside and UTF-16 at
// every call to the system.
#pragma once

#include "app/window/form_behaviour.h"
#include "app/window/form_layout.h"
#include "app/window/program.h"

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qs::app {

class TForm1 : public FormView, public FormBehaviour {
public:
    explicit TForm1(std::string programPath = RunningProgramPath());
    ~TForm1() override;

    // Makes the window (hidden), runs start-up, shows it and runs the message loop until it
    // closes. Answers the program's exit code.
    int Run(int show);
    // The first half of Run: the window made, started up and shown; false when it could not be
    // made. Closing it (Button5, WM_CLOSE) runs shut-down and destroys it.
    bool Create(int show);

    HWND Handle() const { return hwnd_; }

    // FormView.
    std::string Text(Field f) const override;
    void SetText(Field f, std::string_view text) override;
    std::vector<std::string> ListItems() const override;
    void SetListItems(const std::vector<std::string>& items) override;
    int ItemIndex(Group g) const override;
    void SetItemIndex(Group g, int index) override;
    void EnableControl(Control c, bool enabled) override;
    void FocusControl(Control c) override;
    void ShowProgress(std::string_view text) override;
    void ShowStatus(std::string_view text) override;
    void SetCaption(Control c, std::string_view text) override;
    FramePosition Position() const override;
    void SetPosition(FramePosition p) override;
    std::unique_ptr<WindowDialogs> MakeDialogs() override;
    void ProcessEvents() override;
    void CloseWindow() override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK StatusProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                       DWORD_PTR data);
    LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    // Files dropped from the file manager, passed on by where they landed.
    void OnDropFiles(HDROP drop);
    LRESULT ColourFor(HWND control, HDC dc);
    // A solid brush of the colour, made when first asked for and kept until the window goes.
    HBRUSH Brush(form_layout::Colour c);
    void MakeControls();
    HWND Make(const wchar_t* cls, const std::string& caption, DWORD style, DWORD exStyle,
              HWND parent, const form_layout::Rect& place, int id);
    // The table's row of a control window; -1 for none of them.
    int RowOfWindow(HWND w) const;
    HWND RowWindow(int row) const;
    HWND ControlWindow(Control c) const;
    HWND FieldWindow(Field f) const;
    HWND KindWindow(form_layout::Kind kind) const; // the first of its kind
    HWND ProgressWindow() const;

    HWND hwnd_ = nullptr;
    std::vector<HWND> rows_;               // the controls, in the table's order
    std::vector<std::vector<HWND>> items_; // an option group's radio buttons, by row
    std::wstring statusText_;              // the status bar's line
    HFONT font_ = nullptr;
    std::vector<std::pair<COLORREF, HBRUSH>> brushes_;
    HICON icon_ = nullptr, smallIcon_ = nullptr;
};

} // namespace qs::app
