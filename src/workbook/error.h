// Why a workbook operation failed, as a kind the caller can act on. The window and the command
// line choose the words for a kind in one table (src/app/error_text.cpp); the English detail is
// for the command line's fallback and for logs, and nothing ever reads it back.
//
// A new reason for a failure gets a kind here and its Japanese text in that table.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace qs::workbook {

enum class ErrorKind {
    Other, // a failure of an automation call with nothing more to say; the detail tells what

    // The spreadsheet application.
    NoApplication,   // no application of the kind asked for on this system
    ApplicationBusy, // the installed application kept refusing calls (a cell being edited)
    // The installed application is registered but could not be started (its server is missing,
    // failed to start or did not answer in time).
    ApplicationNotStarted,
    ApplicationGone, // the installed application stopped answering during the run (it ended)

    // Files: reaching them.
    NoSuchFile,
    CannotOpenFile,
    CannotReadFile,
    CannotCreateFile,
    CannotWriteFile,

    // Files: what they hold.
    NotWorkbook,       // some other kind of file
    OldBinaryBook,     // a binary workbook of a version before Excel 5 (Excel 4.0 and older)
    HtmlFile,          // a web page without a table
    DamagedBook,       // a workbook whose structure does not hold together
    PasswordProtected, // encrypted with a password: only a spreadsheet application opens it
    UnknownEncoding,   // text in a character encoding this program does not read
    BookTooLarge,      // announces more than the reader takes
    NoSheet,           // a workbook without any worksheet
    OutOfMemory,

    // Reading cells.
    FormulaResultNotStored, // a formula whose result only a spreadsheet application can compute
    CoveredByMergedCell,    // a memo cell inside a merged cell that starts in a row above

    // Writing: what does not fit the format.
    TooManyRows,
    TooManyColumns,
    CellTooLong,
};

// What was being done with the file named in an error.
enum class FileAction { None, Open, Save };

struct Error {
    Error() = default;
    Error(ErrorKind k, std::string english, FileAction a = FileAction::None, std::string file = {},
          int system_code = 0)
        : kind(k), detail(std::move(english)), action(a), path(std::move(file)), code(system_code) {
    }

    ErrorKind kind = ErrorKind::Other;
    std::string detail; // English, one line
    FileAction action = FileAction::None;
    std::string path; // the workbook file, when the failure concerns one
    int code = 0;     // the system's error code, when there is one

    // One English line: "cannot open "PATH": detail", or the detail alone without a file.
    std::string Describe() const {
        if (action == FileAction::None || path.empty()) return detail;
        return std::string(action == FileAction::Open ? "cannot open \"" : "cannot save \"") +
               path + "\": " + detail;
    }
    // The same error, about the file path being opened or saved.
    Error About(FileAction a, std::string file) const {
        Error e = *this;
        e.action = a;
        e.path = std::move(file);
        return e;
    }
};

// A value or the error that kept it from being made: returned where the caller decides what a
// failure means.
template <class T> class Expected {
public:
    Expected(T value) : v_(std::move(value)) {}
    Expected(Error error) : v_(std::move(error)) {}
    explicit operator bool() const { return v_.index() == 0; }
    T& operator*() { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// The error of an automation call, thrown through the late-bound calls; what() is the English line.
class AutomationError : public std::runtime_error {
public:
    explicit AutomationError(const std::string& detail)
        : AutomationError(Error{ErrorKind::Other, detail}) {}
    explicit AutomationError(Error e) : std::runtime_error(e.Describe()), error_(std::move(e)) {}
    const Error& error() const { return error_; }

private:
    Error error_;
};

// A failure to read or write a workbook file, thrown inside the file formats' readers and writers
// and turned into a value or an automation error where their callers decide.
class BookFileError : public std::runtime_error {
public:
    BookFileError(ErrorKind kind, const std::string& detail, int system_code = 0)
        : std::runtime_error(detail), error_{kind, detail, FileAction::None, {}, system_code} {}
    const Error& error() const { return error_; }

private:
    Error error_;
};

} // namespace qs::workbook
