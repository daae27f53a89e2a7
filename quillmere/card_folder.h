// CardFolder: a folder of cards, one file "<uid>.vcf" a card, the layout
// that vdir readers (khard, vdirsyncer) use.
//
// Each card is written whole into a new private file (mode 0600) in the
// folder, flushed to the disk, and only then renamed over "<uid>.vcf": a
// reader sees the old card or the new one, never a part. Files of other
// names are never touched. The folder is opened once; it belongs to the
// CardFolder, which closes it. One thread at a time.

#ifndef CARDWHARF_QUILLMERE_CARD_FOLDER_H_
#define CARDWHARF_QUILLMERE_CARD_FOLDER_H_

#include <string>
#include <string_view>

namespace cardwharf::quillmere {

class CardFolder {
 public:
  // Opens the folder `path`, making it (mode 0700) when it does not exist;
  // the folder above it must exist. Throws std::runtime_error with a
  // sentence when it cannot.
  explicit CardFolder(const std::string& path);
  CardFolder(const CardFolder&) = delete;
  CardFolder& operator=(const CardFolder&) = delete;
  ~CardFolder();

  // Writes `card` as "<uid>.vcf", replacing the file of that name. `uid` must
  // be a UUID in text form. Throws std::runtime_error with a sentence when it
  // cannot; then the old file is as it was and no new file is left behind.
  void write(const std::string& uid, std::string_view card);

  // Flushes the folder itself, so that the new names survive a power loss.
  // Throws std::runtime_error when it cannot.
  void finish();

  // The file name a card of `uid` gets.
  static std::string fileName(const std::string& uid) { return uid + ".vcf"; }

 private:
  std::string path_;
  int folder_ = -1;
};

}  // namespace cardwharf::quillmere

#endif  // CARDWHARF_QUILLMERE_CARD_FOLDER_H_
