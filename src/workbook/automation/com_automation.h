// The automation layer over the system's component objects (Windows only): an installed
// application reached by class name and driven through IDispatch, every member looked up by name
// at the moment of the call. Values cross as VARIANTs; a failed call raises AutomationError with
// the text the application gave.
//
// Objects made here belong to the thread that made them: they are used and released on that
// thread, before its ComApartment ends.
#pragma once

#include "workbook/automation/automation.h"

#include <string_view>

struct IDispatch;
struct IMessageFilter;
struct tagVARIANT;

namespace qs::workbook {

// Enters a single-threaded apartment for the calling thread for the lifetime of the object and
// leaves it afterwards. A thread that is already in an apartment of the other kind keeps it (and
// ok() answers false: objects cannot be created there).
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool entered_ = false;
};

// How long a call the application rejects because it is busy (a person editing a cell in its
// window) is tried again before it fails.
inline constexpr unsigned long kRejectedCallRetryMs = 60000;

// A message filter for an automation client: a call the application rejects as busy for now is
// tried again every short while, up to give_up_ms after the first try, and then fails; a call
// rejected outright fails at once. Meanwhile the calling thread's windows keep answering.
// Answers a new filter with one reference, owned by the caller.
IMessageFilter* NewRetryingMessageFilter(unsigned long give_up_ms);

// Registers a retrying message filter for the calling thread's apartment for the lifetime of the
// object and puts the previous one back afterwards.
class MessageFilterScope {
public:
    explicit MessageFilterScope(unsigned long give_up_ms = kRejectedCallRetryMs);
    ~MessageFilterScope();
    MessageFilterScope(const MessageFilterScope&) = delete;
    MessageFilterScope& operator=(const MessageFilterScope&) = delete;

private:
    IMessageFilter* previous_ = nullptr;
    bool registered_ = false;
};

// Whether the system knows a class of that name.
bool ComClassRegistered(std::string_view class_name);

// Starts a new instance of the class, in its own process when it is an application, and answers
// its IDispatch wrapped as a layer object. AutomationError with the system's text when the class
// is unknown or does not start.
ObjectPtr CreateComObject(std::string_view class_name);

// Wraps an IDispatch (adding a reference) as a layer object.
ObjectPtr WrapDispatch(IDispatch* dispatch);

// Exposes a layer object through IDispatch (one reference, owned by the caller): names get
// DISPIDs on first lookup, calls are passed on to the object, an AutomationError comes back as
// DISP_E_EXCEPTION with its text. Used to serve the embedded application to other programs.
IDispatch* ExposeObject(ObjectPtr object);

// Number of objects ExposeObject made that are still referenced.
long ExposedObjectCount();

// Conversions between the layer's values and VARIANTs. To a VARIANT: VT_EMPTY, VT_BOOL, VT_I4,
// VT_R8, VT_BSTR, VT_DATE, VT_ERROR (a cell's error value), VT_ARRAY of VT_VARIANT (rows the
// first dimension, columns the second, both from 1), VT_DISPATCH (an object made here gives back
// its own IDispatch, any other is exposed). From a VARIANT (references followed): VT_EMPTY and
// VT_NULL empty, VT_BOOL, integer types as integers (as doubles beyond 32 bits), the other number
// types (currency too) as doubles, VT_BSTR, VT_DATE as a date, VT_ERROR a cell's error value
// with its code (an omitted argument or any other code empty), an array of VARIANTs of one or
// two dimensions as an array (one dimension: one row), VT_DISPATCH and VT_UNKNOWN with IDispatch
// as objects; anything else raises AutomationError.
void VariantToCom(const Variant& value, tagVARIANT* out); // overwrites *out without clearing it
Variant VariantFromCom(const tagVARIANT& value);

} // namespace qs::workbook
