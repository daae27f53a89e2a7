// Dedupe: finds the entries of an address book that repeat earlier ones, and
// removes them.
//
// An entry repeats another of the same book when both have the same name
// and its fields (name, kind and value, in order) are the same as the
// other's or stop short of them, as an entry cut off by a failed run does.
// Of entries that repeat each other the most complete stays, and of equally
// complete ones the earliest; every entry that goes has all its fields in
// the one that stays. Memory holds the entries whose names occur more than
// once. The caller's thread, with the Store it owns.

#ifndef CARDWHARF_QUILLMERE_DEDUPE_H_
#define CARDWHARF_QUILLMERE_DEDUPE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quillmere/store.h"

namespace cardwharf::quillmere {

// An entry that repeats another; positions count the book's entries from 1,
// in the order they were made.
struct Repeat {
  std::int64_t position = 0;
  std::string name;
  std::size_t fields = 0;
  std::int64_t keptPosition = 0;  // the entry that stays and holds all of it
  std::size_t keptFields = 0;
};

struct DedupeOutcome {
  std::vector<Repeat> removed;  // in the order of the book
  std::int64_t kept = 0;        // the entries that stay
};

// Finds the repeats in `book` from one consistent view of it and, unless
// `dryRun`, removes them all with their fields in one transaction: a crash
// leaves the book as it was or without every repeat, never in between.
// Throws StoreError when the store cannot be read or changed; then nothing
// was removed.
DedupeOutcome dedupeBook(Store& store, std::int64_t book, bool dryRun);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_DEDUPE_H_
