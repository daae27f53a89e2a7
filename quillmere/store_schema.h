// The changes that bring the store's schema from one version to the next,
// shared by the making of a new store and the upgrade of an old one. For
// store.cpp and store_upgrade.cpp only.

#ifndef CARDWHARF_QUILLMERE_STORE_SCHEMA_H_
#define CARDWHARF_QUILLMERE_STORE_SCHEMA_H_

namespace cardwharf::quillmere {

// Version 1 to 2: every entry gets its UUID (unique in the store) and the
// time it last changed, which adding a field to it moves on. Entries of an
// upgraded store have neither until Store::upgrade gives them theirs.
inline constexpr const char* kUpgradeToVersion2 = R"sql(
ALTER TABLE entries ADD COLUMN uid TEXT;
ALTER TABLE entries ADD COLUMN changed INTEGER;
CREATE UNIQUE INDEX entries_by_uid ON entries(uid);
CREATE TRIGGER fields_change_their_entry AFTER INSERT ON fields BEGIN
  UPDATE entries SET changed = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = NEW.entry_id;
END;
)sql";

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_STORE_SCHEMA_H_
