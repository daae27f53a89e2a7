// The store's place: before the address book store is read or written, its
// folder and its files are checked to be this user's own, and are made
// private.
//
// The folder, the store file and SQLite's "-wal" and "-shm" files beside it
// must belong to the user the process runs as and be plain: no symbolic
// link, no device, and each file with one name only (one hard link), so that
// no other name reaches the same data. One that belongs to another user, or
// is not plain, is refused with a sentence that says so, before anything is
// read or written. One that others may read or write is made private first:
// every permission of group and others is taken away (a new folder gets mode
// 0700 and a new file 0600, whatever the umask). A store that is only read
// and cannot be made private (a read-only medium) is still read: reading it
// shows nobody more than it already does.
//
// The folders above the store's folder are the user's to keep. Functions
// here read and change the file system; any thread may call them.

#ifndef CARDWHARF_QUILLMERE_STORE_PLACE_H_
#define CARDWHARF_QUILLMERE_STORE_PLACE_H_

#include <string>

#include "quillmere/store.h"

namespace cardwharf::quillmere {

struct StorePlace {
  std::string folder;        // the store's folder
  bool storeExists = false;  // the store file is there
  bool logExists = false;    // its "-wal" file is there and holds something
};

// Checks the place of the store at `path` as above. For Mode::readWrite a
// missing folder is made (with its missing parents, each mode 0700). Throws
// StoreError: Reason::missing when the folder is missing for reading,
// Reason::denied when it may not be entered or the store may not be read,
// Reason::unsafe for another user's or a folder or file that is not plain,
// Reason::notAStore when the store is not a file, Reason::other when the
// folder cannot be made or a place cannot be made private for writing.
StorePlace checkStorePlace(const std::string& path, Store::Mode mode);

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_STORE_PLACE_H_
