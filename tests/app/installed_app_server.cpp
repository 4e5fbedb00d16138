// A stand-in of the installed spreadsheet application for the tests. It is a program of its own,
// registered as the local server of "Excel.Application", so that every call of a client is a round
// trip between two processes, as with the real application. It follows the application's
// documented object model rather than our embedded one:
//
// - Workbooks.Add makes a book with one sheet, "Sheet1"; Worksheets.Add inserts the new sheet
//   before the active one and makes it active.
// - Range.Value of several cells is a two-dimensional array (bounds from 1); a cell answers text,
//   a number, a truth value, a currency number (VT_CY) where its format shows a currency, a date
//   (VT_DATE) where its format shows a date, and an error value (VT_ERROR); Value2 answers dates
//   and currency as plain numbers. Value(11) answers the range as an XML spreadsheet (its
//   values, its cells' number formats as styles, the merged cells starting in it).
// - NumberFormat of a range is the format code its cells share, else null; MergeCells is true
//   within one merged cell, false without any, else null; MergeArea is the merged cell holding a
//   cell (the cell itself when none does); Workbook.Date1904 the book's date system. The cells'
//   formats and merged cells are the file's.
// - Where the application would ask the user (save changes on Close or Quit, links to other
//   books, a book saved as read-only recommended, replacing a file, deleting a sheet that holds
//   cells) and DisplayAlerts is true, the question is written to the journal and the call fails
//   instead of waiting for an answer; with DisplayAlerts false the default answer is taken (Quit
//   then discards every unsaved book, the journal's "quit" line counts them). Some questions are
//   asked whatever DisplayAlerts says: a file whose content does not match its extension (the
//   extension hardening, silenced only by a policy), the password of a book protected by one
//   when Open is given none, and whether to open a book holding Excel 4.0 macro sheets while
//   macros are disabled (AutomationSecurity 3: that setting does not cover them).
// - Macros: AutomationSecurity starts as 1 (macros enabled), as documented. A book with a macro
//   project (xl/vbaProject.bin) runs its Workbook_Open when opened while macros are enabled and
//   EnableEvents is true; the journal's "macro" line says so. With AutomationSecurity 2 (as the
//   Trust Center says, macros disabled with a notification) the security warning is a question;
//   with 3 nothing runs and nothing is asked. Excel 4.0 macro sheets opened with macros enabled
//   are a "macro" line too.
// - Books last saved by other programs are recalculated when opened: they open changed.
// - Paths over 218 characters and "[" "]" in a saved name are refused.
// - A visible instance is under the user's control: it keeps running when the last reference goes
//   without Quit, as the real one does (the journal says so; it ends itself after a while so that
//   a test run leaves nothing behind).
// - Told to (the control file), it rejects incoming calls for a while through its message filter,
//   as the application does while a person edits a cell.
//
// - A person working in the visible instance: told to (the control file), a book of theirs with
//   unsaved changes appears after a number of calls, as if they had started one and typed.
// - Registered as told (/RegBroken), the class names a server program that does not exist; told
//   to (the control file), the program ends at a chosen call, as a crashed application does.
//
// The journal (this program's path + ".journal") gets a line per event: "start PID", "question
// TEXT", "macro BOOK: WHAT", "open BOOK", "quit PID books=N discarded=N", "left PID books=N
// unsaved=N alerts=0|1 events=0|1 security=N", "died PID", "end PID invokes=N lookups=N
// rejected=N". The control file (path + ".control"), read at start, may say "reject_after=N",
// "reject_for_ms=N", "user_book_after=N" (calls) and "die_at=MEMBER:N" (the Nth call of MEMBER).
//
// Cells are held and stored with the project's own workbook readers and writers.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/path.h"
#include "workbook/book.h"
#include "workbook/cell_text.h"
#include "workbook/number_format.h"
#include "workbook/xls/compound_file.h"
#include "workbook/xls/xls.h"
#include "workbook/xlsx/xlsx.h"
#include "workbook/xml_spreadsheet.h"

namespace {

using namespace qs::workbook;
using qs::ExtensionUpper;
using qs::FolderOf;
using qs::NameOf;

// {7E2B9C41-3D5A-4F8E-A1B6-C9D0E2F3A4B5}
const CLSID kClsid = {0x7e2b9c41, 0x3d5a, 0x4f8e, {0xa1, 0xb6, 0xc9, 0xd0, 0xe2, 0xf3, 0xa4, 0xb5}};
const wchar_t kClsidText[] = L"{7E2B9C41-3D5A-4F8E-A1B6-C9D0E2F3A4B5}";
const wchar_t kProgId[] = L"Excel.Application";
// Asked of our own objects when one comes back as an argument (a Range given to Range, a sheet
// given to Add): {7E2B9C42-3D5A-4F8E-A1B6-C9D0E2F3A4B5}.
const IID kIidServerObject = {
    0x7e2b9c42, 0x3d5a, 0x4f8e, {0xa1, 0xb6, 0xc9, 0xd0, 0xe2, 0xf3, 0xa4, 0xb5}};

constexpr HRESULT kAppError = static_cast<HRESULT>(0x800A03EC); // the application's error 1004
constexpr HRESULT kObjectRequired = static_cast<HRESULT>(0x800A01A8);
constexpr std::size_t kMaxPath = 218;
constexpr std::int32_t kMaximized = -4137, kMinimized = -4140, kNormal = -4143;
constexpr int kSheetVisible = -1;
constexpr int kLeftInstanceMs = 20000;

std::wstring g_exe;
long g_invokes = 0, g_lookups = 0, g_rejected = 0;
long g_reject_after = -1, g_reject_for_ms = 0;
DWORD g_reject_started = 0;
bool g_rejecting = false;
bool g_reject_done = false;
long g_live = 0;       // our objects still referenced
bool g_served = false; // an application was made
DWORD g_main_thread = 0;
long g_user_book_after = -1;
std::string g_die_member;
long g_die_at = 0, g_die_calls = 0;

std::string Utf8(const wchar_t* s, std::size_t n) {
    if (n == 0) return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), size, nullptr, nullptr);
    return out;
}
std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), size);
    return out;
}
bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void Journal(const std::string& line) {
    FILE* f = _wfopen((g_exe + L".journal").c_str(), L"ab");
    if (!f) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

void ReadControl() {
    std::ifstream in((g_exe + L".control").c_str());
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const long value = std::atol(line.c_str() + eq + 1);
        if (line.compare(0, eq, "reject_after") == 0) g_reject_after = value;
        if (line.compare(0, eq, "reject_for_ms") == 0) g_reject_for_ms = value;
        if (line.compare(0, eq, "user_book_after") == 0) g_user_book_after = value;
        if (line.compare(0, eq, "die_at") == 0) {
            const auto colon = line.find(':', eq);
            if (colon == std::string::npos) continue;
            g_die_member = line.substr(eq + 1, colon - eq - 1);
            g_die_at = std::atol(line.c_str() + colon + 1);
        }
    }
}

// A failed call: the application's text and code, as DISP_E_EXCEPTION's EXCEPINFO carries them.
struct Failure {
    std::string text;
    HRESULT code = kAppError;
};
[[noreturn]] void Fail(std::string text, HRESULT code = kAppError) {
    throw Failure{std::move(text), code};
}

// The application would show a message and wait for the user: it is noted, and the call fails.
[[noreturn]] void Ask(const std::string& question) {
    Journal("question " + question);
    Fail("(waiting for the user: " + question + ")");
}

// ---- the data ----

enum class Kind { Worksheet, Chart };

struct SheetData {
    std::string name;
    Kind kind = Kind::Worksheet;
    int visible = kSheetVisible;
    Sheet cells;
    std::map<std::pair<int, int>, std::string> formats; // by (row, column) from 1
    bool deleted = false;

    std::string FormatAt(int row, int col) const {
        auto it = formats.find({row, col});
        if (it != formats.end()) return it->second;
        auto c = cells.columns.find(col - 1);
        if (c != cells.columns.end() && !c->second.number_format.empty())
            return c->second.number_format;
        return "General";
    }
};

struct BookData {
    std::string name, path;
    FileFormat format = FileFormat::Xlsx;
    std::vector<std::shared_ptr<SheetData>> sheets;
    int active = 0;
    int next_sheet = 2;
    bool saved = true, read_only = false, window_visible = true, closed = false;
    bool date1904 = false;
    std::int32_t window_state = kNormal;

    int Rows() const { return format == FileFormat::Xls ? kXlsMaxRows : kXlsxMaxRows; }
    int Columns() const { return format == FileFormat::Xls ? kXlsMaxColumns : kXlsxMaxColumns; }
    void Check() const {
        if (closed) Fail("Object required", kObjectRequired);
    }
    std::vector<std::shared_ptr<SheetData>> Of(bool worksheets_only) const {
        std::vector<std::shared_ptr<SheetData>> out;
        for (const auto& s : sheets)
            if (!worksheets_only || s->kind == Kind::Worksheet) out.push_back(s);
        return out;
    }
};

constexpr long kMacrosEnabled = 1, kMacrosByUi = 2, kMacrosDisabled = 3;

struct AppData {
    bool visible = false, alerts = true, user_control = false, quit = false;
    bool screen_updating = true, interactive = true, events = true;
    long automation_security = kMacrosEnabled; // as the application starts
    int next_book = 1;
    std::vector<std::shared_ptr<BookData>> books;

    bool UserControl() const { return visible || user_control; }
    std::shared_ptr<BookData> Active() const { return books.empty() ? nullptr : books.back(); }
    void Remove(const BookData* book) {
        std::erase_if(books, [&](const auto& b) { return b.get() == book; });
    }
};
AppData g_app;

// ---- arguments and answers ----

// The arguments of one call by parameter position (named ones placed by their number), and the
// new value of a property write.
struct Args {
    std::vector<VARIANT*> at;
    VARIANT* put = nullptr;

    VARIANT* Get(std::size_t i) const {
        if (i >= at.size() || !at[i]) return nullptr;
        VARIANT* v = at[i];
        while (V_VT(v) == (VT_BYREF | VT_VARIANT))
            v = V_VARIANTREF(v);
        if (V_VT(v) == VT_ERROR && V_ERROR(v) == DISP_E_PARAMNOTFOUND) return nullptr;
        return v;
    }
    bool Has(std::size_t i) const { return Get(i) != nullptr; }
    VARIANT* Need(std::size_t i) const {
        VARIANT* v = Get(i);
        if (!v) Fail("Argument not optional", DISP_E_PARAMNOTOPTIONAL);
        return v;
    }
};

VARIANT Converted(const VARIANT* v, VARTYPE type) {
    VARIANT out;
    VariantInit(&out);
    if (FAILED(VariantChangeType(&out, const_cast<VARIANT*>(v), 0, type)))
        Fail("Type mismatch", DISP_E_TYPEMISMATCH);
    return out;
}
long ToLong(const VARIANT* v) {
    const VARIANT c = Converted(v, VT_I4);
    return V_I4(&c);
}
double ToDouble(const VARIANT* v) {
    const VARIANT c = Converted(v, VT_R8);
    return V_R8(&c);
}
bool ToBool(const VARIANT* v) {
    const VARIANT c = Converted(v, VT_BOOL);
    return V_BOOL(&c) != VARIANT_FALSE;
}
std::string ToText(const VARIANT* v) {
    VARIANT t = Converted(v, VT_BSTR);
    std::string out = Utf8(V_BSTR(&t), SysStringLen(V_BSTR(&t)));
    VariantClear(&t);
    return out;
}

void AnswerText(VARIANT* r, const std::string& s) {
    if (!r) return;
    std::wstring w = Wide(s);
    V_VT(r) = VT_BSTR;
    V_BSTR(r) = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}
void AnswerBool(VARIANT* r, bool b) {
    if (!r) return;
    V_VT(r) = VT_BOOL;
    V_BOOL(r) = b ? VARIANT_TRUE : VARIANT_FALSE;
}
void AnswerLong(VARIANT* r, long n) {
    if (!r) return;
    V_VT(r) = VT_I4;
    V_I4(r) = n;
}
void AnswerDouble(VARIANT* r, double d) {
    if (!r) return;
    V_VT(r) = VT_R8;
    V_R8(r) = d;
}

// ---- the objects ----

struct Member {
    const char* name;
    std::vector<const char*> params;
};

class Disp : public IDispatch {
public:
    Disp() { ++g_live; }
    virtual ~Disp() = default;
    Disp(const Disp&) = delete;
    Disp& operator=(const Disp&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, kIidServerObject)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) {
            delete this;
            if (--g_live == 0) LastReleased();
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        ++g_lookups;
        if (!names || !ids || count == 0) return E_POINTER;
        const auto& members = Members();
        const std::string name = Utf8(names[0], wcslen(names[0]));
        int found = -1;
        for (std::size_t i = 0; i < members.size(); ++i)
            if (Same(members[i].name, name)) found = static_cast<int>(i);
        HRESULT hr = S_OK;
        ids[0] = found < 0 ? DISPID_UNKNOWN : found + 1;
        if (found < 0) hr = DISP_E_UNKNOWNNAME;
        for (UINT k = 1; k < count; ++k) {
            ids[k] = DISPID_UNKNOWN;
            if (found < 0) continue;
            const std::string arg = Utf8(names[k], wcslen(names[k]));
            const auto& params = members[static_cast<std::size_t>(found)].params;
            for (std::size_t p = 0; p < params.size(); ++p)
                if (Same(params[p], arg)) ids[k] = static_cast<DISPID>(p);
            if (ids[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* info, UINT*) override {
        ++g_invokes;
        if (result) VariantInit(result);
        if (g_app.quit) return RPC_E_DISCONNECTED;
        const auto& members = Members();
        int member = id == DISPID_VALUE ? DefaultMember() : static_cast<int>(id) - 1;
        if (member < 0 || member >= static_cast<int>(members.size())) return DISP_E_MEMBERNOTFOUND;
        PersonAtWork(members[static_cast<std::size_t>(member)].name);
        Args args;
        const UINT count = params ? params->cArgs : 0;
        const UINT named = params ? params->cNamedArgs : 0;
        if (named > count) return E_INVALIDARG;
        const std::size_t positional = count - named;
        args.at.assign(
            std::max(positional, members[static_cast<std::size_t>(member)].params.size()), nullptr);
        for (std::size_t i = 0; i < positional; ++i)
            args.at[i] = &params->rgvarg[count - 1 - i];
        for (UINT i = 0; i < named; ++i) {
            const DISPID arg = params->rgdispidNamedArgs[i];
            if (arg == DISPID_PROPERTYPUT) {
                args.put = &params->rgvarg[i];
                continue;
            }
            if (arg < 0 || static_cast<std::size_t>(arg) >= args.at.size())
                return DISP_E_PARAMNOTFOUND;
            args.at[static_cast<std::size_t>(arg)] = &params->rgvarg[i];
        }
        const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        if (put && !args.put) {
            // A value given without its name: the last positional argument.
            if (positional == 0) return DISP_E_PARAMNOTOPTIONAL;
            args.put = args.at[positional - 1];
            args.at[positional - 1] = nullptr;
        }
        try {
            Call(members[static_cast<std::size_t>(member)].name, put, args, result);
            return S_OK;
        } catch (const Failure& f) {
            return Failed(f, result, info);
        } catch (const std::exception& e) {
            return Failed(Failure{e.what(), E_FAIL}, result, info);
        }
    }

    static HRESULT Failed(const Failure& f, VARIANT* result, EXCEPINFO* info) {
        if (result) VariantClear(result);
        if (!info) return f.code;
        *info = EXCEPINFO{};
        info->scode = f.code;
        info->bstrSource = SysAllocString(L"Microsoft Excel");
        const std::wstring text = Wide(f.text);
        info->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return DISP_E_EXCEPTION;
    }

    // Our object behind an interface that came back as an argument, else null.
    static Disp* Of(const VARIANT* v) {
        if (!v || (V_VT(v) != VT_DISPATCH && V_VT(v) != VT_UNKNOWN) || !V_UNKNOWN(v))
            return nullptr;
        void* p = nullptr;
        if (FAILED(V_UNKNOWN(v)->QueryInterface(kIidServerObject, &p))) return nullptr;
        auto* d = static_cast<Disp*>(static_cast<IDispatch*>(p));
        d->Release(); // the caller's reference keeps it
        return d;
    }

protected:
    virtual const std::vector<Member>& Members() const = 0;
    virtual int DefaultMember() const { return -1; }
    virtual void Call(std::string_view m, bool put, Args& a, VARIANT* r) = 0;

    static void Give(VARIANT* r, Disp* d) {
        if (!r) {
            d->Release();
            return;
        }
        V_VT(r) = VT_DISPATCH;
        V_DISPATCH(r) = d;
    }
    static void Nothing(VARIANT* r) {
        if (!r) return;
        V_VT(r) = VT_DISPATCH;
        V_DISPATCH(r) = nullptr;
    }
    [[noreturn]] static void NoSuch(std::string_view m) {
        Fail("Object doesn't support this property or method (" + std::string(m) + ")",
             DISP_E_MEMBERNOTFOUND);
    }

private:
    static void LastReleased();
    static void PersonAtWork(const char* member);
    ULONG refs_ = 1;
};

// What the control file asks to happen around a call: a person starts a book of their own in
// the instance and types into it; the program ends as a crashed one does, the call unanswered.
void Disp::PersonAtWork(const char* member) {
    if (g_user_book_after >= 0 && g_invokes >= g_user_book_after) {
        g_user_book_after = -1;
        auto book = std::make_shared<BookData>();
        book->name = "Book" + std::to_string(g_app.next_book++);
        auto sheet = std::make_shared<SheetData>();
        sheet->name = "Sheet1";
        sheet->cells.Set(0, 0, MakeText("the person's own work"));
        book->sheets.push_back(sheet);
        book->saved = false;
        g_app.books.push_back(book);
    }
    if (!g_die_member.empty() && Same(member, g_die_member) && ++g_die_calls == g_die_at) {
        Journal("died " + std::to_string(GetCurrentProcessId()));
        ExitProcess(3);
    }
}

// The last reference went: an instance the user does not control ends; a visible one stays (for a
// while: a test must not leave it behind).
void Disp::LastReleased() {
    if (!g_served) return;
    if (g_app.quit || !g_app.UserControl()) {
        PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
        return;
    }
    int unsaved = 0;
    for (const auto& b : g_app.books)
        unsaved += b->saved ? 0 : 1;
    Journal("left " + std::to_string(GetCurrentProcessId()) +
            " books=" + std::to_string(g_app.books.size()) + " unsaved=" + std::to_string(unsaved) +
            " alerts=" + (g_app.alerts ? "1" : "0") + " events=" + (g_app.events ? "1" : "0") +
            " security=" + std::to_string(g_app.automation_security));
    SetTimer(nullptr, 0, kLeftInstanceMs, nullptr);
}

std::string Column(int c) {
    std::string s;
    for (; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// A cell's value as the application answers it; value2 leaves dates and currency as numbers.
bool IsCurrency(const std::string& format) {
    for (const char* symbol : {"$", "\xC2\xA5", "\xEF\xBF\xA5", "\xE2\x82\xAC", "\xC2\xA3"})
        if (format.find(symbol) != std::string::npos) return true;
    return false;
}

FormatCache g_formats;

void CellToVariant(const SheetData& sheet, int row, int col, bool value2, bool date1904,
                   VARIANT* out) {
    if (!out) return;
    VariantInit(out);
    const CellValue v = sheet.cells.At(row - 1, col - 1);
    if (auto* t = std::get_if<Text>(&v)) {
        if (*t) AnswerText(out, **t);
    } else if (auto* d = std::get_if<double>(&v)) {
        const std::string format = value2 ? std::string() : sheet.FormatAt(row, col);
        const auto date =
            !value2 && g_formats.Get(format).IsDate() ? DateFromSerial(*d, date1904) : std::nullopt;
        if (date) {
            V_VT(out) = VT_DATE;
            V_DATE(out) = date->date;
        } else if (!value2 && IsCurrency(format)) {
            V_VT(out) = VT_CY;
            VarCyFromR8(*d, &V_CY(out));
        } else {
            AnswerDouble(out, *d);
        }
    } else if (auto* b = std::get_if<bool>(&v)) {
        AnswerBool(out, *b);
    } else if (auto* e = std::get_if<CellError>(&v)) {
        V_VT(out) = VT_ERROR;
        V_ERROR(out) = static_cast<SCODE>(0x800A0000u + 2000u + e->code);
    } else if (auto* dt = std::get_if<DateTime>(&v)) {
        if (value2) {
            AnswerDouble(out, SerialFromDate(*dt, date1904));
        } else {
            V_VT(out) = VT_DATE;
            V_DATE(out) = dt->date;
        }
    }
}

// A value given to a cell: text is taken as the user's typing would be, unless the cell's format
// is text ("@").
CellValue CellFromVariant(const VARIANT* v, const std::string& format) {
    switch (V_VT(v)) {
    case VT_EMPTY:
    case VT_NULL:
        return std::monostate{};
    case VT_BOOL:
        return V_BOOL(v) != VARIANT_FALSE;
    case VT_DATE:
        return DateTime{V_DATE(v)};
    case VT_ERROR: {
        const long code = static_cast<long>(V_ERROR(v) & 0xFFFF) - 2000;
        if (code < 0 || code > 255 || ErrorText(static_cast<std::uint8_t>(code)).empty())
            return std::monostate{};
        return CellError{static_cast<std::uint8_t>(code)};
    }
    case VT_BSTR: {
        std::string text = Utf8(V_BSTR(v), SysStringLen(V_BSTR(v)));
        if (text.empty()) return std::monostate{};
        if (format == "@") return MakeText(std::move(text));
        if (text[0] == '\'') return MakeText(text.substr(1));
        if (Same(text, "TRUE")) return true;
        if (Same(text, "FALSE")) return false;
        if (auto code = ErrorCode(text)) return CellError{*code};
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        while (end && *end == ' ')
            ++end;
        if (end && *end == '\0' && text.find_first_not_of(' ') != std::string::npos &&
            text.find_first_of("0123456789") != std::string::npos && std::isfinite(d))
            return d;
        return MakeText(std::move(text));
    }
    default:
        return ToDouble(v);
    }
}

// What a cell shows: its value in its number format.
std::string CellText(const SheetData& sheet, int row, int col, bool date1904) {
    const CellValue v = sheet.cells.At(row - 1, col - 1);
    if (std::holds_alternative<NoStoredResult>(v)) return {};
    return qs::workbook::CellText(v, g_formats.Get(sheet.FormatAt(row, col)), date1904);
}

class SheetDisp;
class BookDisp;

class RangeDisp final : public Disp {
public:
    // A range taken as rows or as columns counts its rows or its columns, as the application's
    // Rows and Columns do; any other counts its cells.
    enum class Shape { Cells, Rows, Columns };
    RangeDisp(std::shared_ptr<BookData> book, std::shared_ptr<SheetData> sheet, int r1, int c1,
              int r2, int c2, Shape shape = Shape::Cells)
        : r1_(r1), c1_(c1), r2_(r2), c2_(c2), shape_(shape), book_(std::move(book)),
          sheet_(std::move(sheet)) {}

    const std::shared_ptr<SheetData>& sheet() const { return sheet_; }
    int r1_, c1_, r2_, c2_;

protected:
    const std::vector<Member>& Members() const override {
        static const std::vector<Member> m = {
            {"Value", {"RangeValueDataType"}},
            {"Value2", {}},
            {"Text", {}},
            {"NumberFormat", {}},
            {"ColumnWidth", {}},
            {"EntireColumn", {}},
            {"EntireRow", {}},
            {"AutoFit", {}},
            {"Count", {}},
            {"CountLarge", {}},
            {"Row", {}},
            {"Column", {}},
            {"Rows", {"RowIndex"}},
            {"Columns", {"ColumnIndex"}},
            {"Cells", {"RowIndex", "ColumnIndex"}},
            {"Item", {"RowIndex", "ColumnIndex"}},
            {"Resize", {"RowSize", "ColumnSize"}},
            {"End", {"Direction"}},
            {"Address", {"RowAbsolute", "ColumnAbsolute"}},
            {"ClearContents", {}},
            {"Select", {}},
            {"Activate", {}},
            {"Worksheet", {}},
            {"MergeCells", {}},
            {"MergeArea", {}},
            {"_Default", {"RowIndex", "ColumnIndex"}},
        };
        return m;
    }
    int DefaultMember() const override { return 23; }

    void Call(std::string_view m, bool put, Args& a, VARIANT* r) override {
        book_->Check();
        if (sheet_->deleted) Fail("Object required", kObjectRequired);
        if (Same(m, "_Default") && (a.Has(0) || a.Has(1))) m = "Item";
        if (Same(m, "Value") || Same(m, "Value2") || Same(m, "_Default")) {
            const bool value2 = Same(m, "Value2");
            if (put) return Put(a.put);
            if (!value2 && a.Has(0) && ToLong(a.Get(0)) == kRangeValueXmlSpreadsheet)
                return AnswerText(r, XmlForm());
            if (Single()) return CellToVariant(*sheet_, r1_, c1_, value2, book_->date1904, r);
            const long long cells = static_cast<long long>(Rows()) * Cols();
            if (cells > 4'000'000) Fail("Not enough memory", E_OUTOFMEMORY);
            SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(Rows()), 1},
                                        {static_cast<ULONG>(Cols()), 1}};
            SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
            if (!array) Fail("Not enough memory", E_OUTOFMEMORY);
            VARIANT* data = nullptr;
            SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
            for (const auto& cell : sheet_->cells.Cells()) {
                const int row = static_cast<int>(cell.row) + 1,
                          col = static_cast<int>(cell.col) + 1;
                if (row < r1_ || row > r2_ || col < c1_ || col > c2_) continue;
                CellToVariant(*sheet_, row, col, value2, book_->date1904,
                              &data[static_cast<std::size_t>(col - c1_) * Rows() + (row - r1_)]);
            }
            SafeArrayUnaccessData(array);
            if (r) {
                V_VT(r) = VT_ARRAY | VT_VARIANT;
                V_ARRAY(r) = array;
            } else {
                SafeArrayDestroy(array);
            }
            return;
        }
        if (Same(m, "Text")) {
            if (put) NoSuch(m);
            std::string text = CellText(*sheet_, r1_, c1_, book_->date1904);
            for (int row = r1_; row <= r2_ && !Single(); ++row)
                for (int col = c1_; col <= c2_; ++col)
                    if (CellText(*sheet_, row, col, book_->date1904) != text) {
                        if (r) V_VT(r) = VT_NULL;
                        return;
                    }
            return AnswerText(r, text);
        }
        if (Same(m, "NumberFormat")) {
            if (put) {
                const std::string format = ToText(a.put);
                if (WholeColumns()) {
                    for (int c = c1_; c <= c2_; ++c)
                        sheet_->cells.columns[c - 1].number_format =
                            Same(format, "General") ? "" : format;
                    std::erase_if(sheet_->formats, [&](const auto& f) {
                        return f.first.second >= c1_ && f.first.second <= c2_;
                    });
                } else {
                    if (static_cast<long long>(Rows()) * Cols() > 4'000'000)
                        Fail("Not enough memory", E_OUTOFMEMORY);
                    for (int row = r1_; row <= r2_; ++row)
                        for (int col = c1_; col <= c2_; ++col)
                            sheet_->formats[{row, col}] = format;
                }
                book_->saved = false;
                return;
            }
            // The format every cell has, else null.
            const std::string first = sheet_->FormatAt(r1_, c1_);
            if (!WholeColumns() && !Single()) {
                if (static_cast<long long>(Rows()) * Cols() > 4'000'000)
                    Fail("Not enough memory", E_OUTOFMEMORY);
                for (int row = r1_; row <= r2_; ++row)
                    for (int col = c1_; col <= c2_; ++col)
                        if (sheet_->FormatAt(row, col) != first) {
                            if (r) V_VT(r) = VT_NULL;
                            return;
                        }
            }
            return AnswerText(r, first);
        }
        if (Same(m, "MergeCells")) {
            if (put) NoSuch(m);
            // True within one merged cell, false without any merged cell, else null.
            const CellRange range = Rectangle();
            bool any = false;
            for (const auto& merged : sheet_->cells.merged) {
                if (merged.last_row < range.first_row || merged.first_row > range.last_row ||
                    merged.last_col < range.first_col || merged.first_col > range.last_col)
                    continue;
                if (merged.first_row <= range.first_row && merged.last_row >= range.last_row &&
                    merged.first_col <= range.first_col && merged.last_col >= range.last_col)
                    return AnswerBool(r, true);
                any = true;
            }
            if (!any) return AnswerBool(r, false);
            if (r) V_VT(r) = VT_NULL;
            return;
        }
        if (Same(m, "MergeArea")) {
            if (put) NoSuch(m);
            const CellRange* merged = sheet_->cells.MergeAt(r1_ - 1, c1_ - 1);
            if (!merged) return Give(r, Sub(r1_, c1_, r1_, c1_));
            return Give(r, Sub(merged->first_row + 1, merged->first_col + 1, merged->last_row + 1,
                               merged->last_col + 1));
        }
        if (Same(m, "ColumnWidth")) {
            auto& column = sheet_->cells.columns[c1_ - 1];
            if (!put) return AnswerDouble(r, column.width > 0 ? column.width : 8.43);
            const double w = ToDouble(a.put);
            if (!(w >= 0 && w <= 255))
                Fail("Unable to set the ColumnWidth property of the Range class");
            for (int c = c1_; c <= c2_; ++c)
                sheet_->cells.columns[c - 1].width = w;
            book_->saved = false;
            return;
        }
        if (put) NoSuch(m);
        if (Same(m, "EntireColumn"))
            return Give(r, Sub(1, c1_, book_->Rows(), c2_, Shape::Columns));
        if (Same(m, "EntireRow")) return Give(r, Sub(r1_, 1, r2_, book_->Columns(), Shape::Rows));
        if (Same(m, "AutoFit")) {
            if (!WholeColumns()) Fail("AutoFit method of Range class failed");
            for (int c = c1_; c <= c2_; ++c) {
                double widest = 0;
                for (const auto& cell : sheet_->cells.Cells())
                    if (static_cast<int>(cell.col) + 1 == c)
                        widest = std::max(
                            widest,
                            static_cast<double>(
                                CellText(*sheet_, cell.row + 1, c, book_->date1904).size()));
                if (widest > 0)
                    sheet_->cells.columns[c - 1].width = std::min(255.0, std::ceil(widest) + 0.71);
            }
            book_->saved = false;
            return AnswerBool(r, true);
        }
        if (Same(m, "Count") || Same(m, "CountLarge")) {
            const double n = shape_ == Shape::Rows      ? Rows()
                             : shape_ == Shape::Columns ? Cols()
                                                        : static_cast<double>(Rows()) * Cols();
            if (n > 2147483647.0) {
                if (Same(m, "Count")) Fail("Overflow", DISP_E_OVERFLOW);
                return AnswerDouble(r, n);
            }
            return AnswerLong(r, static_cast<long>(n));
        }
        if (Same(m, "Row")) return AnswerLong(r, r1_);
        if (Same(m, "Column")) return AnswerLong(r, c1_);
        if (Same(m, "Rows")) {
            if (a.Has(0)) {
                const long i = ToLong(a.Need(0));
                return Give(r, Sub(r1_ + i - 1, c1_, r1_ + i - 1, c2_, Shape::Rows));
            }
            return Give(r, Sub(r1_, c1_, r2_, c2_, Shape::Rows));
        }
        if (Same(m, "Columns")) {
            if (a.Has(0)) {
                const long i = ToLong(a.Need(0));
                return Give(r, Sub(r1_, c1_ + i - 1, r2_, c1_ + i - 1, Shape::Columns));
            }
            return Give(r, Sub(r1_, c1_, r2_, c2_, Shape::Columns));
        }
        if (Same(m, "Cells") || Same(m, "Item")) {
            if (!a.Has(0)) return Give(r, Sub(r1_, c1_, r2_, c2_));
            const long row = ToLong(a.Need(0)), col = a.Has(1) ? ToLong(a.Get(1)) : 1;
            return Give(r, Sub(r1_ + row - 1, c1_ + col - 1, r1_ + row - 1, c1_ + col - 1));
        }
        if (Same(m, "Resize")) {
            const long rows = a.Has(0) ? ToLong(a.Get(0)) : Rows();
            const long cols = a.Has(1) ? ToLong(a.Get(1)) : Cols();
            return Give(r, Sub(r1_, c1_, r1_ + rows - 1, c1_ + cols - 1));
        }
        if (Same(m, "End")) return Give(r, End(ToLong(a.Need(0))));
        if (Same(m, "Address")) {
            std::string text = "$" + Column(c1_) + "$" + std::to_string(r1_);
            if (!Single()) text += ":$" + Column(c2_) + "$" + std::to_string(r2_);
            return AnswerText(r, text);
        }
        if (Same(m, "ClearContents")) {
            for (int row = r1_; row <= r2_; ++row)
                for (int col = c1_; col <= c2_; ++col)
                    sheet_->cells.Set(row - 1, col - 1, std::monostate{});
            book_->saved = false;
            return AnswerBool(r, true);
        }
        if (Same(m, "Select") || Same(m, "Activate")) {
            if (sheet_->visible != kSheetVisible)
                Fail(std::string(m) + " method of Range class failed");
            return AnswerBool(r, true);
        }
        NoSuch(m);
    }

private:
    int Rows() const { return r2_ - r1_ + 1; }
    int Cols() const { return c2_ - c1_ + 1; }
    CellRange Rectangle() const {
        return {static_cast<std::uint32_t>(r1_ - 1), static_cast<std::uint32_t>(c1_ - 1),
                static_cast<std::uint32_t>(r2_ - 1), static_cast<std::uint32_t>(c2_ - 1)};
    }
    // The range as an XML spreadsheet: its cells with their formats, the merged cells in it.
    std::string XmlForm() const {
        if (static_cast<long long>(Rows()) * Cols() > 4'000'000)
            Fail("Not enough memory", E_OUTOFMEMORY);
        Sheet cells;
        cells.name = sheet_->name;
        cells.merged = sheet_->cells.merged;
        NumberFormats formats;
        for (const auto& cell : sheet_->cells.Cells()) {
            const int row = static_cast<int>(cell.row) + 1, col = static_cast<int>(cell.col) + 1;
            if (row < r1_ || row > r2_ || col < c1_ || col > c2_) continue;
            cells.Set(row - 1, col - 1, cell.value, formats.Add(sheet_->FormatAt(row, col)));
        }
        return WriteXmlSpreadsheet(cells, formats, Rectangle(), book_->date1904);
    }
    bool Single() const { return r1_ == r2_ && c1_ == c2_; }
    bool WholeColumns() const { return r1_ == 1 && r2_ == book_->Rows(); }
    RangeDisp* Sub(long r1, long c1, long r2, long c2, Shape shape = Shape::Cells) const {
        if (r1 < 1 || c1 < 1 || r2 > book_->Rows() || c2 > book_->Columns() || r1 > r2 || c1 > c2)
            Fail("Application-defined or object-defined error");
        return new RangeDisp(book_, sheet_, r1, c1, r2, c2, shape);
    }
    bool Filled(int row, int col) const { return !IsEmpty(sheet_->cells.At(row - 1, col - 1)); }
    RangeDisp* End(long direction) const {
        int dr = 0, dc = 0;
        if (direction == -4162)
            dr = -1; // up
        else if (direction == -4121)
            dr = 1; // down
        else if (direction == -4159)
            dc = -1; // to the left
        else if (direction == -4161)
            dc = 1; // to the right
        else
            Fail("End property of Range class: invalid direction");
        int row = r1_, col = c1_;
        auto inside = [&](int rr, int cc) {
            return rr >= 1 && cc >= 1 && rr <= book_->Rows() && cc <= book_->Columns();
        };
        if (Filled(row, col) && inside(row + dr, col + dc) && Filled(row + dr, col + dc)) {
            while (inside(row + dr, col + dc) && Filled(row + dr, col + dc))
                row += dr, col += dc;
        } else {
            // Jump to the next filled cell, or to the edge. Going up or left the cells are found
            // from the stored ones rather than one by one.
            int best_row = dr < 0 ? 1 : dr > 0 ? book_->Rows() : row;
            int best_col = dc < 0 ? 1 : dc > 0 ? book_->Columns() : col;
            for (const auto& cell : sheet_->cells.Cells()) {
                const int cr = static_cast<int>(cell.row) + 1, cc = static_cast<int>(cell.col) + 1;
                if (dc == 0 && cc == col) {
                    if (dr < 0 && cr < row) best_row = std::max(best_row, cr);
                    if (dr > 0 && cr > row) best_row = std::min(best_row, cr);
                }
                if (dr == 0 && cr == row) {
                    if (dc < 0 && cc < col) best_col = std::max(best_col, cc);
                    if (dc > 0 && cc > col) best_col = std::min(best_col, cc);
                }
            }
            row = best_row, col = best_col;
        }
        return new RangeDisp(book_, sheet_, row, col, row, col);
    }
    void Put(VARIANT* value) {
        VARIANT* v = value;
        while (V_VT(v) == (VT_BYREF | VT_VARIANT))
            v = V_VARIANTREF(v);
        if (V_VT(v) & VT_ARRAY) {
            SAFEARRAY* array = (V_VT(v) & VT_BYREF) ? *V_ARRAYREF(v) : V_ARRAY(v);
            const UINT dims = SafeArrayGetDim(array);
            if (dims < 1 || dims > 2) Fail("Type mismatch", DISP_E_TYPEMISMATCH);
            LONG lo_r = 0, hi_r = 0, lo_c = 0, hi_c = 0;
            if (dims == 2) {
                SafeArrayGetLBound(array, 1, &lo_r);
                SafeArrayGetUBound(array, 1, &hi_r);
                SafeArrayGetLBound(array, 2, &lo_c);
                SafeArrayGetUBound(array, 2, &hi_c);
            } else {
                SafeArrayGetLBound(array, 1, &lo_c);
                SafeArrayGetUBound(array, 1, &hi_c);
            }
            for (int row = r1_; row <= r2_; ++row)
                for (int col = c1_; col <= c2_; ++col) {
                    const LONG i = lo_r + (row - r1_), j = lo_c + (col - c1_);
                    if (i > hi_r || j > hi_c) {
                        sheet_->cells.Set(row - 1, col - 1, CellError{42}); // #N/A
                        continue;
                    }
                    VARIANT element;
                    VariantInit(&element);
                    LONG index[2] = {i, j}; // the first dimension first
                    if (dims == 1) index[0] = j;
                    if ((array->fFeatures & FADF_VARIANT) != 0) {
                        SafeArrayGetElement(array, index, &element);
                    } else {
                        VARTYPE type = VT_EMPTY;
                        SafeArrayGetVartype(array, &type);
                        if (type == VT_BSTR) {
                            BSTR s = nullptr;
                            SafeArrayGetElement(array, index, &s);
                            V_VT(&element) = VT_BSTR;
                            V_BSTR(&element) = s;
                        } else {
                            Fail("Type mismatch", DISP_E_TYPEMISMATCH);
                        }
                    }
                    sheet_->cells.Set(row - 1, col - 1,
                                      CellFromVariant(&element, sheet_->FormatAt(row, col)));
                    VariantClear(&element);
                }
        } else {
            if (static_cast<long long>(Rows()) * Cols() > 4'000'000)
                Fail("Not enough memory", E_OUTOFMEMORY);
            for (int row = r1_; row <= r2_; ++row)
                for (int col = c1_; col <= c2_; ++col)
                    sheet_->cells.Set(row - 1, col - 1,
                                      CellFromVariant(v, sheet_->FormatAt(row, col)));
        }
        book_->saved = false;
    }

    Shape shape_;
    std::shared_ptr<BookData> book_;
    std::shared_ptr<SheetData> sheet_;
};

// "A1", "$B$2", "A1:C10".
bool ParseAddress(const std::string& text, int& row, int& col) {
    std::size_t i = 0;
    col = 0;
    row = 0;
    if (i < text.size() && text[i] == '$') ++i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
        col = col * 26 + (std::toupper(static_cast<unsigned char>(text[i++])) - 'A' + 1);
    if (i < text.size() && text[i] == '$') ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        row = row * 10 + (text[i++] - '0');
    return i == text.size() && row > 0 && col > 0;
}

class SheetDisp final : public Disp {
public:
    SheetDisp(std::shared_ptr<BookData> book, std::shared_ptr<SheetData> sheet)
        : book_(std::move(book)), sheet_(std::move(sheet)) {}
    const std::shared_ptr<SheetData>& sheet() const { return sheet_; }

protected:
    const std::vector<Member>& Members() const override {
        static const std::vector<Member> m = {
            {"Name", {}},
            {"Activate", {}},
            {"Select", {"Replace"}},
            {"Cells", {"RowIndex", "ColumnIndex"}},
            {"Range", {"Cell1", "Cell2"}},
            {"Columns", {"ColumnIndex"}},
            {"Rows", {"RowIndex"}},
            {"UsedRange", {}},
            {"Index", {}},
            {"Visible", {}},
            {"Delete", {}},
            {"Type", {}},
        };
        return m;
    }
    void Call(std::string_view m, bool put, Args& a, VARIANT* r) override {
        book_->Check();
        if (sheet_->deleted) Fail("Object required", kObjectRequired);
        if (Same(m, "Name")) {
            if (!put) return AnswerText(r, sheet_->name);
            Rename(ToText(a.put));
            return;
        }
        if (Same(m, "Visible")) {
            if (!put) return AnswerLong(r, sheet_->visible);
            const long v =
                V_VT(a.put) == VT_BOOL ? (ToBool(a.put) ? kSheetVisible : 0) : ToLong(a.put);
            if (v != kSheetVisible) {
                int visible = 0;
                for (const auto& s : book_->sheets)
                    visible += (s->visible == kSheetVisible && s != sheet_) ? 1 : 0;
                if (visible == 0) Fail("Unable to set the Visible property of the Worksheet class");
            }
            sheet_->visible = static_cast<int>(v);
            book_->saved = false;
            return;
        }
        if (put) NoSuch(m);
        if (Same(m, "Activate") || Same(m, "Select")) {
            if (sheet_->visible != kSheetVisible)
                Fail(std::string(m) + " method of Worksheet class failed");
            for (std::size_t i = 0; i < book_->sheets.size(); ++i)
                if (book_->sheets[i] == sheet_) book_->active = static_cast<int>(i);
            return;
        }
        if (Same(m, "Cells")) {
            if (!a.Has(0)) return Give(r, Make(1, 1, book_->Rows(), book_->Columns()));
            const long row = ToLong(a.Need(0)), col = ToLong(a.Need(1));
            return Give(r, Make(row, col, row, col));
        }
        if (Same(m, "Range")) {
            const VARIANT* first = a.Need(0);
            if (auto* d = dynamic_cast<RangeDisp*>(Disp::Of(first))) {
                auto* e = a.Has(1) ? dynamic_cast<RangeDisp*>(Disp::Of(a.Get(1))) : d;
                if (!e) Fail("Method 'Range' of object '_Worksheet' failed");
                return Give(r, Make(std::min(d->r1_, e->r1_), std::min(d->c1_, e->c1_),
                                    std::max(d->r2_, e->r2_), std::max(d->c2_, e->c2_)));
            }
            std::string text = ToText(first);
            if (a.Has(1)) text += ":" + ToText(a.Get(1));
            const auto colon = text.find(':');
            int r1, c1, r2, c2;
            if (!ParseAddress(text.substr(0, colon), r1, c1) ||
                !ParseAddress(colon == std::string::npos ? text.substr(0, colon)
                                                         : text.substr(colon + 1),
                              r2, c2))
                Fail("Method 'Range' of object '_Worksheet' failed");
            return Give(
                r, Make(std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)));
        }
        if (Same(m, "Columns")) {
            if (!a.Has(0))
                return Give(r,
                            Make(1, 1, book_->Rows(), book_->Columns(), RangeDisp::Shape::Columns));
            const long c = ToLong(a.Need(0));
            return Give(r, Make(1, c, book_->Rows(), c, RangeDisp::Shape::Columns));
        }
        if (Same(m, "Rows")) {
            if (!a.Has(0))
                return Give(r, Make(1, 1, book_->Rows(), book_->Columns(), RangeDisp::Shape::Rows));
            const long row = ToLong(a.Need(0));
            return Give(r, Make(row, 1, row, book_->Columns(), RangeDisp::Shape::Rows));
        }
        if (Same(m, "UsedRange")) {
            const auto& cells = sheet_->cells.Cells();
            if (cells.empty()) return Give(r, Make(1, 1, 1, 1));
            int r1 = INT32_MAX, c1 = INT32_MAX, r2 = 0, c2 = 0;
            for (const auto& cell : cells) {
                r1 = std::min(r1, static_cast<int>(cell.row) + 1);
                r2 = std::max(r2, static_cast<int>(cell.row) + 1);
                c1 = std::min(c1, static_cast<int>(cell.col) + 1);
                c2 = std::max(c2, static_cast<int>(cell.col) + 1);
            }
            return Give(r, Make(r1, c1, r2, c2));
        }
        if (Same(m, "Index")) {
            for (std::size_t i = 0; i < book_->sheets.size(); ++i)
                if (book_->sheets[i] == sheet_) return AnswerLong(r, static_cast<long>(i + 1));
        }
        if (Same(m, "Type")) return AnswerLong(r, -4167);
        if (Same(m, "Delete")) {
            int visible = 0;
            for (const auto& s : book_->sheets)
                visible += (s->visible == kSheetVisible && s != sheet_) ? 1 : 0;
            if (visible == 0)
                Fail("Delete method of Worksheet class failed (a workbook must contain at least "
                     "one visible worksheet)");
            if (!sheet_->cells.Cells().empty()) {
                if (g_app.alerts)
                    Ask("Microsoft Excel will permanently delete this sheet. Do you want to "
                        "continue?");
            }
            sheet_->deleted = true;
            std::erase(book_->sheets, sheet_);
            book_->active =
                std::clamp(book_->active, 0, static_cast<int>(book_->sheets.size()) - 1);
            book_->saved = false;
            return AnswerBool(r, true);
        }
        NoSuch(m);
    }

private:
    RangeDisp* Make(long r1, long c1, long r2, long c2,
                    RangeDisp::Shape shape = RangeDisp::Shape::Cells) const {
        if (r1 < 1 || c1 < 1 || r2 > book_->Rows() || c2 > book_->Columns())
            Fail("Application-defined or object-defined error");
        return new RangeDisp(book_, sheet_, r1, c1, r2, c2, shape);
    }
    void Rename(const std::string& name) {
        const std::wstring w = Wide(name);
        if (w.empty() || w.size() > 31 || name.find_first_of("[]:*?/\\") != std::string::npos ||
            name.front() == '\'' || name.back() == '\'')
            Fail("You typed an invalid name for a sheet or chart.");
        for (const auto& s : book_->sheets)
            if (s != sheet_ && Same(s->name, name))
                Fail("That name is already taken. Try a different one.");
        sheet_->name = name;
        book_->saved = false;
    }

    std::shared_ptr<BookData> book_;
    std::shared_ptr<SheetData> sheet_;
};

class SheetsDisp final : public Disp {
public:
    SheetsDisp(std::shared_ptr<BookData> book, bool worksheets_only)
        : book_(std::move(book)), worksheets_only_(worksheets_only) {}

    static void Item(const std::shared_ptr<BookData>& book, bool worksheets_only,
                     const VARIANT* index, VARIANT* r) {
        const auto sheets = book->Of(worksheets_only);
        if (V_VT(index) == VT_BSTR) {
            const std::string name = ToText(index);
            for (const auto& s : sheets)
                if (Same(s->name, name)) return Give(r, new SheetDisp(book, s));
        } else {
            const long i = ToLong(index);
            if (i >= 1 && i <= static_cast<long>(sheets.size()))
                return Give(r, new SheetDisp(book, sheets[static_cast<std::size_t>(i - 1)]));
        }
        Fail("Subscript out of range", DISP_E_BADINDEX);
    }

protected:
    const std::vector<Member>& Members() const override {
        static const std::vector<Member> m = {
            {"Add", {"Before", "After", "Count", "Type"}},
            {"Count", {}},
            {"Item", {"Index"}},
        };
        return m;
    }
    int DefaultMember() const override { return 2; }
    void Call(std::string_view m, bool put, Args& a, VARIANT* r) override {
        book_->Check();
        if (put) NoSuch(m);
        if (Same(m, "Count"))
            return AnswerLong(r, static_cast<long>(book_->Of(worksheets_only_).size()));
        if (Same(m, "Item")) return Item(book_, worksheets_only_, a.Need(0), r);
        if (Same(m, "Add")) {
            if (a.Has(3) && ToLong(a.Get(3)) != -4167) Fail("Add method of Sheets class failed");
            // Before the given sheet, after the given sheet, else before the active one.
            int at = book_->active;
            for (int k : {0, 1}) {
                if (!a.Has(static_cast<std::size_t>(k))) continue;
                auto* d = dynamic_cast<SheetDisp*>(Disp::Of(a.Get(static_cast<std::size_t>(k))));
                if (!d) Fail("Add method of Sheets class failed");
                for (std::size_t i = 0; i < book_->sheets.size(); ++i)
                    if (book_->sheets[i] == d->sheet()) at = static_cast<int>(i) + k;
            }
            const long count = a.Has(2) ? ToLong(a.Get(2)) : 1;
            std::shared_ptr<SheetData> sheet;
            for (long n = 0; n < count; ++n) {
                sheet = std::make_shared<SheetData>();
                do
                    sheet->name = "Sheet" + std::to_string(book_->next_sheet++);
                while (std::any_of(book_->sheets.begin(), book_->sheets.end(),
                                   [&](const auto& s) { return Same(s->name, sheet->name); }));
                book_->sheets.insert(book_->sheets.begin() +
                                         std::clamp(at, 0, static_cast<int>(book_->sheets.size())),
                                     sheet);
                book_->active = std::clamp(at, 0, static_cast<int>(book_->sheets.size()) - 1);
            }
            book_->saved = false;
            return Give(r, new SheetDisp(book_, sheet));
        }
        NoSuch(m);
    }

private:
    std::shared_ptr<BookData> book_;
    bool worksheets_only_;
};

class WindowDisp final : public Disp {
public:
    explicit WindowDisp(std::shared_ptr<BookData> book) : book_(std::move(book)) {}

protected:
    const std::vector<Member>& Members() const override {
        static const std::vector<Member> m = {
            {"WindowState", {}}, {"Visible", {}}, {"Caption", {}}};
        return m;
    }
    void Call(std::string_view m, bool put, Args& a, VARIANT* r) override {
        book_->Check();
        if (Same(m, "WindowState")) {
            if (!put) return AnswerLong(r, book_->window_state);
            const long s = ToLong(a.put);
            if (s != kMaximized && s != kMinimized && s != kNormal)
                Fail("Unable to set the WindowState property of the Window class");
            book_->window_state = s;
            return;
        }
        if (Same(m, "Visible")) {
            if (!put) return AnswerBool(r, book_->window_visible);
            book_->window_visible = ToBool(a.put);
            return;
        }
        if (Same(m, "Caption") && !put) return AnswerText(r, book_->name);
        NoSuch(m);
    }

private:
    std::shared_ptr<BookData> book_;
};

void CheckSaveName(const std::string& path) {
    if (Wide(path).size() > kMaxPath)
        Fail("The file could not be accessed. The path is too long (" + path + ")");
    const std::string name = NameOf(path);
    if (name.find_first_of("[]") != std::string::npos)
        Fail("Cannot access '" + name + "'. The name contains brackets.");
}

void WriteBook(BookData& book, const std::string& path, FileFormat format) {
    Book out;
    for (const auto& s : book.Of(true)) {
        auto sheet = std::make_shared<Sheet>(s->cells);
        sheet->name = s->name;
        out.sheets.push_back(sheet);
    }
    try {
        if (format == FileFormat::Xls)
            WriteXls(out, path);
        else
            WriteXlsx(out, path);
    } catch (const BookFileError& e) {
        Fail("Microsoft Excel cannot access the file '" + path + "'. " + e.what());
    }
}

class BookDisp final : public Disp {
public:
    explicit BookDisp(std::shared_ptr<BookData> book) : book_(std::move(book)) {}

protected:
    const std::vector<Member>& Members() const override {
        static const std::vector<Member> m = {
            {"Worksheets", {"Index"}},
            {"Sheets", {"Index"}},
            {"ActiveSheet", {}},
            {"Close", {"SaveChanges", "Filename", "RouteWorkbook"}},
            {"SaveAs",
             {"Filename", "FileFormat", "Password", "WriteResPassword", "ReadOnlyRecommended",
              "CreateBackup", "AccessMode", "ConflictResolution", "AddToMru", "TextCodepage",
              "TextVisualLayout", "Local"}},
            {"Save", {}},
            {"Saved", {}},
            {"Name", {}},
            {"FullName", {}},
            {"Path", {}},
            {"ReadOnly", {}},
            {"Activate", {}},
            {"FileFormat", {}},
            {"Date1904", {}},
        };
        return m;
    }
    void Call(std::string_view m, bool put, Args& a, VARIANT* r) override {
        book_->Check();
        if (Same(m, "Saved")) {
            if (!put) return AnswerBool(r, book_->saved);
            book_->saved = ToBool(a.put);
            return;
        }
        if (put) NoSuch(m);
        if (Same(m, "Worksheets") || Same(m, "Sheets")) {
            const bool only = Same(m, "Worksheets");
            if (a.Has(0)) return SheetsDisp::Item(book_, only, a.Get(0), r);
            return Give(r, new SheetsDisp(book_, only));
        }
        if (Same(m, "ActiveSheet")) {
            if (book_->sheets.empty()) return Nothing(r);
            return Give(
                r, new SheetDisp(book_, book_->sheets[static_cast<std::size_t>(book_->active)]));
        }
        if (Same(m, "Close")) {
            if (a.Has(0) && ToBool(a.Get(0))) {
                if (a.Has(1))
                    SaveAs(ToText(a.Get(1)), std::nullopt);
                else if (book_->path.empty())
                    Ask("Save As: where should '" + book_->name + "' be saved?");
                else
                    Save();
            } else if (!a.Has(0) && !book_->saved && g_app.alerts) {
                Ask("Do you want to save the changes you made to '" + book_->name + "'?");
            }
            book_->closed = true;
            g_app.Remove(book_.get());
            return AnswerBool(r, true);
        }
        if (Same(m, "SaveAs")) {
            std::optional<long> format;
            if (a.Has(1)) format = ToLong(a.Get(1));
            SaveAs(ToText(a.Need(0)), format);
            return;
        }
        if (Same(m, "Save")) {
            if (book_->path.empty()) Ask("Save As: where should '" + book_->name + "' be saved?");
            Save();
            return;
        }
        if (Same(m, "Name")) return AnswerText(r, book_->name);
        if (Same(m, "Date1904")) return AnswerBool(r, book_->date1904);
        if (Same(m, "FullName"))
            return AnswerText(r, book_->path.empty() ? book_->name : book_->path);
        if (Same(m, "Path")) {
            std::string folder = FolderOf(book_->path);
            if (!folder.empty()) folder.pop_back();
            return AnswerText(r, folder);
        }
        if (Same(m, "ReadOnly")) return AnswerBool(r, book_->read_only);
        if (Same(m, "Activate")) {
            g_app.Remove(book_.get());
            g_app.books.push_back(book_);
            return;
        }
        if (Same(m, "FileFormat")) return AnswerLong(r, book_->format == FileFormat::Xls ? 56 : 51);
        NoSuch(m);
    }

private:
    void Save() {
        if (book_->read_only)
            Fail("'" + book_->name +
                 "' is read-only. To save a copy, click OK, then give the "
                 "workbook a new name in the Save As dialog box.");
        CheckSaveName(book_->path);
        WriteBook(*book_, book_->path, book_->format);
        book_->saved = true;
    }
    void SaveAs(const std::string& path, std::optional<long> requested) {
        CheckSaveName(path);
        const std::string ext = ExtensionUpper(path);
        // The format asked for, else the book's own; the name's extension must fit it.
        const long format = requested ? *requested : (book_->format == FileFormat::Xls ? 56 : 51);
        const bool fits =
            (format == 56 && ext == ".XLS") || (format == 51 && ext == ".XLSX") || ext.empty();
        if (format != 56 && format != 51)
            Fail("SaveAs method of Workbook class failed (file format " + std::to_string(format) +
                 ")");
        if (!fits)
            Fail("This extension can not be used with the selected file type. Change the file "
                 "extension in the File name text box or select a different file type by "
                 "changing the Save as type.");
        const std::string target = ext.empty() ? path + (format == 56 ? ".xls" : ".xlsx") : path;
        if (GetFileAttributesW(Wide(target).c_str()) != INVALID_FILE_ATTRIBUTES && g_app.alerts)
            Ask("A file named '" + target +
                "' already exists in this location. Do you want to replace it?");
        WriteBook(*book_, target, format == 56 ? FileFormat::Xls : FileFormat::Xlsx);
        book_->path = target;
        book_->name = NameOf(target);
        book_->format = format == 56 ? FileFormat::Xls : FileFormat::Xlsx;
        book_->read_only = false;
        book_->saved = true;
    }

    std::shared_ptr<BookData> book_;
};

// ---- what a file says beyond its cells: sheets, their kinds and states, the window, links,
// the read-only recommendation and which program calculated it last ----

struct FileFacts {
    FileFormat content = FileFormat::Xlsx;
    struct SheetFact {
        std::string name;
        Kind kind = Kind::Worksheet;
        int visible = kSheetVisible;
    };
    std::vector<SheetFact> sheets;
    bool window_hidden = false, links = false, read_only_recommended = false;
    bool calculated_here = false;
    bool password = false; // encrypted: a FILEPASS record, or an encrypted package
    bool package_encrypted = false;
    bool macro_sheets = false;  // Excel 4.0 macro sheets
    bool macro_project = false; // a macro project whose Workbook_Open may run
};

std::string ZipPart(zip_t* z, const char* name) {
    zip_file_t* f = zip_fopen(z, name, 0);
    if (!f) return {};
    std::string out;
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(f);
    return out;
}

std::string Attribute(std::string_view tag, std::string_view name) {
    const std::string key = " " + std::string(name) + "=\"";
    const auto at = tag.find(key);
    if (at == std::string_view::npos) return {};
    const auto start = at + key.size();
    const auto end = tag.find('"', start);
    return std::string(tag.substr(start, end - start));
}

std::vector<std::string_view> Tags(std::string_view xml, std::string_view element) {
    std::vector<std::string_view> out;
    const std::string open = "<" + std::string(element);
    for (std::size_t at = xml.find(open); at != std::string_view::npos;
         at = xml.find(open, at + 1)) {
        const char next = at + open.size() < xml.size() ? xml[at + open.size()] : '>';
        if (next != ' ' && next != '/' && next != '>') continue;
        out.push_back(xml.substr(at, xml.find('>', at) - at + 1));
    }
    return out;
}

std::string XmlText(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    for (const auto& [from, to] : entities)
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, std::strlen(from), to);
    return text;
}

void XlsxFacts(const std::string& path, FileFacts& facts) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!z) return;
    const std::string book = ZipPart(z, "xl/workbook.xml");
    const std::string rels = ZipPart(z, "xl/_rels/workbook.xml.rels");
    std::map<std::string, std::string> types;
    for (auto tag : Tags(rels, "Relationship"))
        types[Attribute(tag, "Id")] = Attribute(tag, "Type");
    for (auto tag : Tags(book, "sheet")) {
        FileFacts::SheetFact s;
        s.name = XmlText(Attribute(tag, "name"));
        const std::string state = Attribute(tag, "state");
        s.visible = state == "hidden" ? 0 : state == "veryHidden" ? 2 : kSheetVisible;
        const std::string type = types[Attribute(tag, "r:id")];
        if (type.ends_with("acrosheet")) { // xlMacrosheet, xlIntlMacrosheet
            facts.macro_sheets = true;
            continue;
        }
        s.kind = type.ends_with("/chartsheet") ? Kind::Chart : Kind::Worksheet;
        facts.sheets.push_back(s);
    }
    for (auto tag : Tags(book, "workbookView"))
        facts.window_hidden = Attribute(tag, "visibility") == "hidden";
    for (auto tag : Tags(book, "fileSharing"))
        facts.read_only_recommended = Attribute(tag, "readOnlyRecommended") == "1" ||
                                      Attribute(tag, "readOnlyRecommended") == "true";
    for (auto tag : Tags(book, "calcPr"))
        facts.calculated_here = std::atol(Attribute(tag, "calcId").c_str()) >= 191029;
    const zip_int64_t entries = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        if (name && std::string_view(name).starts_with("xl/externalLinks/")) facts.links = true;
        if (name && std::string_view(name).starts_with("xl/macrosheets/"))
            facts.macro_sheets = true;
        if (name && std::string_view(name) == "xl/vbaProject.bin") facts.macro_project = true;
    }
    zip_close(z);
}

void XlsFacts(const std::vector<std::uint8_t>& file, FileFacts& facts) {
    static constexpr std::u16string_view kNames[] = {u"Workbook", u"Book"};
    static constexpr std::u16string_view kEncrypted[] = {u"EncryptionInfo", u"EncryptedPackage"};
    std::vector<std::uint8_t> stream;
    try {
        stream = ReadCompoundFileStream(file, kNames);
    } catch (const BookFileError&) {
        try { // an encrypted package (an .xlsx protected by a password) instead of a book
            ReadCompoundFileStream(file, kEncrypted);
            facts.password = facts.package_encrypted = true;
        } catch (const BookFileError&) {
        }
        return;
    }
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        const unsigned type = stream[at] | (stream[at + 1] << 8);
        const std::size_t size = stream[at + 2] | (stream[at + 3] << 8);
        const std::uint8_t* data = stream.data() + at + 4;
        if (at + 4 + size > stream.size()) break;
        if (type == 0x0085 && size >= 8) { // BOUNDSHEET
            FileFacts::SheetFact s;
            s.visible = (data[4] & 3) == 0 ? kSheetVisible : (data[4] & 3) == 1 ? 0 : 2;
            s.kind = data[5] == 2 ? Kind::Chart : Kind::Worksheet;
            const std::size_t n = data[6];
            if (data[7] & 1) {
                std::wstring w;
                for (std::size_t i = 0; i < n && 8 + 2 * i + 1 < size; ++i)
                    w += static_cast<wchar_t>(data[8 + 2 * i] | (data[9 + 2 * i] << 8));
                s.name = Utf8(w.data(), w.size());
            } else {
                std::wstring w;
                for (std::size_t i = 0; i < n && 8 + i < size; ++i)
                    w += static_cast<wchar_t>(data[8 + i]);
                s.name = Utf8(w.data(), w.size());
            }
            if (data[5] == 0 || data[5] == 2) facts.sheets.push_back(s);
            if (data[5] == 1) facts.macro_sheets = true;
        } else if (type == 0x003D && size >= 10) { // WINDOW1
            facts.window_hidden = (data[8] & 1) != 0;
        } else if (type == 0x005B && size >= 2) { // FILESHARING
            facts.read_only_recommended = (data[0] | (data[1] << 8)) != 0;
        } else if (type == 0x01AE && size >= 4) { // SUPBOOK: one not of this book is a link
            const unsigned kind = data[2] | (data[3] << 8);
            if (kind != 0x0401 && kind != 0x3A01) facts.links = true;
        } else if (type == 0x002F) { // FILEPASS: the rest is encrypted
            facts.password = true;
            break;
        } else if (type == 0x000A) { // EOF of the globals
            break;
        }
        at += 4 + size;
    }
}

// The number formats of a sheet's cells other than General, by (row, column) from 1, as a file
// gives them.
std::map<std::pair<int, int>, std::string> FormatsOf(const Book& book, const Sheet& sheet) {
    std::map<std::pair<int, int>, std::string> formats;
    for (const auto& cell : sheet.Cells())
        if (cell.format != NumberFormats::kGeneral)
            formats[{static_cast<int>(cell.row) + 1, static_cast<int>(cell.col) + 1}] =
                book.formats.Code(cell.format);
    return formats;
}

class WorkbooksDisp final : public Disp {
protected:
    const std::vector<Member>& Members() const override {
        static const std::vector<Member> m = {
            {"Add", {"Template"}},
            {"Open",
             {"Filename", "UpdateLinks", "ReadOnly", "Format", "Password", "WriteResPassword",
              "IgnoreReadOnlyRecommended", "Origin", "Delimiter", "Editable", "Notify", "Converter",
              "AddToMru", "Local", "CorruptLoad"}},
            {"Count", {}},
            {"Item", {"Index"}},
            {"Close", {}},
        };
        return m;
    }
    int DefaultMember() const override { return 3; }
    void Call(std::string_view m, bool put, Args& a, VARIANT* r) override {
        if (put) NoSuch(m);
        if (Same(m, "Add")) {
            auto book = std::make_shared<BookData>();
            book->name = "Book" + std::to_string(g_app.next_book++);
            auto sheet = std::make_shared<SheetData>();
            sheet->name = "Sheet1";
            book->sheets.push_back(sheet);
            g_app.books.push_back(book);
            return Give(r, new BookDisp(book));
        }
        if (Same(m, "Open")) return Give(r, Open(a));
        if (Same(m, "Count")) return AnswerLong(r, static_cast<long>(g_app.books.size()));
        if (Same(m, "Item")) return Item(a.Need(0), r);
        if (Same(m, "Close")) {
            for (const auto& b : g_app.books)
                if (!b->saved && g_app.alerts)
                    Ask("Do you want to save the changes you made to '" + b->name + "'?");
            for (const auto& b : g_app.books)
                b->closed = true;
            g_app.books.clear();
            return;
        }
        NoSuch(m);
    }

public:
    static void Item(const VARIANT* index, VARIANT* r) {
        if (V_VT(index) == VT_BSTR) {
            const std::string name = ToText(index);
            for (const auto& b : g_app.books)
                if (Same(b->name, name)) return Give(r, new BookDisp(b));
        } else {
            const long i = ToLong(index);
            if (i >= 1 && i <= static_cast<long>(g_app.books.size()))
                return Give(r, new BookDisp(g_app.books[static_cast<std::size_t>(i - 1)]));
        }
        Fail("Subscript out of range", DISP_E_BADINDEX);
    }

private:
    static BookDisp* Open(const Args& a) {
        const std::string path = ToText(a.Need(0));
        const std::string name = NameOf(path);
        if (Wide(path).size() > kMaxPath)
            Fail("Sorry, we couldn't find " + path +
                 ". Is it possible it was moved, renamed or "
                 "deleted? (the path is longer than the application opens)");
        std::vector<std::uint8_t> bytes;
        {
            std::ifstream in(Wide(path).c_str(), std::ios::binary);
            if (!in)
                Fail("Sorry, we couldn't find " + path +
                     ". Is it possible it was moved, renamed "
                     "or deleted?");
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        for (const auto& b : g_app.books)
            if (Same(b->name, name))
                Fail("A document with the name '" + name + "' is already open.");
        FileFacts facts;
        const bool compound = bytes.size() >= 4 && bytes[0] == 0xD0 && bytes[1] == 0xCF &&
                              bytes[2] == 0x11 && bytes[3] == 0xE0;
        const bool zip = bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K';
        if (compound)
            XlsFacts(bytes, facts);
        else if (zip)
            XlsxFacts(path, facts);
        // The extension hardening: content and name must agree, or the user is asked, alerts
        // or not. (An encrypted package is how a protected .xlsx is stored.)
        const std::string ext = ExtensionUpper(path);
        const bool binary = compound && !facts.package_encrypted;
        const bool package = zip || facts.package_encrypted;
        const bool mismatch =
            (ext == ".XLS" && !binary) || ((ext == ".XLSX" || ext == ".XLSM") && !package);
        if (mismatch)
            Ask("The file format and extension of '" + name +
                "' don't match. The file could be "
                "corrupted or unsafe. Unless you trust its source, don't open it. Do you want to "
                "open it anyway?");
        if (!compound && !zip)
            Fail("Excel cannot open the file '" + name +
                 "' because the file format or file "
                 "extension is not valid.");
        facts.content = binary ? FileFormat::Xls : FileFormat::Xlsx;
        // A book protected by a password: without one given, the user is asked for it, alerts or
        // not; none given here is ever right.
        if (facts.password) {
            if (!a.Has(4)) Ask("'" + name + "' is protected. Password:");
            Fail("The password you supplied is not correct. Verify that the CAPS LOCK key is off "
                 "and be sure to use the correct capitalization.");
        }
        if (facts.macro_sheets) {
            if (g_app.automation_security == kMacrosDisabled)
                Ask("'" + name +
                    "' contains Excel 4.0 macros. Macros have been disabled; do you want to open "
                    "the file?");
            if (g_app.automation_security == kMacrosByUi)
                Ask("Security Warning: '" + name + "' contains Excel 4.0 macros. Enable them?");
            Journal("macro " + name + ": Excel 4.0 macro sheets enabled");
        }
        if (facts.macro_project) {
            if (g_app.automation_security == kMacrosByUi)
                Ask("Security Warning: macros in '" + name + "' have been disabled. Enable?");
            if (g_app.automation_security == kMacrosEnabled && g_app.events)
                Journal("macro " + name + ": Workbook_Open ran");
        }
        if (facts.links && !a.Has(1) && g_app.alerts)
            Ask("This workbook contains links to one or more external sources that could be "
                "unsafe. If you trust the links, update them to get the latest data.");
        bool read_only = a.Has(2) && ToBool(a.Get(2));
        const bool ignore_recommendation = a.Has(6) && ToBool(a.Get(6));
        if (facts.read_only_recommended && !ignore_recommendation && !read_only) {
            if (g_app.alerts)
                Ask("'" + name +
                    "' should be opened as read-only unless you need to save "
                    "changes to it. Open as read-only?");
            read_only = true; // the default answer
        }
        Book data;
        try {
            data = compound ? ReadXls(path) : ReadXlsx(path);
        } catch (const BookFileError& e) {
            Fail("Excel cannot open the file '" + name +
                 "' because the file format or file "
                 "extension is not valid. (" +
                 e.what() + ")");
        }
        Journal("open " + name);
        auto book = std::make_shared<BookData>();
        book->name = name;
        book->path = path;
        book->format = facts.content;
        book->read_only = read_only;
        book->window_visible = !facts.window_hidden;
        book->date1904 = data.date1904;
        // The reader gives the first worksheet's cells; the other sheets are known by name only.
        bool first = true;
        for (const auto& f : facts.sheets) {
            auto s = std::make_shared<SheetData>();
            s->name = f.name;
            s->kind = f.kind;
            s->visible = f.visible;
            if (first && f.kind == Kind::Worksheet && !data.sheets.empty()) {
                s->cells = *data.sheets.front();
                s->formats = FormatsOf(data, *data.sheets.front());
                first = false;
            }
            book->sheets.push_back(s);
        }
        if (facts.sheets.empty())
            for (const auto& sheet : data.sheets) {
                auto s = std::make_shared<SheetData>();
                s->name = sheet->name;
                s->cells = *sheet;
                s->formats = FormatsOf(data, *sheet);
                book->sheets.push_back(s);
            }
        for (std::size_t i = 0; i < book->sheets.size(); ++i)
            if (book->sheets[i]->visible == kSheetVisible) {
                book->active = static_cast<int>(i);
                break;
            }
        // Calculated by another program: recalculated on opening, the book is changed.
        book->saved = facts.calculated_here;
        g_app.books.push_back(book);
        return new BookDisp(book);
    }
};

class AppDisp final : public Disp {
protected:
    const std::vector<Member>& Members() const override {
        static const std::vector<Member> m = {
            {"Visible", {}},
            {"DisplayAlerts", {}},
            {"UserControl", {}},
            {"ScreenUpdating", {}},
            {"Interactive", {}},
            {"Workbooks", {"Index"}},
            {"ActiveWorkbook", {}},
            {"ActiveSheet", {}},
            {"ActiveWindow", {}},
            {"Version", {}},
            {"Name", {}},
            {"Caption", {}},
            {"Quit", {}},
            {"Hwnd", {}},
            {"WindowState", {}},
            {"EnableEvents", {}},
            {"AutomationSecurity", {}},
        };
        return m;
    }
    int DefaultMember() const override { return 10; }
    void Call(std::string_view m, bool put, Args& a, VARIANT* r) override {
        struct Flag {
            const char* name;
            bool* value;
        };
        for (const Flag& f :
             {Flag{"Visible", &g_app.visible}, Flag{"DisplayAlerts", &g_app.alerts},
              Flag{"UserControl", &g_app.user_control},
              Flag{"ScreenUpdating", &g_app.screen_updating},
              Flag{"Interactive", &g_app.interactive}, Flag{"EnableEvents", &g_app.events}}) {
            if (!Same(m, f.name)) continue;
            if (!put) return AnswerBool(r, Same(m, "UserControl") ? g_app.UserControl() : *f.value);
            *f.value = ToBool(a.put);
            return;
        }
        if (Same(m, "WindowState")) {
            if (!put) return AnswerLong(r, kNormal);
            return;
        }
        if (Same(m, "AutomationSecurity")) {
            if (!put) return AnswerLong(r, g_app.automation_security);
            const long mode = ToLong(a.put);
            if (mode < kMacrosEnabled || mode > kMacrosDisabled)
                Fail("Unable to set the AutomationSecurity property of the Application class");
            g_app.automation_security = mode;
            return;
        }
        if (put) NoSuch(m);
        if (Same(m, "Workbooks")) {
            if (a.Has(0)) return WorkbooksDisp::Item(a.Get(0), r);
            return Give(r, new WorkbooksDisp);
        }
        if (Same(m, "ActiveWorkbook")) {
            auto book = g_app.Active();
            if (!book) return Nothing(r);
            return Give(r, new BookDisp(book));
        }
        if (Same(m, "ActiveSheet")) {
            auto book = g_app.Active();
            if (!book || book->sheets.empty()) return Nothing(r);
            return Give(r,
                        new SheetDisp(book, book->sheets[static_cast<std::size_t>(book->active)]));
        }
        if (Same(m, "ActiveWindow")) {
            // A book whose window is hidden has no active window.
            for (auto it = g_app.books.rbegin(); it != g_app.books.rend(); ++it)
                if ((*it)->window_visible) return Give(r, new WindowDisp(*it));
            return Nothing(r);
        }
        if (Same(m, "Version")) return AnswerText(r, "16.0");
        if (Same(m, "Name")) return AnswerText(r, "Microsoft Excel");
        if (Same(m, "Caption")) {
            auto book = g_app.Active();
            return AnswerText(r, book ? book->name + " - Excel" : "Excel");
        }
        if (Same(m, "Hwnd")) return AnswerLong(r, 0);
        if (Same(m, "Quit")) {
            // With the alerts off every unsaved book goes unasked, whoever's it is.
            int unsaved = 0;
            for (const auto& b : g_app.books) {
                if (!b->saved && g_app.alerts)
                    Ask("Do you want to save the changes you made to '" + b->name + "'?");
                unsaved += b->saved ? 0 : 1;
            }
            Journal("quit " + std::to_string(GetCurrentProcessId()) + " books=" +
                    std::to_string(g_app.books.size()) + " discarded=" + std::to_string(unsaved));
            for (const auto& b : g_app.books)
                b->closed = true;
            g_app.books.clear();
            g_app.visible = false;
            g_app.quit = true;
            return;
        }
        NoSuch(m);
    }
};

// ---- the server ----

class Filter final : public IMessageFilter {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMessageFilter)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // While told to, every incoming call is answered "retry later", as while a cell is edited.
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        if (g_reject_after < 0 || g_reject_done || g_invokes < g_reject_after)
            return SERVERCALL_ISHANDLED;
        if (!g_rejecting) {
            g_rejecting = true;
            g_reject_started = GetTickCount();
        }
        if (GetTickCount() - g_reject_started >= static_cast<DWORD>(g_reject_for_ms)) {
            g_reject_done = true;
            return SERVERCALL_ISHANDLED;
        }
        ++g_rejected;
        return SERVERCALL_RETRYLATER;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return ~0u; }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
        return PENDINGMSG_WAITDEFPROCESS;
    }
};

DWORD g_cookie = 0;

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (g_served) return CO_E_SERVER_STOPPING;
        // One instance per process: the next client starts a process of its own.
        g_served = true;
        CoRevokeClassObject(g_cookie);
        auto* app = new AppDisp;
        const HRESULT hr = app->QueryInterface(riid, out);
        app->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

bool SetKey(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY h;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

int Register() {
    const std::wstring clsid_key = std::wstring(L"CLSID\\") + kClsidText;
    const bool ok = SetKey(kProgId, nullptr, L"Spreadsheet application stand-in") &&
                    SetKey(std::wstring(kProgId) + L"\\CLSID", nullptr, kClsidText) &&
                    SetKey(clsid_key, nullptr, L"Spreadsheet application stand-in") &&
                    SetKey(clsid_key + L"\\ProgID", nullptr, kProgId) &&
                    SetKey(clsid_key + L"\\LocalServer32", nullptr, L"\"" + g_exe + L"\"");
    return ok ? 0 : 1;
}

// The class registered with a server program that is not there (an uninstalled or broken
// installation).
int RegisterBroken() {
    const std::wstring clsid_key = std::wstring(L"CLSID\\") + kClsidText;
    const std::wstring missing =
        g_exe.substr(0, g_exe.find_last_of(L"\\/") + 1) + L"no_such_folder\\missing_server.exe";
    const bool ok = SetKey(kProgId, nullptr, L"Spreadsheet application stand-in") &&
                    SetKey(std::wstring(kProgId) + L"\\CLSID", nullptr, kClsidText) &&
                    SetKey(clsid_key, nullptr, L"Spreadsheet application stand-in") &&
                    SetKey(clsid_key + L"\\ProgID", nullptr, kProgId) &&
                    SetKey(clsid_key + L"\\LocalServer32", nullptr, L"\"" + missing + L"\"");
    return ok ? 0 : 1;
}

int Unregister() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClsidText).c_str());
    return 0;
}

int Serve() {
    g_main_thread = GetCurrentThreadId();
    ReadControl();
    Journal("start " + std::to_string(GetCurrentProcessId()));
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    Filter filter;
    IMessageFilter* previous = nullptr;
    CoRegisterMessageFilter(&filter, &previous);
    static Factory factory;
    HRESULT hr =
        CoRegisterClassObject(kClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &g_cookie);
    if (SUCCEEDED(hr)) {
        // Nobody asking for an instance within a minute: nothing to serve.
        SetTimer(nullptr, 0, 60000, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr && (g_live == 0 || !g_served)) break;
            DispatchMessageW(&msg);
        }
        if (!g_served) CoRevokeClassObject(g_cookie);
    }
    CoRegisterMessageFilter(previous, nullptr);
    Journal("end " + std::to_string(GetCurrentProcessId()) +
            " invokes=" + std::to_string(g_invokes) + " lookups=" + std::to_string(g_lookups) +
            " rejected=" + std::to_string(g_rejected));
    CoUninitialize();
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    g_exe.assign(path, n);
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (!arg.empty() && (arg[0] == L'/' || arg[0] == L'-')) arg.erase(0, 1);
        if (_wcsicmp(arg.c_str(), L"RegServer") == 0) return Register();
        if (_wcsicmp(arg.c_str(), L"RegBroken") == 0) return RegisterBroken();
        if (_wcsicmp(arg.c_str(), L"UnregServer") == 0) return Unregister();
    }
    return Serve();
}
