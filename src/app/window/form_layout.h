// The main window as designed: its caption, size, place, font and colours, and every control with
// its kind, parent, place, caption and what the behaviour calls it. Both window faces (Qt on
// Linux, Win32 on Windows) make their controls from this one table, in its order (which is also
// the order of the tab key); a control is added here and nowhere else. No toolkit is seen here.
#pragma once

#include "app/jobs/ui.h"

#include <array>
#include <optional>
#include <string_view>

namespace qs::app {

// The three path fields of the window: the drawings' folder, the name of the workbook the export
// writes (without its extension) and the path of the workbook the import reads.
enum class Field { DrawingFolder, BookName, BookPath };
// Where files were dropped: the export's panel (its drawing list), the import's (its workbook
// field), or anywhere else on the window.
enum class DropTarget { DrawingList, WorkbookField, Elsewhere };
// The two option groups: what column A holds (0 the file name, 1 the full path) and where the
// memo goes (0 one cell, 1 two cells: the upper and the lower line); and the choice of the
// spreadsheet application (0 automatic, 1 the installed one only, 2 the embedded one).
enum class Group { FileNames, MemoCells, Spreadsheet };

struct FramePosition {
    int Left = 0;
    int Top = 0;
    bool operator==(const FramePosition&) const = default;
};

// The designed captions the faces and the behaviour share.
namespace form_text {
inline constexpr const char* kCaption = "Quillstone Ver.1.00";
inline constexpr const char* kStatusLine = "Quillstone  Jw_cad図面メモ ⇔ エクセルデータ";
inline constexpr const char* kRun = "実　行";  // the run buttons
inline constexpr const char* kStop = "中　止"; // the same while their run goes on
} // namespace form_text

namespace form_layout {

// In pixels, relative to the parent's client area.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Colour {
    int red = 0, green = 0, blue = 0;
};

// The window's inside (without frame and title bar); it cannot be resized.
inline constexpr int kClientWidth = 514;
inline constexpr int kClientHeight = 395;
// The outer corner of the frame until the settings say otherwise.
inline constexpr FramePosition kDesignedPosition{192, 107};
inline constexpr Colour kWindowColour{206, 206, 255};
inline constexpr Colour kPanelColour{185, 185, 255};
inline constexpr Colour kStatusColour{119, 119, 255};
// The font of the window and every control: the first face the system has, this high.
inline constexpr std::array<const char*, 2> kFontFaces{"ＭＳ ゴシック", "IPAGothic"};
inline constexpr int kFontPixels = 13;
// The height of a line of the drawing list.
inline constexpr int kListItemHeight = 13;

enum class Kind {
    Panel,       // a raised panel holding other controls
    Label,       // a line of text
    Button,      // a push button; its click goes to the behaviour as its control
    Edit,        // a one-line text field
    List,        // the drawing list, shown in the order the behaviour gives
    OptionGroup, // a captioned box of radio buttons, one item a line, the first selected
    DropDown,    // a drop-down list of items to choose one from, the first chosen
    StatusBar,   // one line of text along the bottom of the window
};

struct ControlSpec {
    const char* name; // the designed name; the Qt face's object name, which tests look for
    Kind kind;
    const char* parent; // the panel it sits on; nullptr: the window
    Rect place;
    const char* caption = "";                  // of a label, button or option group
    std::array<const char*, 3> items{};        // its items, index 0 first, to the first null
    std::optional<Colour> colour{};            // its own background; else its parent's
    bool readOnly = false;                     // an edit the user cannot type into
    bool centredVertically = false;            // a label's text in the middle of its height
    bool progress = false;                     // the label the import's progress is shown in
    std::optional<qs::app::Control> control{}; // enabled, focused and clicked by this name
    std::optional<Field> field{};              // an edit's text, by this name
    std::optional<Group> group{};              // an option group's index, by this name
    std::optional<DropTarget> drop{};          // a panel: where files dropped on it go
    int id = 0; // the number a face may know it by (the Windows face: its command identifier)
};

// Top to bottom, as the window is declared.
inline constexpr ControlSpec kControls[] = {
    {.name = "Panel1",
     .kind = Kind::Panel,
     .parent = nullptr,
     .place = {8, 8, 497, 153},
     .colour = kPanelColour,
     .drop = DropTarget::DrawingList},
    {.name = "Label1",
     .kind = Kind::Label,
     .parent = "Panel1",
     .place = {8, 8, 393, 13},
     .caption = "★Jw_cad図面データを指定し、図面メモをエクセルデータにします"},
    {.name = "Label2",
     .kind = Kind::Label,
     .parent = "Panel1",
     .place = {256, 56, 216, 13},
     .caption = "※指定したフォルダにXLSファイルを"},
    {.name = "Label3",
     .kind = Kind::Label,
     .parent = "Panel1",
     .place = {272, 72, 156, 13},
     .caption = "保存します。ファイル名："},
    {.name = "Label4",
     .kind = Kind::Label,
     .parent = "Panel1",
     .place = {440, 96, 28, 13},
     .caption = ".xls"},
    {.name = "Button1",
     .kind = Kind::Button,
     .parent = "Panel1",
     .place = {16, 32, 49, 21},
     .caption = "参照",
     .control = qs::app::Control::ChooseDrawings,
     .id = 101},
    {.name = "Edit1",
     .kind = Kind::Edit,
     .parent = "Panel1",
     .place = {64, 32, 361, 21},
     .control = qs::app::Control::DrawingFolder,
     .field = Field::DrawingFolder,
     .id = 201},
    {.name = "Button6", // a folder of drawings, beside Button1
     .kind = Kind::Button,
     .parent = "Panel1",
     .place = {424, 32, 57, 21},
     .caption = "フォルダ",
     .control = qs::app::Control::ChooseFolder,
     .id = 106},
    {.name = "ListBox1",
     .kind = Kind::List,
     .parent = "Panel1",
     .place = {16, 56, 241, 89},
     .id = 301},
    {.name = "Edit2",
     .kind = Kind::Edit,
     .parent = "Panel1",
     .place = {336, 88, 97, 21},
     .control = qs::app::Control::BookName,
     .field = Field::BookName,
     .id = 202},
    {.name = "Button2",
     .kind = Kind::Button,
     .parent = "Panel1",
     .place = {272, 120, 211, 25},
     .caption = form_text::kRun,
     .control = qs::app::Control::ExportRun,
     .id = 102},
    {.name = "Panel2",
     .kind = Kind::Panel,
     .parent = nullptr,
     .place = {8, 168, 497, 137},
     .colour = kPanelColour,
     .drop = DropTarget::WorkbookField},
    {.name = "Label5",
     .kind = Kind::Label,
     .parent = "Panel2",
     .place = {8, 8, 433, 13},
     .caption = "★エクセルデータを指定し、A列＝Jw_cad図面ファイル名、B列＝図面メモ"},
    {.name = "Label6",
     .kind = Kind::Label,
     .parent = "Panel2",
     .place = {16, 24, 438, 13},
     .caption = "(※2セル：C列=下段)として、指定図面ファイルの図面メモを書き換えます"},
    {.name = "Label7",
     .kind = Kind::Label,
     .parent = "Panel2",
     .place = {16, 72, 367, 13},
     .caption = "※Jw_cad図面ファイル名がフルパスファイル名ではない場合、"},
    {.name = "Label8",
     .kind = Kind::Label,
     .parent = "Panel2",
     .place = {32, 88, 429, 13},
     .caption = "指定エクセルファイルと同じフォルダ内にある図面ファイルを検索します"},
    {.name = "LabelA", // the import's progress
     .kind = Kind::Label,
     .parent = "Panel2",
     .place = {16, 104, 241, 25},
     .colour = kWindowColour,
     .centredVertically = true,
     .progress = true,
     .id = 501},
    {.name = "Button3",
     .kind = Kind::Button,
     .parent = "Panel2",
     .place = {16, 48, 49, 21},
     .caption = "参照",
     .control = qs::app::Control::ChooseWorkbook,
     .id = 103},
    {.name = "Edit3",
     .kind = Kind::Edit,
     .parent = "Panel2",
     .place = {64, 48, 417, 21},
     .control = qs::app::Control::BookPath,
     .field = Field::BookPath,
     .id = 203},
    {.name = "Button4",
     .kind = Kind::Button,
     .parent = "Panel2",
     .place = {272, 104, 209, 25},
     .caption = form_text::kRun,
     .control = qs::app::Control::ImportRun,
     .id = 104},
    {.name = "StatusBar1",
     .kind = Kind::StatusBar,
     .parent = nullptr,
     .place = {0, 376, 514, 19},
     .caption = form_text::kStatusLine,
     .colour = kStatusColour,
     .id = 601},
    {.name = "RadioGroup1",
     .kind = Kind::OptionGroup,
     .parent = nullptr,
     .place = {8, 312, 177, 57},
     .caption = "ファイル名",
     .items = {"ファイル名のみ", "フルパスファイル名"},
     .group = Group::FileNames,
     .id = 401}, // its items follow: 402, 403
    {.name = "RadioGroup2",
     .kind = Kind::OptionGroup,
     .parent = nullptr,
     .place = {200, 312, 185, 57},
     .caption = "図面メモ",
     .items = {"１セル（上段＋下段）", "２セル（上段、下段）"},
     .group = Group::MemoCells,
     .id = 411}, // 412, 413
    // Which spreadsheet application reads and writes the workbooks.
    {.name = "ComboBox1",
     .kind = Kind::DropDown,
     .parent = nullptr,
     .place = {392, 312, 113, 21},
     .items = {"表計算：自動", "表計算：Excel", "表計算：内蔵"},
     .group = Group::Spreadsheet,
     .id = 421},
    {.name = "Button5",
     .kind = Kind::Button,
     .parent = nullptr,
     .place = {392, 336, 113, 33},
     .caption = "終　了",
     .control = qs::app::Control::Close,
     .id = 105},
};

inline constexpr int kControlCount = static_cast<int>(std::size(kControls));

// The number of items of a row (those before the first null).
constexpr int ItemCount(const ControlSpec& row) {
    int n = 0;
    while (n < static_cast<int>(row.items.size()) && row.items[n])
        ++n;
    return n;
}

// Item i of an option group, relative to the group: one a line below the caption, as wide as
// the group allows.
constexpr Rect OptionItemPlace(const Rect& group, int i) {
    return {8, 16 + i * 18, group.width - 16, 17};
}

// The row of the control named name; -1 when there is none.
constexpr int RowOf(std::string_view name) {
    for (int i = 0; i < kControlCount; ++i)
        if (name == kControls[i].name) return i;
    return -1;
}

// The row that the behaviour calls c, f or g; -1 when there is none.
constexpr int RowOf(qs::app::Control c) {
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[i].control == c) return i;
    return -1;
}
constexpr int RowOf(Field f) {
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[i].field == f) return i;
    return -1;
}
constexpr int RowOf(Group g) {
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[i].group == g) return i;
    return -1;
}

// The number of the control named name (which must be in the table).
constexpr int IdOf(std::string_view name) {
    return kControls[RowOf(name)].id;
}

// The row of the control whose number is id; -1 when there is none.
constexpr int RowOfId(int id) {
    for (int i = 0; i < kControlCount; ++i)
        if (id != 0 && kControls[i].id == id) return i;
    return -1;
}

// The background a control shows: its own colour, else its parent's, else the window's.
constexpr Colour Background(int row) {
    if (row < 0) return kWindowColour;
    if (kControls[row].colour) return *kControls[row].colour;
    if (kControls[row].parent) return Background(RowOf(kControls[row].parent));
    return kWindowColour;
}

// What the faces rely on: names and numbers given once, a behaviour's name on one control only,
// and a parent made before its children.
constexpr bool TableIsSound() {
    for (int i = 0; i < kControlCount; ++i) {
        const ControlSpec& a = kControls[i];
        if (a.parent && (RowOf(a.parent) < 0 || RowOf(a.parent) >= i)) return false;
        for (int j = i + 1; j < kControlCount; ++j) {
            const ControlSpec& b = kControls[j];
            if (std::string_view(a.name) == b.name || (a.id && a.id == b.id)) return false;
            if ((a.control && a.control == b.control) || (a.field && a.field == b.field) ||
                (a.group && a.group == b.group) || (a.progress && b.progress))
                return false;
        }
    }
    return true;
}
static_assert(TableIsSound());

} // namespace form_layout

} // namespace qs::app
