// Excel and WPS Spreadsheets through COM automation: the running program's
// Application object from the running object table, and IDispatch property
// reads and writes with text arguments.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/automation/automation.h"
#include "platform/os/windows_support.h"

namespace quorvel::automation {
namespace {

// The error of a failed COM call, with its HRESULT, so that a lost connection
// can be told from other failures after any wrapping.
Error comError(std::string_view what, HRESULT hr, std::string_view description = {}) {
  const std::string text = description.empty() ? os::systemMessage(static_cast<DWORD>(hr)) : std::string(description);
  return Error(fmt::format("{}: {} [0x{:08X}]", what, text, static_cast<DWORD>(hr)), static_cast<std::int32_t>(hr));
}

// A number to put, as a VT_R8 VARIANT.
struct NumberValue {
  double value;
};

// BSTR arguments (and a value to put, text or number), freed with their owner.
class BstrArgs {
 public:
  BstrArgs(Args args, const std::string* value) {
    // IDispatch takes its arguments last first; a value to put comes first of all.
    if (value != nullptr) push(*value);
    for (auto it = args.rbegin(); it != args.rend(); ++it) push(*it);
  }
  BstrArgs(Args args, NumberValue number) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = number.value;
    items_.push_back(v);
    for (auto it = args.rbegin(); it != args.rend(); ++it) push(*it);
  }
  ~BstrArgs() {
    for (VARIANT& v : items_) ::VariantClear(&v);
  }
  BstrArgs(const BstrArgs&) = delete;
  BstrArgs& operator=(const BstrArgs&) = delete;
  VARIANT* data() { return items_.empty() ? nullptr : items_.data(); }
  UINT size() const { return static_cast<UINT>(items_.size()); }

 private:
  void push(const std::string& text) {
    const std::wstring wide = os::widen(text);
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    items_.push_back(v);
  }
  std::vector<VARIANT> items_;
};

DispatchPtr wrap(IDispatch* d);

// Takes the value out of a result VARIANT and clears it; an object inside is
// taken over without an extra reference.
Variant fromVariant(VARIANT& v) {
  Variant out = Empty{};
  switch (v.vt) {
    case VT_NULL: out = Null{}; break;
    case VT_BOOL: out = v.boolVal != VARIANT_FALSE; break;
    case VT_I1: out = std::int64_t{v.cVal}; break;
    case VT_UI1: out = std::int64_t{v.bVal}; break;
    case VT_I2: out = std::int64_t{v.iVal}; break;
    case VT_UI2: out = std::int64_t{v.uiVal}; break;
    case VT_I4: out = std::int64_t{v.lVal}; break;
    case VT_UI4: out = std::int64_t{v.ulVal}; break;
    case VT_INT: out = std::int64_t{v.intVal}; break;
    case VT_UINT: out = std::int64_t{v.uintVal}; break;
    case VT_I8: out = std::int64_t{v.llVal}; break;
    case VT_UI8: out = static_cast<std::int64_t>(v.ullVal); break;
    case VT_R4: out = double{v.fltVal}; break;
    case VT_R8: out = v.dblVal; break;
    case VT_DATE: out = v.date; break;
    case VT_BSTR: out = os::narrow(std::wstring_view(v.bstrVal, ::SysStringLen(v.bstrVal))); break;
    case VT_ERROR: out = ErrorValue{static_cast<std::int32_t>(v.scode)}; break;
    case VT_CY: out = Currency{v.cyVal.int64}; break;
    case VT_DECIMAL:
      out = Decimal{v.decVal.scale, (v.decVal.sign & DECIMAL_NEG) != 0, v.decVal.Hi32, v.decVal.Lo64};
      break;
    case VT_DISPATCH:
      if (v.pdispVal != nullptr) {
        out = wrap(v.pdispVal);
        v.vt = VT_EMPTY;  // taken over: clearing must not release it
        v.pdispVal = nullptr;
      }
      break;
    default: break;  // no value this program can use
  }
  ::VariantClear(&v);
  return out;
}

class ComObject final : public Dispatch {
 public:
  explicit ComObject(IDispatch* d) : d_(d) {}

  Result<Variant> get(std::string_view name, Args args) override {
    BstrArgs bstrs(args, nullptr);
    DISPPARAMS params{bstrs.data(), nullptr, bstrs.size(), 0};
    VARIANT result;
    ::VariantInit(&result);
    if (Status st = invoke(name, DISPATCH_PROPERTYGET, params, &result); !st) {
      ::VariantClear(&result);
      return propagate(st);
    }
    return fromVariant(result);
  }

  Status put(std::string_view name, Args args, std::string_view value) override {
    const std::string text(value);
    BstrArgs bstrs(args, &text);
    return putArgs(name, bstrs);
  }

  Status putNumber(std::string_view name, Args args, double value) override {
    BstrArgs values(args, NumberValue{value});
    return putArgs(name, values);
  }

 protected:
  void release() noexcept override {
    d_->Release();
    delete this;
  }

 private:
  Status putArgs(std::string_view name, BstrArgs& bstrs) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{bstrs.data(), &named, bstrs.size(), 1};
    VARIANT result;
    ::VariantInit(&result);
    Status st = invoke(name, DISPATCH_PROPERTYPUT, params, &result);
    ::VariantClear(&result);
    return st;
  }

  Status invoke(std::string_view name, WORD flags, DISPPARAMS& params, VARIANT* result) {
    std::wstring wide = os::widen(name);
    LPOLESTR names[] = {wide.data()};
    DISPID id = 0;
    HRESULT hr = d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return std::unexpected(comError(fmt::format("GetIDsOfNames({})", name), hr));
    EXCEPINFO exception{};
    UINT argError = 0;
    hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
    if (SUCCEEDED(hr)) return {};
    if (hr == DISP_E_EXCEPTION) {
      // The program's own error: its code and text tell more than the wrapper's.
      if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
      const HRESULT code = exception.scode != 0 ? exception.scode : hr;
      std::string description;
      if (exception.bstrDescription != nullptr) {
        description =
            os::narrow(std::wstring_view(exception.bstrDescription, ::SysStringLen(exception.bstrDescription)));
      }
      ::SysFreeString(exception.bstrSource);
      ::SysFreeString(exception.bstrDescription);
      ::SysFreeString(exception.bstrHelpFile);
      return std::unexpected(comError(fmt::format("Invoke({})", name), code, description));
    }
    return std::unexpected(comError(fmt::format("Invoke({})", name), hr));
  }

  IDispatch* d_;
};

DispatchPtr wrap(IDispatch* d) { return DispatchPtr(new ComObject(d)); }

// The ProgID of each program, by the name the messages use; Excel first.
const std::vector<std::pair<std::string, std::wstring>>& progIds() {
  static const std::vector<std::pair<std::string, std::wstring>> ids = {{"Excel", L"Excel.Application"},
                                                                        {"WPS", L"KET.Application"}};
  return ids;
}

class ComAutomation final : public Automation {
 public:
  Status initThread() override {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return std::unexpected(comError("CoInitializeEx", hr));
    initialised_ = true;  // S_FALSE too: every successful call is balanced
    return {};
  }

  void uninitThread() noexcept override {
    if (initialised_) ::CoUninitialize();
    initialised_ = false;
  }

  std::vector<std::string> programs() const override {
    std::vector<std::string> names;
    for (const auto& [name, progId] : progIds()) names.push_back(name);
    return names;
  }

  Result<DispatchPtr> getActiveObject(std::string_view program) override {
    const std::wstring* progId = nullptr;
    for (const auto& [name, id] : progIds()) {
      if (name == program) progId = &id;
    }
    if (progId == nullptr) return DispatchPtr{};
    CLSID clsid{};
    if (FAILED(::CLSIDFromProgID(progId->c_str(), &clsid)) && FAILED(::CLSIDFromString(progId->c_str(), &clsid))) {
      return DispatchPtr{};  // not installed
    }
    IUnknown* running = nullptr;
    if (FAILED(::GetActiveObject(clsid, nullptr, &running)) || running == nullptr) return DispatchPtr{};
    IDispatch* app = nullptr;
    const HRESULT hr = running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&app));
    running->Release();
    if (FAILED(hr) || app == nullptr)
      return std::unexpected(comError("QueryInterface(IDispatch)", FAILED(hr) ? hr : E_NOINTERFACE));
    return wrap(app);
  }

  // Excel and WPS register each open workbook in the running object table
  // under a moniker of its file; so does every other program with documents.
  std::vector<DispatchPtr> registeredDocuments(std::size_t limit) override {
    std::vector<DispatchPtr> documents;
    IRunningObjectTable* table = nullptr;
    if (FAILED(::GetRunningObjectTable(0, &table)) || table == nullptr) return documents;
    IEnumMoniker* running = nullptr;
    if (SUCCEEDED(table->EnumRunning(&running)) && running != nullptr) {
      IMoniker* moniker = nullptr;
      while (documents.size() < limit && running->Next(1, &moniker, nullptr) == S_OK) {
        DWORD kind = MKSYS_NONE;
        IUnknown* object = nullptr;
        if (SUCCEEDED(moniker->IsSystemMoniker(&kind)) && kind == MKSYS_FILEMONIKER &&
            SUCCEEDED(table->GetObject(moniker, &object)) && object != nullptr) {
          IDispatch* document = nullptr;
          if (SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&document))) &&
              document != nullptr) {
            documents.push_back(wrap(document));
          }
          object->Release();
        }
        moniker->Release();
      }
      running->Release();
    }
    table->Release();
    return documents;
  }

 private:
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<Automation> newPlatformAutomation() { return std::make_unique<ComAutomation>(); }

std::string_view platformSpreadsheetName() { return "Excel"; }

}  // namespace quorvel::automation
