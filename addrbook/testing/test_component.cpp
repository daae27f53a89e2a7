// The scriptable test component: an in-process server that stands in for
// Quillmere in the address book link's tests. See test_component_control.h.

#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "addrbook/testing/test_component_control.h"
#include "automation/charset.h"
#include "automation/runtime.h"
#include "automation/server.h"

using namespace cardwharf::automation;
using cardwharf::testing::Fault;
using cardwharf::testing::TestComponentControl;

// Exported with C linkage and default visibility so that code outside this library can find it by
// name. The function-local static gives one control object per process, created on first use.
extern "C" __attribute__((visibility("default"))) TestComponentControl* testComponentControl() {
  static TestComponentControl control;
  return &control;
}

namespace {

TestComponentControl& control() {
  return *testComponentControl();
}

// A member's DISPID is its index here plus one, as the `- 1` in GetIDsOfNames and Invoke shows.
// "Nothing" is in no kind's list, so it is never found.
constexpr std::array<std::u16string_view, 9> kMembers{
    u"Login",  u"RootAccount", u"AddressBooks", u"Add", u"item", u"AddressBookEntries",
    u"Fields", u"add",         u"Nothing"};

// The members of each kind of object, as indexes into kMembers.
std::vector<int> membersOf(const std::string& kind) {
  // Add is index 3 for both books and entries; perform tells the two apart by kind_. An unknown
  // kind gets no members, so every lookup on it fails.
  if (kind == "session") return {0, 1};
  if (kind == "account") return {2};
  if (kind == "books") return {3, 4};
  if (kind == "book") return {5};
  if (kind == "entries") return {3};
  if (kind == "entry") return {6};
  if (kind == "fields") return {7};
  return {};
}

std::string quote(const std::u16string& s) {
  return "\"" + toBytes(s) + "\"";
}

// The log text of one argument. A by-reference string with a null pointer logs as "null", and any
// other type logs its raw vt number.
std::string describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4:
      return "I4 " + std::to_string(v.lVal);
    case VT_BSTR:
      return "BSTR " + quote(std::u16string(view(v.bstrVal)));
    case VT_BSTR | VT_BYREF:
      return "BYREF BSTR " + (v.pbstrVal ? quote(std::u16string(view(*v.pbstrVal))) : "null");
    default:
      return "VT " + std::to_string(v.vt);
  }
}

class TestObject final : public DispatchObject {
 public:
  // `serial` is shared by all objects, so ids such as "session#1" stay unique within the process.
  // `live` maps each id to its reference count, starting at 1.
  TestObject(std::string kind, std::string book = {}, int entry = -1)
      : kind_(std::move(kind)), book_(std::move(book)), entry_(entry) {
    static int serial = 0;
    id_ = kind_ + "#" + std::to_string(++serial);
    control().live[id_] = 1;
  }

  ULONG AddRef() override {
    ULONG n = DispatchObject::AddRef();
    control().live[id_] = static_cast<int>(n);
    return n;
  }
  // The id is copied first because a count of zero destroys the object, after which id_ cannot be
  // read.
  ULONG Release() override {
    std::string id = id_;
    ULONG n = DispatchObject::Release();
    if (n == 0) {
      control().live.erase(id);
      control().log.push_back("destroy " + id);
    } else {
      control().live[id] = static_cast<int>(n);
    }
    return n;
  }

  // Only names[0] is read and logged, even when the lookup then fails. After the base class finds
  // the name, a fault for this kind and member can still turn it into DISP_E_UNKNOWNNAME or
  // another status; the first such fault in the list wins.
  HRESULT GetIDsOfNames(const IID& riid, OLECHAR** names, UINT count, LCID lcid,
                        DISPID* ids) override {
    if (!isApartmentInitialized()) return CO_E_NOTINITIALIZED;
    std::u16string sent = names != nullptr && names[0] != nullptr ? names[0] : u"";
    control().log.push_back("lookup " + kind_ + "." + toBytes(sent));
    HRESULT hr = DispatchObject::GetIDsOfNames(riid, names, count, lcid, ids);
    if (FAILED(hr)) return hr;
    std::string member = toBytes(kMembers[static_cast<std::size_t>(ids[0] - 1)]);
    for (const Fault& f : control().faults) {
      if (f.kind != kind_ || f.member != member) continue;
      if (f.action == Fault::Action::unknownName) return DISP_E_UNKNOWNNAME;
      if (f.action == Fault::Action::lookupStatus) return f.status;
    }
    return S_OK;
  }

  HRESULT Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* info, UINT*) override {
    if (!isApartmentInitialized()) return CO_E_NOTINITIALIZED;
    // DISPIDs outside 1 to 9 are rejected before anything is logged.
    if (id < 1 || id > static_cast<DISPID>(kMembers.size())) return DISP_E_MEMBERNOTFOUND;
    std::string member = toBytes(kMembers[static_cast<std::size_t>(id - 1)]);
    std::string line = "invoke " + kind_ + "." + member + " " + std::to_string(flags) + " [";
    for (UINT i = 0; params != nullptr && i < params->cArgs; ++i) {
      line += (i > 0 ? ", " : "") + describe(params->rgvarg[i]);
    }
    control().log.push_back(line + "]");

    // The count is raised before faults are checked. A fault with nth 0 matches every call,
    // otherwise only the call with that count, and the last matching fault in the list wins.
    int call = ++control().calls[kind_ + "." + member];
    const Fault* fault = nullptr;
    for (const Fault& f : control().faults) {
      if (f.kind == kind_ && f.member == member && (f.nth == 0 || f.nth == call)) fault = &f;
    }
    if (fault != nullptr) {
      switch (fault->action) {
        case Fault::Action::status:
          return fault->status;
        case Fault::Action::exception:
          return raiseException(info, u"Test component", toWide(fault->description), fault->code);
        case Fault::Action::noObject:
          // Leaves a VT_DISPATCH holding a null pointer, which callers see as no object.
          if (result != nullptr) {
            VariantClear(result);
            result->vt = VT_DISPATCH;
            result->pdispVal = nullptr;
          }
          return S_OK;
        // Every by-reference string is replaced with the fault's text, and the call then goes on
        // to perform with the changed value.
        case Fault::Action::changeString:
          for (UINT i = 0; params != nullptr && i < params->cArgs; ++i) {
            VARIANT& v = params->rgvarg[i];
            if (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal != nullptr) {
              std::u16string text = toWide(fault->text);
              SysFreeString(*v.pbstrVal);
              *v.pbstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            }
          }
          break;
        default:
          break;
      }
    }
    HRESULT hr = perform(member, params, result, info);
    // The member runs normally, and only then is its status replaced by the fault's.
    if (SUCCEEDED(hr) && fault != nullptr && fault->action == Fault::Action::successStatus) {
      return fault->status;
    }
    return hr;
  }

 private:
  ~TestObject() override = default;

  // Other kinds' names become a placeholder that no lookup sends, so each index, and so each
  // DISPID, stays the same for every kind. The thread_local vector is refilled on each call, so
  // the returned span is valid only until the next call on the same thread.
  std::span<const std::u16string_view> memberNames() const override {
    // Only this kind's members are known; the others stay unknown names.
    static thread_local std::vector<std::u16string_view> names;
    names.assign(kMembers.size(), u"\x1F");
    for (int i : membersOf(kind_))
      names[static_cast<std::size_t>(i)] = kMembers[static_cast<std::size_t>(i)];
    return names;
  }

  HRESULT perform(const std::string& member, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) {
    std::u16string text;
    // `give` hands the new object to `result` through returnObject; the comma expressions then
    // return S_OK.
    auto give = [&](ComPtr<IDispatch> object) { returnObject(result, std::move(object)); };
    if (member == "Login") return S_OK;
    if (member == "RootAccount") return give(makeObject<TestObject>("account")), S_OK;
    if (member == "AddressBooks") return give(makeObject<TestObject>("books")), S_OK;
    if (member == "AddressBookEntries") return give(makeObject<TestObject>("entries", book_)), S_OK;
    // Book names are compared as UTF-8 bytes. Adding a stored name raises "Book exists" with
    // E_FAIL, which is the failure that makes openBook fall back to item.
    if (member == "Add" && kind_ == "books") {
      if (HRESULT hr = stringArgument(params, 0, &text); FAILED(hr)) return hr;
      std::string name = toBytes(text);
      for (const std::string& b : control().books) {
        if (b == name) return raiseException(info, u"Test component", u"Book exists", E_FAIL);
      }
      control().books.push_back(name);
      return give(makeObject<TestObject>("book", name)), S_OK;
    }
    if (member == "item") {
      if (HRESULT hr = stringArgument(params, 0, &text); FAILED(hr)) return hr;
      std::string name = toBytes(text);
      for (const std::string& b : control().books) {
        if (b == name) return give(makeObject<TestObject>("book", name)), S_OK;
      }
      return raiseException(info, u"Test component", u"No such book", E_FAIL);
    }
    // Each entry records its book and its index in control().entries; the entry object keeps that
    // index for the field collections it hands out.
    if (member == "Add" && kind_ == "entries") {
      if (HRESULT hr = stringArgument(params, 0, &text); FAILED(hr)) return hr;
      control().entries.push_back({book_, toBytes(text), {}});
      return give(makeObject<TestObject>("entry", book_,
                                         static_cast<int>(control().entries.size() - 1))),
             S_OK;
    }
    if (member == "Fields") return give(makeObject<TestObject>("fields", book_, entry_)), S_OK;
    // Exactly three arguments are required: argument 0 is the field name, 1 the integer kind and 2
    // the value, in the caller's order.
    if (member == "add") {
      std::u16string name, value;
      std::int32_t kind = 0;
      if (HRESULT hr = checkArgumentCount(params, 3); FAILED(hr)) return hr;
      if (HRESULT hr = stringArgument(params, 0, &name); FAILED(hr)) return hr;
      if (HRESULT hr = integerArgument(params, 1, &kind); FAILED(hr)) return hr;
      if (HRESULT hr = stringArgument(params, 2, &value); FAILED(hr)) return hr;
      control().entries[static_cast<std::size_t>(entry_)].fields.push_back(
          {toBytes(name), kind, toBytes(value)});
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  std::string kind_;
  std::string book_;
  int entry_;
  std::string id_;
};

class Factory final : public StaticClassFactory {
 private:
  // "create" is logged before createStatus is checked, so a failing creation still shows in the
  // log.
  HRESULT make(ComPtr<IDispatch>* object) override {
    control().log.push_back("create");
    if (FAILED(control().createStatus)) return control().createStatus;
    *object = makeObject<TestObject>("session");
    return S_OK;
  }
};

}  // namespace

// Exported with C linkage. The CLSID is ignored, so any class asked for gets the one static
// factory.
extern "C" __attribute__((visibility("default"))) HRESULT AutomationGetClassObject(const CLSID*,
                                                                                   const IID* iid,
                                                                                   void** out) {
  static Factory factory;
  return factory.get(*iid, out);
}
