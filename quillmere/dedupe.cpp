#include "quillmere/dedupe.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace cardwharf::quillmere {
namespace {

struct Candidate {
  std::int64_t position;
  StoredEntry entry;
};

bool sameField(const StoredField& a, const StoredField& b) {
  return a.kind == b.kind && a.name == b.name && a.value == b.value;
}

// True when the fields of `shorter` are the first fields of `longer`.
bool startsLike(const StoredEntry& longer, const StoredEntry& shorter) {
  if (shorter.fields.size() > longer.fields.size()) return false;
  return std::equal(shorter.fields.begin(), shorter.fields.end(), longer.fields.begin(), sameField);
}

// Adds to `removed` every entry of one name that repeats another of them.
void findRepeats(std::vector<Candidate>& group, std::vector<Repeat>& removed) {
  // The most complete first, the earliest of equals first: an entry can
  // only repeat one that comes before it in this order, and the first such
  // one is the most complete of those that hold all of it.
  std::stable_sort(group.begin(), group.end(), [](const Candidate& a, const Candidate& b) {
    return a.entry.fields.size() > b.entry.fields.size();
  });
  for (std::size_t i = 1; i < group.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (!startsLike(group[j].entry, group[i].entry)) continue;
      // group[j] stays: an entry that held all of it would hold all of
      // group[i] too, and would come before it and have been found first.
      removed.push_back({group[i].position, group[i].entry.name, group[i].entry.fields.size(),
                         group[j].position, group[j].entry.fields.size()});
      break;
    }
  }
}

}  // namespace

DedupeOutcome dedupeBook(Store& store, std::int64_t book, bool dryRun) {
  // A dry run only reads; both passes see the same book either way.
  Store::Transaction transaction(
      store, dryRun ? Store::Transaction::Kind::read : Store::Transaction::Kind::write);
  std::unordered_map<std::string, std::int64_t> namesSeen;
  std::int64_t total = 0;
  store.forEachEntry(book, [&](const StoredEntry& e) {
    ++namesSeen[e.name];
    ++total;
  });

  std::unordered_map<std::string, std::vector<Candidate>> groups;
  std::int64_t position = 0;
  store.forEachEntry(book, [&](const StoredEntry& e) {
    ++position;
    if (namesSeen[e.name] > 1) groups[e.name].push_back({position, e});
  });

  DedupeOutcome outcome;
  for (auto& [name, group] : groups) findRepeats(group, outcome.removed);
  std::sort(outcome.removed.begin(), outcome.removed.end(),
            [](const Repeat& a, const Repeat& b) { return a.position < b.position; });
  outcome.kept = total - static_cast<std::int64_t>(outcome.removed.size());
  if (dryRun || outcome.removed.empty()) return outcome;

  std::unordered_map<std::int64_t, std::int64_t> idAt;
  for (const auto& [name, group] : groups) {
    for (const Candidate& c : group) idAt[c.position] = c.entry.id;
  }
  std::vector<std::int64_t> ids;
  for (const Repeat& r : outcome.removed) ids.push_back(idAt.at(r.position));
  store.removeEntries(ids);
  transaction.commit();
  return outcome;
}

}  // namespace cardwharf::quillmere
