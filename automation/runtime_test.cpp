/*
 * Tests the automation runtime with the test server libraries whose paths arrive as TINY_SERVER,
 * RECORDING_SERVER and NO_ENTRY_LIBRARY. Each RuntimeTest points the registry's XDG data folders
 * at a fresh temporary folder and initialises the calling thread's apartment, so lookups see only
 * the .class files a test writes there. Creation takes the client's path: CLSIDFromProgID, then
 * CoCreateInstance. The swap tests fork a process that keeps exchanging the registered library
 * with a recording one, and create the class in a new child each time, so each attempt starts with
 * no library loaded.
 */
#include "automation/runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "automation/charset.h"
#include "automation/com_ptr.h"
#include "automation/interfaces.h"
#include "automation/registry.h"
#include "automation/variant.h"
#include "testing/other_user.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace cardwharf::automation {
namespace {

using cardwharf::testing::ScopedEnv;
using cardwharf::testing::TempDir;

const char* kClsid = "{6A0F1E22-0C6B-4F0E-9A51-3C1D2E4F5A60}";

int tinyLiveObjects() {
  // RTLD_NOLOAD finds the tiny server only if it is already loaded, so this gives 0 before any
  // creation; -1 means the library lacks the counting symbol. The dlclose below gives back only
  // the reference this dlopen took.
  void* handle = ::dlopen(TINY_SERVER, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  auto count = reinterpret_cast<int (*)()>(::dlsym(handle, "tinyServerLiveObjects"));
  int n = count != nullptr ? count() : -1;
  ::dlclose(handle);
  return n;
}

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    // XDG_DATA_DIRS names a folder that is never created, so no class registered elsewhere on the
    // machine is found.
    env.set("XDG_DATA_HOME", home.path()).set("XDG_DATA_DIRS", home.file("none"));
    std::filesystem::create_directories(home.file("automation/classes"));
    // S_OK rather than S_FALSE shows that the previous test on this thread left it uninitialised;
    // the destructor's CoUninitialize matches it.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
  }
  ~RuntimeTest() override { CoUninitialize(); }

  void registerClass(const std::string& name, const std::string& library,
                     const char* clsid = kClsid) {
    // Without a `clsid` argument every class gets kClsid, so two such registrations claim the same
    // identifier.
    home.write("automation/classes/" + name + ".class",
               std::string("CLSID=") + clsid + "\nInprocServer=" + library + "\n");
  }

  HRESULT create(const std::string& name, ComPtr<IDispatch>* out,
                 DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER) {
    std::u16string wide = toWide(name);
    CLSID clsid;
    if (HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid); FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, context, IID_IDispatch, out->putVoid());
  }

  TempDir home;
  ScopedEnv env;
};

TEST_F(RuntimeTest, CreatesAnObjectOfARegisteredClass) {
  registerClass("Tiny", TINY_SERVER);
  ComPtr<IDispatch> object;
  ASSERT_EQ(create("Tiny", &object), S_OK);
  ASSERT_TRUE(object);
  EXPECT_EQ(tinyLiveObjects(), 1);
  object.reset();
  // Dropping the only reference releases the object, and the server's count falls to 0.
  EXPECT_EQ(tinyLiveObjects(), 0);
  // A local server alone is served in-process as well; a remote one is not.
  ASSERT_EQ(create("Tiny", &object, CLSCTX_LOCAL_SERVER), S_OK);
  // A remote context holds neither the in-process nor the local bit, so the runtime refuses it
  // before it looks the class up.
  EXPECT_EQ(create("Tiny", &object, CLSCTX_REMOTE_SERVER), REGDB_E_CLASSNOTREG);
}

TEST_F(RuntimeTest, RefusalsAreStatusesNeverCrashes) {
  // Each class gets its own identifier; a shared one would make every lookup fail with
  // REGDB_E_INVALIDVALUE, as the next test shows.
  registerClass("Relative", "tiny.so", "{00000000-0000-0000-0000-0000000000A1}");
  registerClass("Missing", home.file("missing.so"), "{00000000-0000-0000-0000-0000000000A2}");
  registerClass("NoEntry", NO_ENTRY_LIBRARY, "{00000000-0000-0000-0000-0000000000A3}");
  std::string notElf = home.write("not-elf.so", "this is no library");
  registerClass("NotElf", notElf, "{00000000-0000-0000-0000-0000000000A4}");
  std::string writable = home.file("writable.so");
  std::filesystem::copy_file(TINY_SERVER, writable);
  ::chmod(writable.c_str(), 0777);
  registerClass("Writable", writable, "{00000000-0000-0000-0000-0000000000A5}");

  struct Case {
    const char* name;
    HRESULT status;
  };
  // "Unregistered" has no .class file. "NotElf" opens but cannot be loaded, so it fails like a
  // missing file. "Writable" is a copy of the tiny server that anyone may write, and it is
  // refused.
  for (const Case& c :
       {Case{"Unregistered", CO_E_CLASSSTRING}, Case{"Relative", REGDB_E_INVALIDVALUE},
        Case{"Missing", CO_E_DLLNOTFOUND}, Case{"NoEntry", CO_E_ERRORINDLL},
        Case{"NotElf", CO_E_DLLNOTFOUND}, Case{"Writable", E_ACCESSDENIED}}) {
    ComPtr<IDispatch> object;
    EXPECT_EQ(create(c.name, &object), c.status) << c.name;
    // CoCreateInstance sets *out to null before any check, so no refusal leaves an object behind.
    EXPECT_FALSE(object) << c.name;
  }
}

TEST_F(RuntimeTest, AnIdentifierThatTwoClassesClaimIsServedByNeither) {
  registerClass("Tiny", TINY_SERVER);
  registerClass("Other", RECORDING_SERVER);  // with the same identifier
  env.set("CARDWHARF_RECORD_FILE", home.file("record"));
  ComPtr<IDispatch> object;
  // Neither library runs: the recording server would have made the record file.
  EXPECT_EQ(create("Tiny", &object), REGDB_E_INVALIDVALUE);
  EXPECT_FALSE(object);
  EXPECT_FALSE(std::filesystem::exists(home.file("record")));
}

// The status of creating the class "Tiny" in a child process, as its exit
// status: the index of the status in kOutcomes, or the size of kOutcomes
// for any other.
constexpr HRESULT kOutcomes[] = {S_OK, E_ACCESSDENIED, CO_E_DLLNOTFOUND, CO_E_ERRORINDLL};

// A fork gives each attempt a process whose map of loaded libraries is empty, so the library is
// opened, checked and loaded again each time. _exit ends the child without running the parent's
// cleanup in the copy. The result is 0 to 4, or -1 when the child was killed.
int createInChild(const std::function<HRESULT()>& create) {
  pid_t child = ::fork();
  if (child == 0) {
    HRESULT hr = create();
    int index = 0;
    while (index < 4 && kOutcomes[index] != hr) ++index;
    ::_exit(index);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SwapCase {
  const char* name;
  // The swapped-in library then belongs to testing::kOtherUid, and the swapping process runs as
  // that user.
  bool byAnotherUser;      // else by this user
  unsigned folderMode;     // of the folder that holds both libraries
  unsigned swappedInMode;  // of the library swapped in
};

class LibrarySwapTest : public RuntimeTest, public ::testing::WithParamInterface<SwapCase> {};

// The registered library is exchanged with another one (an atomic rename
// exchange, as fast as it goes) while the class is created again and again,
// each time by a fresh process. The other library records it if it ever runs.
TEST_P(LibrarySwapTest, TheLibraryCheckedIsTheLibraryLoaded) {
  const SwapCase& c = GetParam();
  if (c.byAnotherUser && !testing::canActAsAnotherUser()) {
    GTEST_SKIP() << "only root can act as another user";
  }
  // 0711 lets the other user reach folders inside the home without listing it.
  ASSERT_EQ(::chmod(home.path().c_str(), 0711), 0);  // the other user may pass through
  std::string folder = home.file("servers");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
  std::string registered = folder + "/server.so", other = folder + "/other.so";
  std::filesystem::copy_file(TINY_SERVER, registered);
  std::filesystem::copy_file(RECORDING_SERVER, other);
  ASSERT_EQ(::chmod(registered.c_str(), 0755), 0);
  // In each case the swapped-in file is one the runtime must refuse: owned by another user, or
  // writable by others.
  ASSERT_EQ(::chmod(other.c_str(), c.swappedInMode), 0);
  if (c.byAnotherUser) {
    ASSERT_EQ(::chown(other.c_str(), testing::kOtherUid, testing::kOtherGid), 0);
  }
  registerClass("Tiny", registered);
  std::string record = home.file("record");
  env.set("CARDWHARF_RECORD_FILE", record);

  // The swapper loops until it is killed. It exits with 3 only if an exchange fails, which the
  // WIFSIGNALED check below reports as swaps that stopped early.
  pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // With a 0777 folder, another user may rename entries in it.
    if (c.byAnotherUser) testing::becomeAnotherUser();
    for (;;) {
      if (::renameat2(AT_FDCWD, registered.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) !=
          0) {
        ::_exit(3);
      }
    }
  }
  // Indexed by outcome: 0 created, 1 refused, 2 not found, 3 no entry point, 4 any other status, 5
  // a child that did not exit normally.
  int counts[6] = {};
  for (int attempt = 0; attempt < 300; ++attempt) {
    int outcome = createInChild([&] {
      ComPtr<IDispatch> object;
      return create("Tiny", &object);
    });
    ++counts[outcome >= 0 && outcome <= 4 ? outcome : 5];
  }
  ::kill(swapper, SIGKILL);
  int status = 0;
  ::waitpid(swapper, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the swaps stopped early";

  // The recording library never ran, even though the path named it at any instant the swapper
  // chose.
  EXPECT_FALSE(std::filesystem::exists(record))
      << "the swapped-in library ran: " << testing::readFile(record);
  // Each attempt must either load the checked tiny server or refuse what it found. Not found or no
  // entry point would mean the loaded file differed from the checked one.
  EXPECT_EQ(counts[0] + counts[1], 300)
      << "created " << counts[0] << ", refused " << counts[1] << ", not found " << counts[2]
      << ", no entry point " << counts[3] << ", other " << counts[4] + counts[5];
}

INSTANTIATE_TEST_SUITE_P(Swaps, LibrarySwapTest,
                         ::testing::Values(SwapCase{.name = "ByAnotherUserInAFolderOthersMayWrite",
                                                    .byAnotherUser = true,
                                                    .folderMode = 0777,
                                                    .swappedInMode = 0755},
                                           SwapCase{.name = "OfALibraryOthersMayWrite",
                                                    .byAnotherUser = false,
                                                    .folderMode = 0755,
                                                    .swappedInMode = 0777}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, AggregationIsRefused) {
  registerClass("Tiny", TINY_SERVER);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Tiny", &clsid), S_OK);
  void* out = nullptr;
  // A minimal outer object; CoCreateInstance must refuse it before it uses it at all.
  class Outer final : public IUnknown {
   public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } outer;
  EXPECT_EQ(CoCreateInstance(clsid, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch, &out),
            CLASS_E_NOAGGREGATION);
  // The refusal leaves `out` null, as every failure of CoCreateInstance does.
  EXPECT_EQ(out, nullptr);
}

TEST(ApartmentTest, InitialisationCountsAndModes) {
  // A new thread starts with no apartment, whatever the main thread holds.
  std::thread([] {
    EXPECT_FALSE(isApartmentInitialized());
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // A changed mode is refused without adding to the count, so two CoUninitialize calls undo the
    // two successful ones.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_TRUE(isApartmentInitialized());
    CoUninitialize();
    EXPECT_FALSE(isApartmentInitialized());
  }).join();
}

// A plain test without the fixture, so it builds the registry folder and class file itself.
TEST(ApartmentTest, AThreadWithoutTheRuntimeCanNeitherLookUpNorCreateNorCall) {
  TempDir home;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", home.path()).set("XDG_DATA_DIRS", home.file("none"));
  std::filesystem::create_directories(home.file("automation/classes"));
  home.write("automation/classes/Tiny.class",
             std::string("CLSID=") + kClsid + "\nInprocServer=" + TINY_SERVER + "\n");

  ComPtr<IDispatch> made;
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Tiny", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, made.putVoid()),
            S_OK);

  // This thread never initialises the runtime, so lookup, creation and a call on the object made
  // above are all refused.
  std::thread([&] {
    CLSID c;
    EXPECT_EQ(CLSIDFromProgID(u"Tiny", &c), CO_E_NOTINITIALIZED);
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &out),
              CO_E_NOTINITIALIZED);
    DISPPARAMS none;
    EXPECT_EQ(made->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              CO_E_NOTINITIALIZED);
  }).join();
  // The object is released, and the apartment ended, on the thread that made them.
  made.reset();
  CoUninitialize();
}

}  // namespace
}  // namespace cardwharf::automation
