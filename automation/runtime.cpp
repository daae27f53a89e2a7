#include "automation/runtime.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "automation/charset.h"
#include "automation/com_ptr.h"
#include "automation/files.h"
#include "automation/interfaces.h"
#include "automation/registry.h"
#include "base/file_descriptor.h"

namespace cardwharf::automation {
namespace {

struct Apartment {
  int initialisations = 0;
  DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local Apartment apartment;

// Loaded server libraries, by the device and inode of their file. They stay
// loaded: objects of theirs may live anywhere in the program, up to its end.
std::mutex librariesMutex;
std::map<std::pair<dev_t, ino_t>, void*>& libraries() {
  static auto* loaded = new std::map<std::pair<dev_t, ino_t>, void*>;
  return *loaded;
}

// Loads the library open at `library` through its descriptor, so that the
// file loaded is the file that was checked, whatever its path names now.
void* loadThroughDescriptor(FileDescriptor library) {
  std::string name = "/proc/self/fd/" + std::to_string(library.get());
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The loader remembers a library by the name it was loaded under and would
  // give it again for the same name: the descriptor stays open with the
  // library, so that its number, and so the name, never names another file.
  if (handle != nullptr) static_cast<void>(library.release());
  return handle;
}

HRESULT entryPointOf(const std::string& path, GetClassObjectFunction* entry) {
  FileDescriptor library;
  if (HRESULT hr = openLibrary(path, &library); FAILED(hr)) return hr;
  Result<struct stat> st = statusOf(library.get());
  if (!st) return CO_E_DLLNOTFOUND;
  std::pair<dev_t, ino_t> identity{st->st_dev, st->st_ino};
  std::lock_guard<std::mutex> lock(librariesMutex);
  void*& handle = libraries()[identity];
  if (handle == nullptr) handle = loadThroughDescriptor(std::move(library));
  if (handle == nullptr) {
    libraries().erase(identity);
    return CO_E_DLLNOTFOUND;
  }
  void* symbol = ::dlsym(handle, kGetClassObjectSymbol);
  if (symbol == nullptr) return CO_E_ERRORINDLL;
  *entry = reinterpret_cast<GetClassObjectFunction>(symbol);
  return S_OK;
}

}  // namespace

HRESULT CoInitialize(void* reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, DWORD model) {
  if (model != COINIT_APARTMENTTHREADED && model != COINIT_MULTITHREADED) return E_INVALIDARG;
  if (apartment.initialisations > 0) {
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.initialisations;
    return S_FALSE;
  }
  apartment.model = model;
  apartment.initialisations = 1;
  return S_OK;
}

void CoUninitialize() {
  if (apartment.initialisations > 0) --apartment.initialisations;
}

bool isApartmentInitialized() {
  return apartment.initialisations > 0;
}

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_POINTER;
  if (!isApartmentInitialized()) return CO_E_NOTINITIALIZED;
  std::u16string_view name(progId);
  Registration r;
  if (HRESULT hr = findRegistration(toBytes(name), &r); FAILED(hr)) return hr;
  *clsid = r.clsid;
  return S_OK;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!isApartmentInitialized()) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) == 0) return REGDB_E_CLASSNOTREG;
  Registration r;
  if (HRESULT hr = findRegistration(clsid, &r); FAILED(hr)) return hr;
  GetClassObjectFunction entry = nullptr;
  if (HRESULT hr = entryPointOf(r.inprocServer, &entry); FAILED(hr)) return hr;
  ComPtr<IClassFactory> factory;
  if (HRESULT hr = entry(&clsid, &IID_IClassFactory, factory.putVoid()); FAILED(hr)) return hr;
  if (!factory) return E_POINTER;
  return factory->CreateInstance(nullptr, iid, out);
}

LCID GetThreadLocale() {
  return 0x0409;
}

}  // namespace cardwharf::automation
