/*
 * Tests createObject and callMember against the scriptable test component, through the fixture's
 * `control` object: the component writes its log, call counts, stored books and entries there, and
 * reads the faults the tests push into it. Each test creates a session and walks from account to
 * books, book, entries, entry and fields as far as it needs. It then checks the logged lookups and
 * invokes, the entries the component stored, or the message of the AutomationFailure thrown. The
 * parameterised suite covers how statuses and exception descriptions become messages.
 */
#include "addrbook/automation_call.h"

#include <gtest/gtest.h>

#include "addrbook/testing/test_component_fixture.h"
#include "automation/charset.h"
#include "automation/types.h"
#include "convert/automation_failure.h"

namespace cardwharf {
namespace {

using automation::Variant;
using testing::Fault;
using Log = std::vector<std::string>;

class AutomationCallTest : public testing::TestComponentTest {
 protected:
  // Empties both variants the tests hold, so that no object of the component stays referenced
  // through them.
  void releaseAll() override {
    session.clear();
    result.clear();
  }

  // The message of the AutomationFailure that `f` throws, or "" for none.
  template <typename F>
  std::string failureOf(F f) {
    // Only AutomationFailure is caught, so any other exception fails the test. A call that returns
    // normally gives "", which is why EXPECT_NE(..., "") checks that a call failed.
    try {
      f();
    } catch (const AutomationFailure& failure) {
      return failure.what();
    }
    return "";
  }

  // Kept as fixture fields so that releaseAll can clear them. `result` is reused across calls to
  // check what each call leaves in it.
  Variant session;
  Variant result;
};

// Login asks for no result and is sent with flags 1, method only. RootAccount has no arguments and
// wants a result, so it is sent with 3, method and property get together.
TEST_F(AutomationCallTest, ACallWithoutArgumentsThatWantsAResultIsAlsoAPropertyGet) {
  session = createObject("CorvantisGroupWareSession");
  callMember(session, "Login", {}, nullptr);
  callMember(session, "RootAccount", {}, &result);
  EXPECT_NE(result.dispatch(), nullptr);
  // The factory logs "create" first. Each call then shows its lookup before its invoke, and the
  // empty brackets mean no arguments were sent.
  EXPECT_EQ(calls(), (Log{"create", "lookup session.Login", "invoke session.Login 1 []",
                          "lookup session.RootAccount", "invoke session.RootAccount 3 []"}));
}

// Arguments reach the component last first. Byte strings that are not valid UTF-8 are read as
// Windows-1252, and the log shows the component's wide strings turned back into UTF-8.
TEST_F(AutomationCallTest, ArgumentsArePassedLastFirst) {
  session = createObject("CorvantisGroupWareSession");
  Variant account, books, book, entries, entry, fields;
  callMember(session, "RootAccount", {}, &account);
  callMember(account, "AddressBooks", {}, &books);
  callMember(books, "Add",
             {Argument::byValue("B\xFC"
                                "cher")},
             &book);  // Windows-1252
  callMember(book, "AddressBookEntries", {}, &entries);
  std::string name = "M\xC3\xBCller";  // UTF-8
  callMember(entries, "Add", {Argument::byReference(name)}, &entry);
  callMember(entry, "Fields", {}, &fields);
  std::string value = "";
  callMember(fields, "add",
             {Argument::byValue("Title"), Argument::integer(1), Argument::byReference(value)},
             nullptr);
  Log log = calls();
  // Index 6 is the books.Add invoke: create, then a lookup and an invoke each for RootAccount and
  // AddressBooks, then the Add lookup. In the same way, index 10 is the entries.Add invoke.
  EXPECT_EQ(log[6],
            "invoke books.Add 1 [BSTR \"B\xC3\xBC"
            "cher\"]");
  EXPECT_EQ(log[10], "invoke entries.Add 1 [BYREF BSTR \"M\xC3\xBCller\"]");
  // rgvarg is logged from index 0, so the three arguments appear reversed: the reference to
  // `value`, then the integer, then the field name.
  EXPECT_EQ(log.back(), "invoke fields.add 1 [BYREF BSTR \"\", I4 1, BSTR \"Title\"]");
  // The component's argument 0 is the first argument in the caller's order, so the stored field
  // gets the name Title and the kind 1.
  ASSERT_EQ(control.entries.size(), 1u);
  EXPECT_EQ(control.entries[0].fields[0].name, "Title");
  EXPECT_EQ(control.entries[0].fields[0].kind, 1);
}

// A default Variant, an I4 variant and a VT_DISPATCH with a null pointer all fail the target check
// before any lookup. That leaves the log empty, and `result` keeps its 7 because callMember only
// clears it after the member's number is found.
TEST_F(AutomationCallTest, ATargetWithoutAnObjectSendsNothing) {
  result.get()->vt = automation::VT_I4;
  result.get()->lVal = 7;
  Variant number;
  number.get()->vt = automation::VT_I4;
  Variant nullObject;
  nullObject.adoptDispatch(nullptr);
  for (Variant* target : {&session, &number, &nullObject}) {
    EXPECT_EQ(failureOf([&] { callMember(*target, "Login", {}, &result); }),
              "Variant does not reference an automation object");
  }
  EXPECT_TRUE(control.log.empty());
  EXPECT_EQ(result.get()->lVal, 7);  // left as it was
}

// Both a name the session does not know and a lookup fault fail in memberNumber, before `result`
// is cleared, so it keeps the earlier RootAccount object. DISP_E_UNKNOWNNAME gives the "not
// supported" message; any other failing lookup status gives its status rule text.
TEST_F(AutomationCallTest, AnUnknownNameLeavesTheResultAsItWas) {
  session = createObject("CorvantisGroupWareSession");
  callMember(session, "RootAccount", {}, &result);
  automation::IDispatch* before = result.dispatch();
  EXPECT_EQ(failureOf([&] { callMember(session, "RootAcount", {}, &result); }),
            "Method 'RootAcount' not supported by automation object");
  EXPECT_EQ(result.dispatch(), before);
  control.faults.push_back(
      Fault::lookupFailing("session", "RootAccount", automation::E_ACCESSDENIED));
  EXPECT_EQ(failureOf([&] { callMember(session, "RootAccount", {}, &result); }),
            "Access was denied");
  EXPECT_EQ(result.dispatch(), before);
}

// Once the lookup succeeds, `result` is cleared before the invoke and again when the invoke fails.
// It is therefore empty afterwards, not holding the earlier account. A count of 0 in the fault
// matches every call to session.RootAccount.
TEST_F(AutomationCallTest, AFailedCallLeavesItsResultCleared) {
  session = createObject("CorvantisGroupWareSession");
  callMember(session, "RootAccount", {}, &result);
  control.faults.push_back(Fault::failing("session", "RootAccount", 0, automation::E_FAIL));
  EXPECT_EQ(failureOf([&] { callMember(session, "RootAccount", {}, &result); }),
            "The operation failed");
  EXPECT_TRUE(result.empty());
}

// One row of the parameterised suite: `name` becomes the test's suffix, `fault` is aimed at
// session.Login, and `message` is the expected failure text.
struct MessageCase {
  const char* name;
  Fault fault;
  std::string message;
};

class FailureMessageTest : public AutomationCallTest,
                           public ::testing::WithParamInterface<MessageCase> {};

// The row's fault is pointed at session.Login whatever kind and member it carried, so each row
// only states the action and its values.
TEST_P(FailureMessageTest, FollowsTheRules) {
  session = createObject("CorvantisGroupWareSession");
  Fault f = GetParam().fault;
  f.kind = "session";
  f.member = "Login";
  control.faults.push_back(f);
  EXPECT_EQ(failureOf([&] { callMember(session, "Login", {}, nullptr); }), GetParam().message);
}

using A = Fault::Action;
// trimMessage strips trailing bytes up to 32 and dots. For example, "Store is full . . \t" loses
// its tab, blanks and dots, while "Disk full. Nothing stored!" keeps its inner dot. A description
// that trims to nothing, such as " .\r\n", falls back to its code's status rule. A status with no
// known text appears as "OLE error" and eight hex digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, FailureMessageTest,
    ::testing::Values(
        MessageCase{.name = "ExceptionDescriptionTrimmed",
                    .fault = Fault{.action = A::exception,
                                   .description = "Access denied.\r\n",
                                   .code = automation::E_FAIL},
                    .message = "Access denied"},
        MessageCase{.name = "ExceptionTrailingDotsAndBlanks",
                    .fault = Fault{.action = A::exception,
                                   .description = "Store is full . . \t",
                                   .code = automation::E_FAIL},
                    .message = "Store is full"},
        MessageCase{.name = "ExceptionKeepsInnerText",
                    .fault = Fault{.action = A::exception,
                                   .description = "Disk full. Nothing stored!",
                                   .code = 0},
                    .message = "Disk full. Nothing stored!"},
        MessageCase{.name = "ExceptionNonAscii",
                    .fault = Fault{.action = A::exception,
                                   .description = "B\xC3\xBC"
                                                  "cher gesperrt.",
                                   .code = 0},
                    .message = "B\xC3\xBC"
                               "cher gesperrt"},
        MessageCase{.name = "EmptyDescriptionUsesItsCode",
                    .fault = Fault{.action = A::exception,
                                   .description = " .\r\n",
                                   .code = automation::E_ACCESSDENIED},
                    .message = "Access was denied"},
        MessageCase{.name = "EmptyDescriptionUnknownCode",
                    .fault = Fault{.action = A::exception,
                                   .description = "",
                                   .code = automation::status(0x800A0BCD)},
                    .message = "OLE error 800A0BCD"},
        MessageCase{.name = "KnownStatus",
                    .fault = Fault{.action = A::status, .status = automation::DISP_E_BADPARAMCOUNT},
                    .message = "The member was called with the wrong number of arguments"},
        MessageCase{.name = "UnknownStatus",
                    .fault = Fault{.action = A::status, .status = automation::status(0x80001234)},
                    .message = "OLE error 80001234"},
        // A success status other than S_OK fails the call too.
        MessageCase{.name = "SuccessStatus",
                    .fault = Fault{.action = A::successStatus, .status = automation::S_FALSE},
                    .message = "The operation completed with nothing to do"},
        MessageCase{.name = "UnknownSuccessStatus",
                    .fault = Fault{.action = A::successStatus, .status = 2},
                    .message = "OLE error 00000002"}),
    [](const auto& info) { return std::string(info.param.name); });

// The changeString fault rewrites the referenced BSTR on the first entries.Add. On success,
// giveBackReferences converts it to UTF-8 and stores it in `name`. The second Add fails, so
// nothing is written back, and `kept`, far below the 1 MiB threshold, was never emptied.
TEST_F(AutomationCallTest, AStringPassedByReferenceComesBackChanged) {
  session = createObject("CorvantisGroupWareSession");
  Variant account, books, book, entries, entry;
  callMember(session, "RootAccount", {}, &account);
  callMember(account, "AddressBooks", {}, &books);
  callMember(books, "Add", {Argument::byValue("b")}, &book);
  callMember(book, "AddressBookEntries", {}, &entries);
  control.faults.push_back(Fault::changing("entries", "Add", 1, "Z\xC3\xBC"));
  std::string name = "old";
  callMember(entries, "Add", {Argument::byReference(name)}, &entry);
  EXPECT_EQ(name, "Z\xC3\xBC");
  // After a failed call nothing is converted back.
  control.faults.push_back(Fault::failing("entries", "Add", 2, automation::E_FAIL));
  std::string kept = "kept";
  EXPECT_NE(failureOf([&] { callMember(entries, "Add", {Argument::byReference(kept)}, &entry); }),
            "");
  EXPECT_EQ(kept, "kept");
}

// A huge string passed by reference is let go of during the call; it comes
// back as the object left it, or, after a failed call, as it was.
TEST_F(AutomationCallTest, AHugeStringPassedByReferenceComesBackWhole) {
  session = createObject("CorvantisGroupWareSession");
  Variant account, books, book, entries, entry;
  callMember(session, "RootAccount", {}, &account);
  callMember(account, "AddressBooks", {}, &books);
  callMember(books, "Add", {Argument::byValue("b")}, &book);
  callMember(book, "AddressBookEntries", {}, &entries);
  // 3 << 20 bytes of padding is three times the 1 << 20 threshold, so both strings are let go
  // during each call. The second string is not valid UTF-8, so it takes the Windows-1252 path.
  const std::string utf8 = std::string(3 << 20, 'u') + "M\xC3\xBCller";
  const std::string windows1252 = std::string(3 << 20, 'w') + "M\xFCller\x80\x81";

  std::string name = utf8;
  callMember(entries, "Add", {Argument::byReference(name)}, &entry);
  EXPECT_EQ(name, utf8);
  name = windows1252;
  callMember(entries, "Add", {Argument::byReference(name)}, &entry);
  // A successful call writes the component's wide string back as UTF-8. The expected value is
  // built with the same toWide and toBytes.
  EXPECT_EQ(name, automation::toBytes(automation::toWide(windows1252)));  // as UTF-8 now

  // The faults target the third and fourth entries.Add calls, the two successful Adds above being
  // the first and second. On each failure, LetGo rebuilds the let-go string from its BSTR with the
  // rule that read it, so both originals return unchanged.
  int failing = 3;
  for (const std::string& original : {utf8, windows1252}) {
    control.faults.push_back(Fault::failing("entries", "Add", failing++, automation::E_FAIL));
    std::string kept = original;
    EXPECT_NE(failureOf([&] { callMember(entries, "Add", {Argument::byReference(kept)}, &entry); }),
              "");
    EXPECT_EQ(kept, original);  // byte for byte
  }
  // The failing Adds stored nothing, so only the two successful ones are there.
  ASSERT_EQ(control.entries.size(), 2u);
  EXPECT_EQ(control.entries[0].name, utf8);
}

// With the class unregistered, creation fails and the failing status is reported as its status
// rule text.
TEST_F(AutomationCallTest, CreationFailuresUseTheStatusRule) {
  unregister();
  EXPECT_EQ(failureOf([] { createObject("CorvantisGroupWareSession"); }),
            "No class of that name is registered");
}

}  // namespace
}  // namespace cardwharf
