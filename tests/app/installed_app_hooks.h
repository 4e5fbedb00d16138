// The stand-in of the installed application (installed_app_server.exe, beside the test program):
// its registration as the local server of "Excel.Application", its control file and its journal.
#pragma once

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qs::test {

class InstalledApp {
public:
    InstalledApp() {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        exe_.assign(path, n);
        exe_ = exe_.substr(0, exe_.find_last_of(L"\\/") + 1) + L"installed_app_server.exe";
    }
    bool found() const { return GetFileAttributesW(exe_.c_str()) != INVALID_FILE_ATTRIBUTES; }

    // The program registers itself (as the real one does when asked to).
    bool Register() { return Run(L"/RegServer") == 0; }
    // The class registered with a server program that does not exist.
    bool RegisterBroken() { return Run(L"/RegBroken") == 0; }
    void Unregister() { Run(L"/UnregServer"); }

    // Lines of the control file the next instances read when they start ("reject_after=N",
    // "reject_for_ms=N", "user_book_after=N", "die_at=MEMBER:N"); empty: none.
    void Control(const std::string& text) {
        std::ofstream out((exe_ + L".control").c_str(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    void ClearJournal() { DeleteFileW((exe_ + L".journal").c_str()); }
    std::string Journal() const {
        std::ifstream in((exe_ + L".journal").c_str(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The journal's lines that start with prefix (the prefix taken off).
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(Journal());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    std::vector<std::string> Questions() const { return Lines("question "); }
    std::vector<std::string> Left() const { return Lines("left "); }
    int Started() const { return static_cast<int>(Lines("start ").size()); }
    // The sum of a count ("invokes", "lookups", "rejected") over the instances that ended.
    long Count(const std::string& key) const {
        long sum = 0;
        for (const auto& line : Lines("end ")) {
            const auto at = line.find(" " + key + "=");
            if (at != std::string::npos) sum += std::atol(line.c_str() + at + key.size() + 2);
        }
        return sum;
    }

    // Waits up to timeout for every instance the journal saw start to end; ends those still
    // running after it and answers how many of them had not come to their end (an instance that
    // wrote its last line is only slow to go away).
    int EndAll(DWORD timeout_ms) {
        int left = 0;
        const DWORD start = GetTickCount();
        std::vector<DWORD> ended;
        for (const auto& line : Lines("end "))
            ended.push_back(static_cast<DWORD>(std::atol(line.c_str())));
        for (const auto& line : Lines("start ")) {
            const DWORD pid = static_cast<DWORD>(std::atol(line.c_str()));
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
            if (!process) continue;
            const DWORD spent = GetTickCount() - start;
            if (WaitForSingleObject(process, spent < timeout_ms ? timeout_ms - spent : 0) !=
                WAIT_OBJECT_0) {
                if (std::find(ended.begin(), ended.end(), pid) == ended.end()) ++left;
                TerminateProcess(process, 1);
                WaitForSingleObject(process, 5000);
            }
            CloseHandle(process);
        }
        return left;
    }

private:
    int Run(const wchar_t* argument) {
        std::wstring command = L"\"" + exe_ + L"\" " + argument;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &si, &pi))
            return -1;
        WaitForSingleObject(pi.hProcess, 30000);
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return static_cast<int>(code);
    }

    std::wstring exe_;
};

} // namespace qs::test
