// The test automation server's DLL, beside the test program: registration and its test hooks.
#pragma once

#include <windows.h>

#include <string>

namespace qs::test {

// The test server's DLL, beside this program, and its hooks.
class Server {
public:
    // Looks for the DLL next to the running program: with "C:\t\app.exe" the folder part up to the
    // last '\' or '/' gives "C:\t\test_automation_server.dll". If there is no separator,
    // find_last_of gives npos, and npos + 1 is 0, so the bare file name is used. If loading fails,
    // every entry point stays null.
    Server() {
        wchar_t path[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file(path, n);
        file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"test_automation_server.dll";
        module_ = LoadLibraryW(file.c_str());
        if (!module_) return;
        register_ = Get<HRESULT(STDAPICALLTYPE*)()>("DllRegisterServer");
        unregister_ = Get<HRESULT(STDAPICALLTYPE*)()>("DllUnregisterServer");
        live_ = Get<long (*)()>("TestServerLiveObjects");
        applications_ = Get<long (*)()>("TestServerApplications");
        take_log_ = Get<void (*)(char*, unsigned)>("TestServerTakeLog");
        fail_at_ = Get<void (*)(const char*)>("TestServerFailAt");
    }
    ~Server() {
        if (module_) FreeLibrary(module_);
    }
    // Counts as loaded when the module, DllRegisterServer and TestServerTakeLog were all found.
    bool loaded() const { return module_ && register_ && take_log_; }
    bool Register() { return register_() == S_OK; }
    void Unregister() { unregister_(); }
    long LiveObjects() { return live_(); }
    long Applications() { return applications_(); }
    // The server copies at most size - 1 characters and ends them with a NUL, so building the
    // result from c_str() trims it to the log's length. A log past 1 MiB is cut, and the server's
    // log is emptied either way.
    std::string TakeLog() {
        std::string buffer(1 << 20, '\0');
        take_log_(buffer.data(), static_cast<unsigned>(buffer.size()));
        return buffer.c_str();
    }
    void FailAt(const char* member) { fail_at_(member); }

private:
    // Converts through void* from the FARPROC that GetProcAddress returns, giving null when the
    // export is absent.
    template <class F> F Get(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    HMODULE module_ = nullptr;
    HRESULT(STDAPICALLTYPE* register_)() = nullptr;
    HRESULT(STDAPICALLTYPE* unregister_)() = nullptr;
    long (*live_)() = nullptr;
    long (*applications_)() = nullptr;
    void (*take_log_)(char*, unsigned) = nullptr;
    void (*fail_at_)(const char*) = nullptr;
};

} // namespace qs::test
