#include "addrbook/automation_call.h"

#include <vector>

#include "automation/bstr.h"
#include "automation/charset.h"
#include "automation/com_ptr.h"
#include "automation/interfaces.h"
#include "automation/runtime.h"
#include "automation/status_text.h"
#include "convert/automation_failure.h"

namespace cardwharf {

using namespace automation;

namespace {

// A string passed by reference at least this long is let go while the call
// runs, so that a huge value is not held as bytes and as a wide string at
// once: the call gives it back, and a failed call restores it.
constexpr std::size_t kLargeString = 1 << 20;

Bstr newString(std::string_view bytes, bool* readAsUtf8 = nullptr) {
  Bstr s;
  s.reset(SysAllocStringFromBytes(bytes, readAsUtf8));
  if (s.get() == nullptr) throw AutomationFailure(statusRuleMessage(E_OUTOFMEMORY));
  return s;
}

// The large strings passed by reference that a call let go of. Unless the
// call succeeded, each gets back the bytes that its wide string stands for,
// the character-set rule undone.
class LetGo {
 public:
  LetGo(const LetGo&) = delete;
  LetGo& operator=(const LetGo&) = delete;
  LetGo() = default;
  ~LetGo() {
    if (succeeded_) return;
    for (const Held& h : held_) {
      std::u16string_view units = view(*h.slot);
      *h.bytes = h.readAsUtf8 ? toBytes(units) : toWindows1252(units);
    }
  }
  void add(std::string* bytes, BSTR* slot, bool readAsUtf8) {
    held_.push_back(Held{bytes, slot, readAsUtf8});
    std::string().swap(*bytes);
  }
  void succeeded() { succeeded_ = true; }

 private:
  struct Held {
    std::string* bytes;
    BSTR* slot;
    bool readAsUtf8;
  };
  std::vector<Held> held_;
  bool succeeded_ = false;
};

// The message of a call answered with DISP_E_EXCEPTION: its description, or
// the status rule for its code when the description is empty.
std::string exceptionMessage(BSTR description, HRESULT code) {
  std::string text = trimMessage(toBytes(view(description)));
  return text.empty() ? statusRuleMessage(code) : text;
}

// The number by which `object` knows its member `member`.
DISPID memberNumber(IDispatch* object, std::string_view member) {
  std::u16string name = toWide(member);
  OLECHAR* names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, GetThreadLocale(), &id);
  if (hr == DISP_E_UNKNOWNNAME) {
    throw AutomationFailure("Method '" + std::string(member) +
                            "' not supported by automation object");
  }
  if (FAILED(hr)) throw AutomationFailure(statusRuleMessage(hr));
  return id;
}

// The arguments of one call as the object takes them, the last first. The
// strings live here, which frees them on every way out; the list only
// points at them. A large string passed by reference is let go while the
// call runs.
class CallArguments {
 public:
  explicit CallArguments(std::initializer_list<Argument> args) : list_(args.size()) {
    strings_.reserve(args.size());  // the list points into it
    std::size_t slot = args.size();
    for (const Argument& a : args) put(a, list_[--slot]);
  }
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;

  DISPPARAMS params() {
    DISPPARAMS params;
    params.rgvarg = list_.empty() ? nullptr : list_.data();
    params.cArgs = static_cast<UINT>(list_.size());
    return params;
  }

  // After a successful call: every string passed by reference holds what
  // the object left in it.
  void giveBackReferences(std::initializer_list<Argument> args) {
    letGo_.succeeded();
    std::size_t held = 0;
    for (const Argument& a : args) {
      if (a.kind() == Argument::Kind::integer) continue;
      if (a.kind() == Argument::Kind::stringByReference) {
        std::string().swap(*a.reference());  // not held beside its successor
        *a.reference() = toBytes(strings_[held].units());
      }
      ++held;
    }
  }

 private:
  void put(const Argument& a, VARIANT& v) {
    switch (a.kind()) {
      case Argument::Kind::string:
        strings_.push_back(newString(a.text()));
        v.vt = VT_BSTR;
        v.bstrVal = strings_.back().get();
        break;
      case Argument::Kind::stringByReference: {
        bool readAsUtf8 = false;
        strings_.push_back(newString(a.text(), &readAsUtf8));
        v.vt = VT_BSTR | VT_BYREF;
        v.pbstrVal = strings_.back().slot();
        if (a.text().size() >= kLargeString) letGo_.add(a.reference(), v.pbstrVal, readAsUtf8);
        break;
      }
      case Argument::Kind::integer:
        v.vt = VT_I4;
        v.lVal = a.number();
        break;
    }
  }

  std::vector<Bstr> strings_;
  LetGo letGo_;  // after `strings_`, so that it reads them before they go
  std::vector<VARIANT> list_;
};

// How a call with `args` is made: a call without arguments that wants a
// result may also read a property.
WORD callKind(std::initializer_list<Argument> args, const Variant* result) {
  return args.size() == 0 && result != nullptr ? DISPATCH_METHOD | DISPATCH_PROPERTYGET
                                               : DISPATCH_METHOD;
}

// Calls member `id` of `object`; the result, if one is wanted, goes to
// `*result`, which is left empty when the call fails.
void invokeMember(IDispatch* object, DISPID id, WORD kind, DISPPARAMS params, Variant* result) {
  EXCEPINFO info;
  HRESULT hr = object->Invoke(id, IID_NULL, 0, kind, &params,
                              result != nullptr ? result->get() : nullptr, &info, nullptr);
  // Whatever the object described is freed with this call.
  if (hr == DISP_E_EXCEPTION && info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
  Bstr source, description, helpFile;
  source.reset(info.bstrSource);
  description.reset(info.bstrDescription);
  helpFile.reset(info.bstrHelpFile);
  if (hr == S_OK) return;
  if (result != nullptr) result->clear();
  if (hr == DISP_E_EXCEPTION) {
    throw AutomationFailure(exceptionMessage(description.get(), info.scode));
  }
  throw AutomationFailure(statusRuleMessage(hr));
}

}  // namespace

std::string trimMessage(std::string message) {
  while (!message.empty() &&
         (static_cast<unsigned char>(message.back()) <= 32 || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

std::string statusRuleMessage(HRESULT status) {
  return trimMessage(statusText(status));
}

Variant createObject(const std::string& className) {
  std::u16string name = toWide(className);
  CLSID clsid;
  if (HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr)) {
    throw AutomationFailure(statusRuleMessage(hr));
  }
  ComPtr<IDispatch> object;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IDispatch, object.putVoid());
  if (FAILED(hr)) throw AutomationFailure(statusRuleMessage(hr));
  Variant v;
  v.adoptDispatch(object.detach());
  return v;
}

void callMember(Variant& target, std::string_view member, std::initializer_list<Argument> args,
                Variant* result) {
  // Held for the call, so that clearing a result slot that shares the object
  // cannot destroy it under the call.
  ComPtr<IDispatch> object(target.dispatch());
  if (!object) throw AutomationFailure("Variant does not reference an automation object");
  DISPID id = memberNumber(object.get(), member);
  if (result != nullptr) result->clear();
  CallArguments arguments(args);
  invokeMember(object.get(), id, callKind(args, result), arguments.params(), result);
  arguments.giveBackReferences(args);
}

}  // namespace cardwharf
