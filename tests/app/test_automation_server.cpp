// An in-process automation server for the tests: registered under "Excel.Application", it serves
// the embedded spreadsheet application through IDispatch, so that a client goes through the
// system's class lookup, creation, name lookup, invoke and release.
//
// Besides the server entry points the DLL exports hooks for the tests: the calls it answered, a
// member whose calls fail, and the number of its objects still referenced.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <mutex>
#include <string>

#include "workbook/automation/com_automation.h"
#include "workbook/embedded/excel_app.h"

namespace {

using namespace qs::workbook;

// {5B0C6E1D-8F3A-4C52-9E7B-1D2A3F4C5E61}
const CLSID kClsid = {0x5b0c6e1d, 0x8f3a, 0x4c52, {0x9e, 0x7b, 0x1d, 0x2a, 0x3f, 0x4c, 0x5e, 0x61}};
const wchar_t kClsidText[] = L"{5B0C6E1D-8F3A-4C52-9E7B-1D2A3F4C5E61}";
const wchar_t kProgId[] = L"Excel.Application";

HMODULE g_module = nullptr;
std::atomic<long> g_locks{0};

std::mutex g_mutex;
std::string g_log;       // one "Member;" per call, as the client spelt it
std::string g_fail_at;   // calls of this member fail (compared without case)
long g_applications = 0; // application objects made

// Passes every call on to the embedded object, noting it; objects answered are wrapped in turn.
class Recorder final : public Object {
public:
    explicit Recorder(ObjectPtr inner) : inner_(std::move(inner)) {}
    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs& named) override {
        {
            std::lock_guard lock(g_mutex);
            g_log += std::string(member) + ";";
            if (!g_fail_at.empty() && NameIs(member, g_fail_at))
                throw AutomationError("scripted failure of \"" + std::string(member) + "\"");
        }
        Variant answer = inner_->Invoke(member, kind, args, named);
        if (answer.IsObject())
            return Variant(ObjectPtr(std::make_shared<Recorder>(answer.AsObject())));
        return answer;
    }

private:
    ObjectPtr inner_;
};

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
        {
            std::lock_guard lock(g_mutex);
            ++g_applications;
        }
        IDispatch* dispatch = ExposeObject(std::make_shared<Recorder>(NewExcelApplication()));
        HRESULT hr = dispatch->QueryInterface(riid, out);
        dispatch->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

Factory g_factory;

bool SetKey(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY h;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE
    DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return ExposedObjectCount() == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

// Registers the class: the name, its class id and this DLL. (Wine looks classes up in the
// machine's part of the registry only, so they go there, through HKEY_CLASSES_ROOT.)
__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return E_FAIL;
    const std::wstring classes;
    const std::wstring clsid_key = classes + L"CLSID\\" + kClsidText;
    bool ok = SetKey(classes + kProgId, nullptr, L"Test spreadsheet application") &&
              SetKey(classes + kProgId + L"\\CLSID", nullptr, kClsidText) &&
              SetKey(clsid_key, nullptr, L"Test spreadsheet application") &&
              SetKey(clsid_key + L"\\ProgID", nullptr, kProgId) &&
              SetKey(clsid_key + L"\\InprocServer32", nullptr, path) &&
              SetKey(clsid_key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    return ok ? S_OK : E_FAIL;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClsidText).c_str());
    return S_OK;
}

// Test hooks.
__declspec(dllexport) long TestServerLiveObjects() {
    return ExposedObjectCount();
}

__declspec(dllexport) long TestServerApplications() {
    std::lock_guard lock(g_mutex);
    return g_applications;
}

// Copies the call log (NUL-terminated, cut to size) and empties it.
__declspec(dllexport) void TestServerTakeLog(char* out, unsigned size) {
    std::lock_guard lock(g_mutex);
    if (size == 0) return;
    std::string text = g_log.substr(0, size - 1);
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = '\0';
    g_log.clear();
}

__declspec(dllexport) void TestServerFailAt(const char* member) {
    std::lock_guard lock(g_mutex);
    g_fail_at = member ? member : "";
}

} // extern "C"
