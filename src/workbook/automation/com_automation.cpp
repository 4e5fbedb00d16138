#include "workbook/automation/com_automation.h"

#include <windows.h>

#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace qs::workbook {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters expected");

namespace {

std::wstring Wide(std::string_view utf8) {
    std::u16string u = utf8::ToUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string Narrow(const wchar_t* s, std::size_t n) {
    if (!s) return {};
    return utf8::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

std::string FromBstr(BSTR s) {
    return Narrow(s, s ? SysStringLen(s) : 0);
}

// The system's text for an error code, with the code.
std::string SystemText(HRESULT hr) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) {
        while (n && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' '))
            --n;
        text = Narrow(buffer, n);
    }
    if (buffer) LocalFree(buffer);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return text.empty() ? std::string("error ") + code : text + " (" + code + ")";
}

// The application's process is gone (it ended or was ended while the run went on): every call
// fails from here on.
bool IsApplicationGone(HRESULT hr) {
    return hr == RPC_E_DISCONNECTED || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
           hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
           hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE);
}

// VARIANTs that are cleared when they go.
class VariantArray {
public:
    explicit VariantArray(std::size_t n) : items_(n) {
        for (auto& v : items_)
            VariantInit(&v);
    }
    ~VariantArray() {
        for (auto& v : items_)
            VariantClear(&v);
    }
    VariantArray(const VariantArray&) = delete;
    VariantArray& operator=(const VariantArray&) = delete;
    VARIANT* data() { return items_.data(); }
    VARIANT& operator[](std::size_t i) { return items_[i]; }

private:
    std::vector<VARIANT> items_;
};

class ComObject final : public Object {
public:
    explicit ComObject(IDispatch* adopted) : dispatch_(adopted) {}
    ~ComObject() override {
        if (dispatch_) dispatch_->Release();
    }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    IDispatch* dispatch() const { return dispatch_; }

    Variant Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                   const NamedArgs& named) override;

private:
    IDispatch* dispatch_;
};

// The DISPIDs of the member and of the named arguments, asked of the object in one lookup.
void LookUp(IDispatch* dispatch, std::string_view member, const NamedArgs& named, DISPID& member_id,
            std::vector<DISPID>& named_ids) {
    member_id = DISPID_VALUE;
    named_ids.clear();
    if (member.empty() && named.empty()) return;
    if (member.empty())
        throw AutomationError("a named argument needs a member name, not the default member");
    std::vector<std::wstring> names{Wide(member)};
    for (const auto& arg : named)
        names.push_back(Wide(arg.name));
    std::vector<LPOLESTR> pointers;
    for (auto& n : names)
        pointers.push_back(n.data());
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    HRESULT hr =
        dispatch->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()),
                                LOCALE_USER_DEFAULT, ids.data());
    if (FAILED(hr)) {
        if (IsApplicationGone(hr))
            throw AutomationError(Error{ErrorKind::ApplicationGone,
                                        "\"" + std::string(member) + "\": " + SystemText(hr)});
        if (hr == DISP_E_UNKNOWNNAME) {
            if (ids[0] == DISPID_UNKNOWN)
                throw AutomationError("unknown name \"" + std::string(member) + "\"");
            for (std::size_t i = 1; i < ids.size(); ++i)
                if (ids[i] == DISPID_UNKNOWN)
                    throw AutomationError("\"" + std::string(member) +
                                          "\" has no argument named \"" + named[i - 1].name + "\"");
        }
        throw AutomationError("\"" + std::string(member) + "\": " + SystemText(hr));
    }
    member_id = ids[0];
    named_ids.assign(ids.begin() + 1, ids.end());
}

// The text of a failed call: the application's own description where it gave one.
std::string CallError(std::string_view member, HRESULT hr, EXCEPINFO& info, UINT arg_error) {
    std::string text;
    if (hr == DISP_E_EXCEPTION) {
        if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
        text = FromBstr(info.bstrDescription);
        if (text.empty()) {
            HRESULT code = info.scode ? info.scode : MAKE_HRESULT(1, FACILITY_DISPATCH, info.wCode);
            text = "\"" + std::string(member) + "\": " + SystemText(code);
        }
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
    } else if (hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER) {
        text = "\"" + std::string(member) +
               "\": the spreadsheet application did not take the call: it is busy (a cell may be "
               "being edited in its window)";
    } else {
        text = "\"" + std::string(member) + "\": " + SystemText(hr);
        if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND)
            text += " at argument " + std::to_string(arg_error);
    }
    return text;
}

Variant ComObject::Invoke(std::string_view member, CallKind kind, const std::vector<Variant>& args,
                          const NamedArgs& named) {
    DISPID member_id = DISPID_VALUE;
    std::vector<DISPID> arg_ids;
    LookUp(dispatch_, member, named, member_id, arg_ids);

    // Named arguments first, then the positional ones in reverse order. A property write passes
    // its new value (the last positional argument) named DISPID_PROPERTYPUT.
    std::vector<const Variant*> positional;
    for (const auto& a : args)
        positional.push_back(&a);
    std::vector<std::pair<DISPID, const Variant*>> by_name;
    if (kind == CallKind::PropertyPut) {
        if (positional.empty()) throw AutomationError("a property write needs a value");
        by_name.emplace_back(DISPID_PROPERTYPUT, positional.back());
        positional.pop_back();
    }
    for (std::size_t i = 0; i < named.size(); ++i)
        by_name.emplace_back(arg_ids[i], &named[i].value);

    VariantArray values(by_name.size() + positional.size());
    std::vector<DISPID> named_ids;
    std::size_t slot = 0;
    for (const auto& [id, value] : by_name) {
        named_ids.push_back(id);
        VariantToCom(*value, &values[slot++]);
    }
    for (auto it = positional.rbegin(); it != positional.rend(); ++it)
        VariantToCom(**it, &values[slot++]);

    DISPPARAMS params{};
    params.rgvarg = slot ? values.data() : nullptr;
    params.cArgs = static_cast<UINT>(slot);
    params.rgdispidNamedArgs = named_ids.empty() ? nullptr : named_ids.data();
    params.cNamedArgs = static_cast<UINT>(named_ids.size());

    WORD flags = 0;
    switch (kind) {
    case CallKind::Method:
        flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        break;
    case CallKind::PropertyGet:
        flags = DISPATCH_PROPERTYGET;
        break;
    case CallKind::PropertyPut:
        flags = DISPATCH_PROPERTYPUT;
        break;
    }
    VariantArray result(1);
    EXCEPINFO info{};
    UINT arg_error = 0;
    HRESULT hr =
        dispatch_->Invoke(member_id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                          kind == CallKind::PropertyPut ? nullptr : &result[0], &info, &arg_error);
    if (FAILED(hr)) {
        // A call refused until the retries gave up: the application is busy, not broken.
        const bool busy = hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER;
        const ErrorKind kind = busy                    ? ErrorKind::ApplicationBusy
                               : IsApplicationGone(hr) ? ErrorKind::ApplicationGone
                                                       : ErrorKind::Other;
        throw AutomationError(Error{kind, CallError(member, hr, info, arg_error)});
    }
    return VariantFromCom(result[0]);
}

// A layer object served through IDispatch.
class ObjectDispatch final : public IDispatch {
public:
    explicit ObjectDispatch(ObjectPtr object) : object_(std::move(object)) { ++live_; }
    ~ObjectDispatch() { --live_; }
    ObjectDispatch(const ObjectDispatch&) = delete;
    ObjectDispatch& operator=(const ObjectDispatch&) = delete;

    static long Live() { return live_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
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
        if (!names || !ids) return E_POINTER;
        for (UINT i = 0; i < count; ++i)
            ids[i] = IdOf(Narrow(names[i], names[i] ? wcslen(names[i]) : 0));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* info, UINT*) override;

private:
    // Names are given DISPIDs from 1 in the order they are first asked for, one per name
    // without regard to case; 0 is the default member.
    static DISPID IdOf(const std::string& name) {
        std::lock_guard lock(names_mutex_);
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        auto [it, added] = ids_.try_emplace(key, static_cast<DISPID>(names_.size() + 1));
        if (added) names_.push_back(name);
        return it->second;
    }
    static bool NameOf(DISPID id, std::string& name) {
        if (id == DISPID_VALUE) {
            name.clear();
            return true;
        }
        std::lock_guard lock(names_mutex_);
        if (id < 1 || static_cast<std::size_t>(id) > names_.size()) return false;
        name = names_[static_cast<std::size_t>(id) - 1];
        return true;
    }

    std::atomic<ULONG> refs_{1};
    ObjectPtr object_;

    static inline std::atomic<long> live_{0};
    static inline std::mutex names_mutex_;
    static inline std::map<std::string, DISPID> ids_;
    static inline std::vector<std::string> names_;
};

HRESULT STDMETHODCALLTYPE ObjectDispatch::Invoke(DISPID id, REFIID, LCID, WORD flags,
                                                 DISPPARAMS* params, VARIANT* result,
                                                 EXCEPINFO* info, UINT*) {
    std::string member;
    if (!NameOf(id, member)) return DISP_E_MEMBERNOTFOUND;
    const UINT count = params ? params->cArgs : 0;
    const UINT named_count = params ? params->cNamedArgs : 0;
    if (named_count > count) return E_INVALIDARG;
    CallKind kind = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
                        ? CallKind::PropertyPut
                    : (flags & DISPATCH_METHOD) ? CallKind::Method
                                                : CallKind::PropertyGet;
    try {
        std::vector<Variant> args;
        for (UINT i = count; i > named_count; --i)
            args.push_back(VariantFromCom(params->rgvarg[i - 1]));
        NamedArgs named;
        std::optional<Variant> new_value;
        for (UINT i = 0; i < named_count; ++i) {
            DISPID arg_id = params->rgdispidNamedArgs[i];
            if (arg_id == DISPID_PROPERTYPUT) {
                new_value = VariantFromCom(params->rgvarg[i]);
                continue;
            }
            std::string name;
            if (!NameOf(arg_id, name) || name.empty()) return DISP_E_PARAMNOTFOUND;
            named.push_back(NamedArg{name, VariantFromCom(params->rgvarg[i])});
        }
        if (kind == CallKind::PropertyPut) {
            if (!new_value) return DISP_E_PARAMNOTOPTIONAL;
            args.push_back(std::move(*new_value));
        }
        Variant answer = object_->Invoke(member, kind, args, named);
        if (result) {
            VariantInit(result);
            VariantToCom(answer, result);
        }
        return S_OK;
    } catch (const std::exception& e) {
        if (!info) return E_FAIL;
        *info = EXCEPINFO{};
        info->scode = E_FAIL;
        info->bstrSource = SysAllocString(L"Quillstone");
        std::wstring text = Wide(e.what());
        info->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return DISP_E_EXCEPTION;
    }
}

class RetryingMessageFilter final : public IMessageFilter {
public:
    explicit RetryingMessageFilter(DWORD give_up_ms) : give_up_ms_(give_up_ms) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMessageFilter)) {
            *out = static_cast<IMessageFilter*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Calls into this program (a served object) are always taken.
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        return SERVERCALL_ISHANDLED;
    }
    // Busy for now: try again shortly, until the time is up. Rejected outright: give up.
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed_ms, DWORD reject_type) override {
        if (reject_type == SERVERCALL_RETRYLATER && elapsed_ms < give_up_ms_) return kRetryAfterMs;
        return static_cast<DWORD>(-1);
    }
    // While a call waits, the thread's windows are painted and answered as usual.
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
        return PENDINGMSG_WAITDEFPROCESS;
    }

private:
    static constexpr DWORD kRetryAfterMs = 250;
    std::atomic<ULONG> refs_{1};
    DWORD give_up_ms_;
};

} // namespace

IMessageFilter* NewRetryingMessageFilter(unsigned long give_up_ms) {
    return new RetryingMessageFilter(give_up_ms);
}

MessageFilterScope::MessageFilterScope(unsigned long give_up_ms) {
    IMessageFilter* filter = NewRetryingMessageFilter(give_up_ms);
    registered_ = SUCCEEDED(CoRegisterMessageFilter(filter, &previous_));
    filter->Release(); // the registration holds it
}

MessageFilterScope::~MessageFilterScope() {
    if (!registered_) return;
    IMessageFilter* ours = nullptr;
    CoRegisterMessageFilter(previous_, &ours);
    if (ours) ours->Release();
    if (previous_) previous_->Release();
}

ComApartment::ComApartment() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    entered_ = SUCCEEDED(hr);
    ok_ = entered_;
}

ComApartment::~ComApartment() {
    if (entered_) CoUninitialize();
}

bool ComClassRegistered(std::string_view class_name) {
    CLSID clsid;
    return SUCCEEDED(CLSIDFromProgID(Wide(class_name).c_str(), &clsid));
}

ObjectPtr CreateComObject(std::string_view class_name) {
    const std::string quoted = "\"" + std::string(class_name) + "\"";
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(Wide(class_name).c_str(), &clsid);
    if (FAILED(hr))
        throw AutomationError(Error{ErrorKind::NoApplication,
                                    "invalid class string " + quoted + ": " + SystemText(hr)});
    // Known, but not made: the registration names a server that is missing, fails to start or
    // does not answer in time.
    IDispatch* dispatch = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr) || !dispatch)
        throw AutomationError(Error{ErrorKind::ApplicationNotStarted,
                                    "cannot start " + quoted + ": " + SystemText(hr)});
    return std::make_shared<ComObject>(dispatch);
}

ObjectPtr WrapDispatch(IDispatch* dispatch) {
    if (!dispatch) return nullptr;
    dispatch->AddRef();
    return std::make_shared<ComObject>(dispatch);
}

IDispatch* ExposeObject(ObjectPtr object) {
    return new ObjectDispatch(std::move(object));
}

long ExposedObjectCount() {
    return ObjectDispatch::Live();
}

void VariantToCom(const Variant& value, VARIANT* out) {
    VariantInit(out);
    switch (value.type()) {
    case Variant::Type::Empty:
        return;
    case Variant::Type::Null:
        V_VT(out) = VT_NULL;
        return;
    case Variant::Type::Bool:
        V_VT(out) = VT_BOOL;
        V_BOOL(out) = value.BoolBits() ? VARIANT_TRUE : VARIANT_FALSE;
        return;
    case Variant::Type::Int:
        V_VT(out) = VT_I4;
        V_I4(out) = value.AsInt();
        return;
    case Variant::Type::Double:
        V_VT(out) = VT_R8;
        V_R8(out) = value.AsDouble();
        return;
    case Variant::Type::Text: {
        std::wstring text = Wide(value.AsText());
        BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!s) throw AutomationError("out of memory for a text argument");
        V_VT(out) = VT_BSTR;
        V_BSTR(out) = s;
        return;
    }
    case Variant::Type::Date:
        V_VT(out) = VT_DATE;
        V_DATE(out) = value.AsDouble();
        return;
    case Variant::Type::Error:
        // The application's cell errors are the facility-10 codes 0x800A07D0 and up.
        V_VT(out) = VT_ERROR;
        V_ERROR(out) = static_cast<SCODE>(0x800A0000u | static_cast<unsigned>(value.ErrorValue()));
        return;
    case Variant::Type::Array: {
        // Rows are the first (left-most) dimension, columns the second, both counted from 1, as
        // the application's ranges answer them.
        SAFEARRAYBOUND bounds[2];
        bounds[0].lLbound = 1;
        bounds[0].cElements = static_cast<ULONG>(value.ArrayRows());
        bounds[1].lLbound = 1;
        bounds[1].cElements = static_cast<ULONG>(value.ArrayColumns());
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        if (!array) throw AutomationError("out of memory for an array argument");
        for (int r = 0; r < value.ArrayRows(); ++r) {
            for (int c = 0; c < value.ArrayColumns(); ++c) {
                VariantArray item(1);
                LONG index[2] = {r + 1, c + 1};
                HRESULT hr = S_OK;
                try {
                    VariantToCom(value.At(r, c), &item[0]);
                    hr = SafeArrayPutElement(array, index, &item[0]);
                } catch (...) {
                    SafeArrayDestroy(array);
                    throw;
                }
                if (FAILED(hr)) {
                    SafeArrayDestroy(array);
                    throw AutomationError("cannot fill an array argument: " + SystemText(hr));
                }
            }
        }
        V_VT(out) = VT_ARRAY | VT_VARIANT;
        V_ARRAY(out) = array;
        return;
    }
    case Variant::Type::Object: {
        IDispatch* dispatch;
        if (auto* com = dynamic_cast<ComObject*>(value.AsObject().get())) {
            dispatch = com->dispatch();
            dispatch->AddRef();
        } else {
            dispatch = ExposeObject(value.AsObject());
        }
        V_VT(out) = VT_DISPATCH;
        V_DISPATCH(out) = dispatch;
        return;
    }
    }
}

namespace {

// A block of one or two dimensions (rows, then columns) as an array of rows and columns; a
// single dimension is one row.
Variant ArrayFromCom(SAFEARRAY* array) {
    if (!array) return {};
    const UINT dims = SafeArrayGetDim(array);
    if (dims < 1 || dims > 2) throw AutomationError("an array of more than two dimensions");
    LONG low[2] = {0, 0}, high[2] = {0, 0};
    for (UINT d = 0; d < dims; ++d)
        if (FAILED(SafeArrayGetLBound(array, d + 1, &low[d])) ||
            FAILED(SafeArrayGetUBound(array, d + 1, &high[d])))
            throw AutomationError("unreadable array bounds");
    const long rows = dims == 2 ? high[0] - low[0] + 1 : 1;
    const long columns = dims == 2 ? high[1] - low[1] + 1 : high[0] - low[0] + 1;
    if (rows < 0 || columns < 0 || (rows > 0 && columns > (1L << 30) / rows))
        throw AutomationError("an array too large");
    std::vector<Variant> values;
    values.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (long r = 0; r < rows; ++r) {
        for (long c = 0; c < columns; ++c) {
            VariantArray item(1);
            LONG index[2] = {dims == 2 ? low[0] + r : low[0] + c, low[1] + c};
            HRESULT hr = SafeArrayGetElement(array, index, &item[0]);
            if (FAILED(hr)) throw AutomationError("unreadable array element: " + SystemText(hr));
            values.push_back(VariantFromCom(item[0]));
        }
    }
    return Variant::Array(static_cast<int>(rows), static_cast<int>(columns), std::move(values));
}

} // namespace

Variant VariantFromCom(const VARIANT& value) {
    const VARTYPE type = V_VT(&value);
    if (type & VT_BYREF) {
        VariantArray copy(1);
        HRESULT hr = VariantCopyInd(&copy[0], const_cast<VARIANT*>(&value));
        if (FAILED(hr)) throw AutomationError("unreadable value: " + SystemText(hr));
        return VariantFromCom(copy[0]);
    }
    auto whole = [](long long n) {
        if (n >= std::numeric_limits<std::int32_t>::min() &&
            n <= std::numeric_limits<std::int32_t>::max())
            return Variant(static_cast<std::int32_t>(n));
        return Variant(static_cast<double>(n));
    };
    if (type == (VT_ARRAY | VT_VARIANT)) return ArrayFromCom(V_ARRAY(&value));
    switch (type) {
    case VT_EMPTY:
        return {};
    case VT_NULL:
        return Variant::Null();
    case VT_ERROR: {
        // A cell's error value (#DIV/0! and the like) keeps its code; a missing argument or any
        // other error code is no value.
        const auto code = static_cast<unsigned>(V_ERROR(&value));
        if ((code & 0xFFFF0000u) == 0x800A0000u) return Variant::Error(code & 0xFFFFu);
        return {};
    }
    case VT_BOOL:
        return Variant(V_BOOL(&value) != VARIANT_FALSE);
    case VT_I1:
        return whole(V_I1(&value));
    case VT_UI1:
        return whole(V_UI1(&value));
    case VT_I2:
        return whole(V_I2(&value));
    case VT_UI2:
        return whole(V_UI2(&value));
    case VT_I4:
        return whole(V_I4(&value));
    case VT_INT:
        return whole(V_INT(&value));
    case VT_UI4:
        return whole(V_UI4(&value));
    case VT_UINT:
        return whole(V_UINT(&value));
    case VT_I8:
        return whole(V_I8(&value));
    case VT_UI8:
        if (V_UI8(&value) <= static_cast<ULONGLONG>(std::numeric_limits<std::int32_t>::max()))
            return whole(static_cast<long long>(V_UI8(&value)));
        return Variant(static_cast<double>(V_UI8(&value)));
    case VT_R4:
        return Variant(static_cast<double>(V_R4(&value)));
    case VT_R8:
        return Variant(V_R8(&value));
    case VT_CY:
    case VT_DECIMAL: {
        VariantArray number(1);
        HRESULT hr = VariantChangeType(&number[0], const_cast<VARIANT*>(&value), 0, VT_R8);
        if (FAILED(hr)) throw AutomationError("unreadable number: " + SystemText(hr));
        return Variant(V_R8(&number[0]));
    }
    case VT_DATE:
        return Variant::Date(V_DATE(&value));
    case VT_BSTR:
        return Variant(FromBstr(V_BSTR(&value)));
    case VT_DISPATCH:
        return Variant(WrapDispatch(V_DISPATCH(&value)));
    case VT_UNKNOWN: {
        IUnknown* unknown = V_UNKNOWN(&value);
        if (!unknown) return {};
        IDispatch* dispatch = nullptr;
        if (FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) ||
            !dispatch)
            throw AutomationError("an object without late-bound calls was answered");
        return Variant(ObjectPtr(std::make_shared<ComObject>(dispatch)));
    }
    default: {
        char code[8];
        std::snprintf(code, sizeof code, "%u", static_cast<unsigned>(type));
        throw AutomationError(std::string("unsupported value type ") + code);
    }
    }
}

} // namespace qs::workbook
