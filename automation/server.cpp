/*
 * Building blocks for in-process automation servers. DispatchObject counts its own references and
 * maps a member name, ignoring ASCII case, to a DISPID of 1 plus the name's position in
 * memberNames(). StaticClassFactory makes objects through make() and hands them out through
 * QueryInterface. Free helpers check DISPPARAMS, read positional string and integer arguments,
 * fill EXCEPINFO for a failed call, and put an object into a result VARIANT.
 */
#include "automation/server.h"

#include <new>

#include "automation/runtime.h"

namespace cardwharf::automation {

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  // Only A to Z are folded, so u"Name" matches u"NAME", while any other unit, accented letters
  // included, must match exactly.
  auto fold = [](char16_t c) -> char16_t { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

HRESULT DispatchObject::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    // The caller receives its own reference, which it must release.
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG DispatchObject::AddRef() {
  return ++refs_;
}

ULONG DispatchObject::Release() {
  // `left` is read before the object may be deleted, so returning it never touches freed memory.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT DispatchObject::GetIDsOfNames(const IID& riid, OLECHAR** names, UINT count, LCID,
                                      DISPID* ids) {
  if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (names == nullptr || ids == nullptr || count == 0) return E_POINTER;
  // Every id starts as DISPID_UNKNOWN. Only names[0], the member, is looked up; argument names are
  // never resolved. With count 2, ids[0] gets the member's id, ids[1] stays unknown, and the call
  // gives DISP_E_UNKNOWNNAME.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return E_POINTER;
  DISPID id = memberId(names[0]);
  if (id == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  ids[0] = id;
  return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

DISPID DispatchObject::memberId(std::u16string_view name) const {
  std::span<const std::u16string_view> members = memberNames();
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The first match wins: the member at index 1 gets DISPID 2, and no member gets 0.
    if (equalsIgnoringCase(name, members[i])) return static_cast<DISPID>(i + 1);
  }
  return DISPID_UNKNOWN;
}

HRESULT StaticClassFactory::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT StaticClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (!isApartmentInitialized()) return CO_E_NOTINITIALIZED;
  ComPtr<IDispatch> object;
  try {
    // A bad_alloc from make() becomes E_OUTOFMEMORY, as does a make() that succeeds without an
    // object.
    if (HRESULT hr = make(&object); FAILED(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!object) return E_OUTOFMEMORY;
  // The caller's reference comes from QueryInterface; an interface the object lacks gives
  // E_NOINTERFACE.
  return object->QueryInterface(iid, out);
}

HRESULT checkArgumentCount(const DISPPARAMS* params, UINT count) {
  if (params == nullptr) return E_POINTER;
  // Arguments are only positional, and their count must match exactly.
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
  if (count > 0 && params->rgvarg == nullptr) return E_POINTER;
  return S_OK;
}

VARIANT* argument(const DISPPARAMS* params, UINT index) {
  if (params == nullptr || index >= params->cArgs || params->rgvarg == nullptr) return nullptr;
  // With 3 arguments, index 0 reads rgvarg[2].
  return &params->rgvarg[params->cArgs - 1 - index];  // the last argument comes first
}

// Copies the units and drops the by-reference place.
HRESULT stringArgument(const DISPPARAMS* params, UINT index, std::u16string* out) {
  std::u16string_view units;
  BSTR* place = nullptr;
  HRESULT hr = stringArgumentInPlace(params, index, &units, &place);
  if (SUCCEEDED(hr)) out->assign(units);
  return hr;
}

HRESULT stringArgumentInPlace(const DISPPARAMS* params, UINT index, std::u16string_view* units,
                              BSTR** place) {
  VARIANT* v = argument(params, index);
  if (v == nullptr) return DISP_E_BADPARAMCOUNT;
  if (v->vt == VT_BSTR) {
    *units = view(v->bstrVal);
    *place = nullptr;
    return S_OK;
  }
  if (v->vt == (VT_BSTR | VT_BYREF)) {
    if (v->pbstrVal == nullptr) return E_POINTER;
    *units = view(*v->pbstrVal);
    *place = v->pbstrVal;
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// Only VT_I4, by value or by reference, is taken; any other type, VT_I2 included, is a type
// mismatch without conversion.
HRESULT integerArgument(const DISPPARAMS* params, UINT index, std::int32_t* out) {
  const VARIANT* v = argument(params, index);
  if (v == nullptr) return DISP_E_BADPARAMCOUNT;
  if (v->vt == VT_I4) {
    *out = v->lVal;
    return S_OK;
  }
  if (v->vt == (VT_I4 | VT_BYREF)) {
    if (v->plVal == nullptr) return E_POINTER;
    *out = *v->plVal;
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT raiseException(EXCEPINFO* info, std::u16string_view source, std::u16string_view description,
                       HRESULT code) {
  // With no EXCEPINFO, the failure is given as `code` itself rather than DISP_E_EXCEPTION.
  // Otherwise the structure is zeroed first, so every field not set here is empty.
  if (info == nullptr) return code;
  *info = EXCEPINFO{};
  info->bstrSource = SysAllocStringLen(source.data(), static_cast<UINT>(source.size()));
  info->bstrDescription =
      SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
  info->scode = code;
  return DISP_E_EXCEPTION;
}

void returnObject(VARIANT* result, ComPtr<IDispatch> object) {
  if (result == nullptr) return;
  // Frees whatever `result` held; detach then hands the object's reference to the VARIANT.
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object.detach();
}

}  // namespace cardwharf::automation
