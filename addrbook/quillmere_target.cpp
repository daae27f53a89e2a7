/*
 * Drives the address book component through callMember. openSession creates and logs in a session;
 * openBook reaches the root account and adds the target book, or opens it when adding fails;
 * postRow adds one entry per contact row with its seventeen fields. Session, Account and Book
 * outlive a run and are overwritten when their calls are made again, while creation_ and
 * bookCollection_ last one run and are cleared by runEnded. openBook needs an opened Session, and
 * postRow an opened Book.
 */
#include "addrbook/quillmere_target.h"

#include <exception>

#include "addrbook/automation_call.h"
#include "addrbook/field_mapping.h"
#include "quillmere/identity.h"

namespace cardwharf {

using automation::Variant;

OpenSessionResult QuillmereTarget::openSession() {
  try {
    creation_ = createObject(quillmere::kSessionClass);
  } catch (const std::exception&) {
    return OpenSessionResult::notCreated;
  }
  // Assigned only after creation succeeds, so a failed creation leaves the earlier Session in
  // place.
  Session = creation_;  // releases a session of an earlier run
  try {
    callMember(Session, "Login", {}, nullptr);
  } catch (const std::exception&) {
    return OpenSessionResult::loginFailed;
  }
  return OpenSessionResult::opened;
}

bool QuillmereTarget::openBook() {
  callMember(Session, "RootAccount", {}, &Account);
  try {
    callMember(Account, "AddressBooks", {}, &bookCollection_);
    callMember(bookCollection_, "Add", {Argument::byValue(kBookName)}, &Book);
    return true;
  } catch (const std::exception&) {
    // The book may be there already: open it instead.
  }
  try {
    // The collection is fetched again, since the first attempt may have failed at the collection
    // call itself.
    callMember(Account, "AddressBooks", {}, &bookCollection_);
    callMember(bookCollection_, "item", {Argument::byValue(kBookName)}, &Book);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

PostRowResult QuillmereTarget::postRow(fieldtyp& row) {
  std::string entryName = row[kFirstNameColumn] + " " + row[kLastNameColumn];
  // Each Fields call overwrites `collection`, first replacing the entry collection, then the
  // previous field collection.
  Variant collection;  // the entry collection, then each field collection
  Variant entry;
  callMember(Book, "AddressBookEntries", {}, &collection);
  callMember(collection, "Add", {Argument::byReference(entryName)}, &entry);
  try {
    for (const FieldMapping& field : kFieldMapping) {
      callMember(entry, "Fields", {}, &collection);
      // `row[field.column]` goes by reference, so what the component leaves there replaces the
      // row's value. Column 7 is passed twice.
      callMember(collection, "add",
                 {Argument::byValue(field.name), Argument::integer(1),
                  Argument::byReference(row[field.column])},
                 nullptr);
    }
  } catch (const std::exception&) {
    // The entry keeps the fields added so far; the run goes on and counts it.
    return PostRowResult::fieldsMissing;
  }
  return PostRowResult::complete;
}

void QuillmereTarget::runEnded() noexcept {
  creation_.clear();
  bookCollection_.clear();
}

void QuillmereTarget::release() noexcept {
  runEnded();
  Book.clear();
  Account.clear();
  Session.clear();
}

}  // namespace cardwharf
