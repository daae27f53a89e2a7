/*
 * Tests the registry: GUID text in both directions and its refusals, parseRegistration over a
 * table of good and malformed texts, the folder order taken from the XDG variables, the trust rule
 * on owner and mode, and lookups by name and by identifier. The fixture sets XDG_DATA_HOME and
 * XDG_DATA_DIRS through ScopedEnv to two temporary folders that stand for the user's and the
 * system's class folders, so the tests read only files they wrote.
 */
#include "automation/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/file_descriptor.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace cardwharf::automation {
namespace {

using cardwharf::testing::ScopedEnv;
using cardwharf::testing::TempDir;

// The identifier in every good registration text and in every claim of the identifier tests.
const char* kClsid = "{1B2C3D4E-5F60-7182-93A4-B5C6D7E8F901}";

TEST(GuidTest, ReadsAndWritesTheBracedForm) {
  GUID g;
  ASSERT_TRUE(parseGuid("{00020400-0000-0000-c000-000000000046}", &g));
  EXPECT_EQ(g, IID_IDispatch);
  // A lower-case "c000" is read and written back upper case.
  EXPECT_EQ(formatGuid(g), "{00020400-0000-0000-C000-000000000046}");
  for (const char* bad :
       {"", "00020400-0000-0000-C000-000000000046", "{00020400-0000-0000-C000-00000000004}",
        "{0002040G-0000-0000-C000-000000000046}", "{00020400+0000-0000-C000-000000000046}"}) {
    EXPECT_FALSE(parseGuid(bad, &g)) << bad;
  }
}

struct RegistrationCase {
  const char* name;
  std::string text;
  HRESULT status;
};

class ParseRegistrationTest : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(ParseRegistrationTest, ReadsOrRefuses) {
  Registration r;
  EXPECT_EQ(parseRegistration(GetParam().text, &r), GetParam().status);
  // Fields are checked only for the cases that should succeed.
  if (GetParam().status == S_OK) {
    EXPECT_EQ(formatGuid(r.clsid), kClsid);
    EXPECT_EQ(r.inprocServer, "/usr/lib/x.so");
  }
}

const std::string kGood = std::string("CLSID=") + kClsid + "\nInprocServer=/usr/lib/x.so\n";

INSTANTIATE_TEST_SUITE_P(
    Files, ParseRegistrationTest,
    ::testing::Values(
        RegistrationCase{"Good", kGood, S_OK},
        RegistrationCase{"CommentsBlanksAndCrLf",
                         "# made by quillmere register\r\n\r\n CLSID = " + std::string(kClsid) +
                             "\r\nInprocServer=/usr/lib/x.so\r\nVersion=1\r\n",
                         S_OK},
        RegistrationCase{"RelativeLibrary",
                         std::string("CLSID=") + kClsid + "\nInprocServer=lib/x.so\n",
                         REGDB_E_INVALIDVALUE},
        RegistrationCase{"NoLibrary", std::string("CLSID=") + kClsid + "\n", REGDB_E_INVALIDVALUE},
        RegistrationCase{"NoClsid", "InprocServer=/usr/lib/x.so\n", REGDB_E_INVALIDVALUE},
        RegistrationCase{"BadClsid", "CLSID={nope}\nInprocServer=/usr/lib/x.so\n",
                         REGDB_E_INVALIDVALUE},
        RegistrationCase{"RepeatedKey", kGood + "InprocServer=/usr/lib/y.so\n",
                         REGDB_E_INVALIDVALUE},
        RegistrationCase{"NotKeyValue", kGood + "garbage\n", REGDB_E_INVALIDVALUE},
        RegistrationCase{"Empty", "", REGDB_E_INVALIDVALUE},
        RegistrationCase{"Binary", std::string("\0\xFF\x01=", 4), REGDB_E_INVALIDVALUE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryTest, FoldersFollowTheXdgVariables) {
  ScopedEnv env;
  // The "relative" entry yields no folder.
  env.set("XDG_DATA_HOME", "/home/ann/data").set("XDG_DATA_DIRS", "/opt/share:relative:/usr/share");
  EXPECT_EQ(classFolders(), (std::vector<std::string>{"/home/ann/data/automation/classes",
                                                      "/opt/share/automation/classes",
                                                      "/usr/share/automation/classes"}));
  // With both variables unset, the folders come from HOME and the default system list.
  env.set("XDG_DATA_HOME", nullptr).set("XDG_DATA_DIRS", nullptr).set("HOME", "/home/bob");
  EXPECT_EQ(classFolders(), (std::vector<std::string>{"/home/bob/.local/share/automation/classes",
                                                      "/usr/local/share/automation/classes",
                                                      "/usr/share/automation/classes"}));
}

TEST(RegistryTest, OnlyTheOwnerMayWrite) {
  unsigned me = ::geteuid();
  // Any uid other than the effective one and root; 12345 when running as root.
  unsigned stranger = me == 0 ? 12345 : me + 1;
  EXPECT_TRUE(isSafeToTrust(me, 0, 0644));
  EXPECT_TRUE(isSafeToTrust(0, 0, 0755));
  // 0646 lets others write; 0666 adds group write as well.
  EXPECT_FALSE(isSafeToTrust(me, 0, 0646));
  EXPECT_FALSE(isSafeToTrust(me, 0, 0666));
  // Mode 0644 is fine, but the owner is neither this user nor root.
  EXPECT_FALSE(isSafeToTrust(stranger, 0, 0644));
}

class RegistryFilesTest : public ::testing::Test {
 protected:
  RegistryFilesTest() {
    // Both class folders exist from the start, so a missing file reads as ENOENT rather than a
    // missing folder.
    env.set("XDG_DATA_HOME", home.path()).set("XDG_DATA_DIRS", system.path());
    std::filesystem::create_directories(home.file("automation/classes"));
    std::filesystem::create_directories(system.file("automation/classes"));
  }
  std::string write(const TempDir& where, const std::string& name, const std::string& text,
                    unsigned mode = 0644) {
    std::string path = where.write("automation/classes/" + name + ".class", text);
    ::chmod(path.c_str(), mode);
    return path;
  }

  TempDir home;
  TempDir system;
  ScopedEnv env;
};

TEST_F(RegistryFilesTest, TheUsersRegistrationComesFirst) {
  write(system, "Thing",
        "CLSID={00000000-0000-0000-0000-000000000001}\nInprocServer=/usr/lib/system.so\n");
  Registration r;
  ASSERT_EQ(findRegistration("Thing", &r), S_OK);
  EXPECT_EQ(r.inprocServer, "/usr/lib/system.so");
  // The user's folder is searched first, so its file now wins.
  write(home, "Thing", kGood);
  ASSERT_EQ(findRegistration("Thing", &r), S_OK);
  EXPECT_EQ(r.inprocServer, "/usr/lib/x.so");
  // The identifier of the user's file leads back to that same file.
  ASSERT_EQ(findRegistration(r.clsid, &r), S_OK);
  // The system's file of the class is hidden now, with its identifier.
  GUID other;
  parseGuid("{00000000-0000-0000-0000-000000000001}", &other);
  // The system's Thing.class claims this identifier, but that name was already met in the user's
  // folder, so it is skipped and nothing claims it.
  EXPECT_EQ(findRegistration(other, &r), REGDB_E_CLASSNOTREG);
}

TEST_F(RegistryFilesTest, RefusalsHaveTheirStatus) {
  Registration r;
  EXPECT_EQ(findRegistration("Missing", &r), CO_E_CLASSSTRING);
  // These names are refused before any file is touched.
  for (const char* name : {"", ".", "..", "../classes/x", "a/b"}) {
    EXPECT_EQ(findRegistration(name, &r), CO_E_CLASSSTRING) << name;
  }
  write(home, "Writable", kGood, 0666);
  EXPECT_EQ(findRegistration("Writable", &r), E_ACCESSDENIED);
  // An empty CLSID value fails parseGuid.
  write(home, "Broken", "CLSID=\n");
  EXPECT_EQ(findRegistration("Broken", &r), REGDB_E_INVALIDVALUE);
  // A folder named like a registration file exists but is not regular.
  std::filesystem::create_directories(home.file("automation/classes/Folder.class"));
  EXPECT_EQ(findRegistration("Folder", &r), REGDB_E_INVALIDVALUE);
  // Over 70000 bytes, above the 64 KiB cap, so the size check refuses it.
  write(home, "Huge", kGood + std::string(70000, '#'));
  EXPECT_EQ(findRegistration("Huge", &r), REGDB_E_INVALIDVALUE);
  GUID unknown{};
  // No file claims the all-zero identifier.
  EXPECT_EQ(findRegistration(unknown, &r), REGDB_E_CLASSNOTREG);
}

TEST_F(RegistryFilesTest, ARefusedPlaceIsAccessDenied) {
  Registration r;
  std::string good = write(home, "Good", kGood);
  ASSERT_EQ(::symlink(good.c_str(), home.file("automation/classes/Link.class").c_str()), 0);
  // The link's target is a good file, but the link itself is refused.
  EXPECT_EQ(findRegistration("Link", &r), E_ACCESSDENIED);
  // Making the class folder writable by anybody refuses even a good file inside it, and restoring
  // 0755 accepts it again, so the folder is checked as well as the file.
  ASSERT_EQ(::chmod(home.file("automation/classes").c_str(), 0777), 0);
  EXPECT_EQ(findRegistration("Good", &r), E_ACCESSDENIED);
  ASSERT_EQ(::chmod(home.file("automation/classes").c_str(), 0755), 0);
  EXPECT_EQ(findRegistration("Good", &r), S_OK);
}

TEST_F(RegistryFilesTest, ALibraryMustBeSafeAndPresent) {
  std::string lib = home.write("lib.so", "x");
  ::chmod(lib.c_str(), 0755);
  FileDescriptor opened;
  EXPECT_EQ(openLibrary(lib, &opened), S_OK);
  EXPECT_TRUE(opened);
  ::chmod(lib.c_str(), 0757);
  EXPECT_EQ(openLibrary(lib, &opened), E_ACCESSDENIED);
  ::chmod(lib.c_str(), 0755);
  ASSERT_EQ(::symlink(lib.c_str(), home.file("link.so").c_str()), 0);
  EXPECT_EQ(openLibrary(home.file("link.so"), &opened), E_ACCESSDENIED);
  std::filesystem::create_directories(home.file("open"));
  ::chmod(home.file("open").c_str(), 0777);
  std::filesystem::copy_file(lib, home.file("open/lib.so"));
  // The library sits behind a folder that anybody may write.
  EXPECT_EQ(openLibrary(home.file("open/lib.so"), &opened), E_ACCESSDENIED);
  EXPECT_EQ(openLibrary(home.file("none.so"), &opened), CO_E_DLLNOTFOUND);
  // A directory is not a file, so it counts as not found.
  EXPECT_EQ(openLibrary(home.path(), &opened), CO_E_DLLNOTFOUND);
}

// Registration files, each in the user's or the system's folder.
struct Claim {
  // Picks the system's folder rather than the user's.
  bool inSystem;
  const char* className;
  const char* library;
  unsigned mode = 0644;
};

struct ClaimsCase {
  const char* name;
  std::vector<Claim> claims;
  HRESULT status;
  // nullptr when the case expects failure.
  const char* library;  // the one found, on success
};

class ClaimsTest : public RegistryFilesTest, public ::testing::WithParamInterface<ClaimsCase> {};

TEST_P(ClaimsTest, AnIdentifierIsServedByItsOwnClassAlone) {
  for (const Claim& c : GetParam().claims) {
    // Every claim carries kClsid, so each file claims the same identifier.
    write(c.inSystem ? system : home, c.className,
          std::string("CLSID=") + kClsid + "\nInprocServer=" + c.library + "\n", c.mode);
  }
  GUID clsid;
  ASSERT_TRUE(parseGuid(kClsid, &clsid));
  Registration r;
  ASSERT_EQ(findRegistration(clsid, &r), GetParam().status);
  if (GetParam().status == S_OK) {
    EXPECT_EQ(r.inprocServer, GetParam().library);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, ClaimsTest,
    ::testing::Values(
        ClaimsCase{
            .name = "OneClass",
            .claims = {{.inSystem = false, .className = "Thing", .library = "/usr/lib/a.so"}},
            .status = S_OK,
            .library = "/usr/lib/a.so"},
        ClaimsCase{
            .name = "TwoClassesOfTheUser",
            .claims = {{.inSystem = false, .className = "Thing", .library = "/usr/lib/a.so"},
                       {.inSystem = false, .className = "Other", .library = "/usr/lib/b.so"}},
            .status = REGDB_E_INVALIDVALUE,
            .library = nullptr},
        ClaimsCase{.name = "AClassOfTheSystemAndOneOfTheUser",
                   .claims = {{.inSystem = false, .className = "Thing", .library = "/usr/lib/a.so"},
                              {.inSystem = true, .className = "Other", .library = "/usr/lib/b.so"}},
                   .status = REGDB_E_INVALIDVALUE,
                   .library = nullptr},
        ClaimsCase{
            .name = "TheUsersFileOfAClassHidesTheSystems",
            .claims = {{.inSystem = true, .className = "Thing", .library = "/usr/lib/b.so"},
                       {.inSystem = false, .className = "Thing", .library = "/usr/lib/a.so"}},
            .status = S_OK,
            .library = "/usr/lib/a.so"},
        ClaimsCase{.name = "ARefusedFileClaimsNothing",
                   .claims = {{.inSystem = false, .className = "Thing", .library = "/usr/lib/a.so"},
                              {.inSystem = false,
                               .className = "Other",
                               .library = "/usr/lib/b.so",
                               .mode = 0666}},
                   .status = S_OK,
                   .library = "/usr/lib/a.so"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cardwharf::automation
