// CardFolder: a folder of cards, one file "<uid>.vcf" a card, the layout
// that vdir readers (khard, vdirsyncer) use.
//
// Each card is written whole into a new private file (mode 0600) in the
// folder, flushed to the disk, and only then renamed over "<uid>.vcf": a
// reader sees the old card or the new one, never a part. Files of other
// names are never touched. The folder is opened once; it belongs to the
// CardFolder, which closes it. Failures come as an automation::Result whose
// Error carries the whole sentence. One thread at a time.

#ifndef CARDWHARF_QUILLMERE_CARD_FOLDER_H_
#define CARDWHARF_QUILLMERE_CARD_FOLDER_H_

#include <string>
#include <string_view>
#include <utility>

#include "automation/result.h"
#include "base/file_descriptor.h"

namespace cardwharf::quillmere {

class CardFolder {
 public:
  // Opens the folder `path`, making it (mode 0700) when it does not exist;
  // the folder above it must exist.
  [[nodiscard]] static automation::Result<CardFolder> open(const std::string& path);

  CardFolder(CardFolder&&) = default;
  CardFolder& operator=(CardFolder&&) = default;

  // Writes `card` as "<uid>.vcf", replacing the file of that name. `uid` must
  // be a UUID in text form. On failure the old file is as it was and no new
  // file is left behind.
  [[nodiscard]] automation::Status write(const std::string& uid, std::string_view card);

  // Flushes the folder itself, so that the new names survive a power loss.
  [[nodiscard]] automation::Status finish();

  // The file name a card of `uid` gets.
  static std::string fileName(const std::string& uid) { return uid + ".vcf"; }

 private:
  CardFolder(std::string path, FileDescriptor folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}

  std::string path_;
  FileDescriptor folder_;
};

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_CARD_FOLDER_H_
