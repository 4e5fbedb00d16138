// TForm1 on Windows: the same window made of the system's own controls (buttons, edit boxes, a
// list box, group boxes with radio buttons, static labels, a status bar). It only makes the
// controls and passes their events on to FormBehaviour. Texts are UTF-8 inside and UTF-16 at
// every call to the system.
#pragma once

#include "app/form_behaviour.h"
#include "app/program.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace qs::app {

// Control identifiers (WM_COMMAND); a test finds the controls by them.
enum ControlId : int {
    kButton1 = 101,
    kButton2,
    kButton3,
    kButton4,
    kButton5,
    kButton6, // a folder of drawings, beside Button1
    kEdit1 = 201,
    kEdit2,
    kEdit3,
    kListBox1 = 301,
    kRadioGroup1 = 401, // group box; its items follow: 402, 403
    kRadioGroup2 = 411, // 412, 413
    kLabelA = 501,
    kStatusBar1 = 601,
};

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
    void MakeControls();
    HWND Make(const wchar_t* cls, const std::string& caption, DWORD style, DWORD exStyle,
              HWND parent, int x, int y, int w, int h, int id);
    HWND ControlWindow(Control c) const;
    HWND FieldWindow(Field f) const;

    HWND hwnd_ = nullptr;
    HWND panel1_ = nullptr, panel2_ = nullptr;
    HWND button_[6] = {};
    HWND edit_[3] = {};
    HWND list_ = nullptr;
    HWND radio_[2][2] = {};
    HWND labelA_ = nullptr;
    HWND status_ = nullptr;
    std::wstring statusText_; // the status bar's line
    HFONT font_ = nullptr;
    HBRUSH windowBrush_ = nullptr, panelBrush_ = nullptr;
    HICON icon_ = nullptr, smallIcon_ = nullptr;
};

} // namespace qs::app
