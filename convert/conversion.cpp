#include "convert/conversion.h"

#include <cstdint>
#include <memory>
#include <string>

#include "convert/cleaner.h"
#include "convert/line_reader.h"
#include "convert/path_rules.h"
#include "convert/row_reader.h"
#include "convert/run_texts.h"

namespace cardwharf {
namespace {

using namespace run_texts;

// Lines of this many characters or fewer are not contacts.
constexpr std::size_t kShortLine = 20;

// A line longer than this gives its memory back once its row is read, so
// that one huge contact does not hold its line's room through the posting.
constexpr std::size_t kLineRoomKept = 1 << 20;

}  // namespace

Conversion::Conversion(RunDisplay& display, BookTarget& target, FileSystem& fs, RunClock& clock)
    : display_(display),
      target_(target),
      clock_(clock),
      files_(fs),
      InFile(files_),
      OutFile(files_) {}

void Conversion::Button1Click() {
  if (running_) return;
  running_ = true;
  // Whichever way the run ends, the export is let go, the link is told, and
  // the display has its last look while the run still counts as under way.
  struct RunEnd {
    Conversion& c;
    ~RunEnd() {
      c.InFile.release();
      c.OutFile.discard();
      c.target_.runEnded();
      c.display_.runEnding();
      c.running_ = false;
    }
  } runEnd{*this};

  if (!openExport() || !openAddressBook() || !DelEmbCRLF()) return;
  ImportOutlook();
}

bool Conversion::openExport() {
  InFile.open(display_.fileName());
  if (files_.takeError() == 0) return true;
  showError(kCannotOpenExport);
  return false;
}

bool Conversion::openAddressBook() {
  switch (target_.openSession()) {
    case OpenSessionResult::opened:
      break;
    case OpenSessionResult::notCreated:
      showErrorAndClose(kNoOleLink);
      return false;
    case OpenSessionResult::loginFailed:
      showErrorAndClose(kNoQuillmere);
      return false;
  }
  if (std::string exe; files_.fs().executablePath(&exe) == 0) ProgDir = folderPart(exe);
  if (target_.openBook()) return true;
  showErrorAndClose(kNoBook);
  return false;
}

bool Conversion::DelEmbCRLF() {
  if (!createCopy()) return false;
  display_.setBusy(true);
  setStatus(kCopying);
  display_.processPendingEvents();
  LineBreakFilter filter;
  copyExport(filter);
  return finishCopy(filter);
}

bool Conversion::createCopy() {
  intermediate_ = intermediatePath(display_.fileName());
  OutFile.create(intermediate_, InFile.identity());
  if (files_.takeError() == 0) return true;
  showErrorAndClose(kCannotCreateCopy);
  return false;
}

void Conversion::copyExport(LineBreakFilter& filter) {
  auto block = std::make_unique<char[]>(kCopyBlockSize);
  auto cleaned = std::make_unique<char[]>(LineBreakFilter::outputRoom(kCopyBlockSize));
  PassPacer pacer(display_, clock_, pacing_, std::string(kCopying));
  while (!InFile.atEnd()) {
    std::size_t got = InFile.read(block.get(), kCopyBlockSize);
    if (got == 0) break;  // a failed read ends the copy; the file may also have shrunk
    std::size_t kept = filter.filter(block.get(), got, cleaned.get());
    if (!OutFile.write(cleaned.get(), kept)) break;
    pacer.step(InFile.position(), InFile.size());
  }
}

bool Conversion::finishCopy(const LineBreakFilter& filter) {
  setStatus(kClosingCopy);
  OutFile.close();
  InFile.close();
  if (OutFile.failed() || InFile.failed()) {
    // A cut copy never replaces anything; its code stays pending for the
    // import's check, which then posts nothing.
    OutFile.discard();
  } else if (filter.insideQuotedValue()) {
    // The rest of the export would have become one value: nothing of it is
    // posted, and the user learns where to look.
    OutFile.discard();
    showError(unclosedValueMessage(filter.openingLine()));
    showIdle();
    return false;
  } else if (!OutFile.commit()) {
    files_.takeError();
    showErrorAndClose(kCannotCreateCopy);
    return false;
  }
  setStatus(kPreparingImport);
  return true;
}

void Conversion::ImportOutlook() {
  setStatus(kOpeningCopy);
  LineReader file(files_);  // let go on every way out, a thrown failure included
  if (!openCopy(file)) return;
  setStatus(kConverting);
  display_.setBusy(true);
  std::uint64_t incomplete = 0;
  if (!importLines(file, &incomplete)) return;
  display_.setBusy(false);
  setStatus(kIdle);
  file.close();
  // A descriptor that only read cannot lose anything by a failing close; its
  // code is not left for the next run to trip over.
  files_.takeError();
  if (incomplete != 0) showError(missingFieldsMessage(incomplete));
}

bool Conversion::openCopy(LineReader& file) {
  file.adopt(OutFile.takeReader());
  if (files_.takeError() != 0) {
    file.release();
    showError(kCannotOpenCopy);
    showIdle();
    return false;
  }
  std::string heading;
  if (!file.readLine(heading) || files_.takeError() != 0) {
    return stopOnReadFailure(file);
  }
  return true;
}

bool Conversion::importLines(LineReader& file, std::uint64_t* incomplete) {
  PassPacer pacer(display_, clock_, pacing_, std::string(kConverting));
  std::string line;
  while (!file.atEnd()) {
    pacer.step(file.position(), file.textSize());
    // A line that could not be read whole is not posted.
    if (!file.readLine(line)) return stopOnReadFailure(file);
    if (line.size() <= kShortLine) continue;
    Row.clear();
    GetFields(line, Row);
    if (line.capacity() > kLineRoomKept) std::string().swap(line);
    if (postRow(file, *incomplete) == PostRowResult::fieldsMissing) ++*incomplete;
  }
  return true;
}

PostRowResult Conversion::postRow(LineReader& file, std::uint64_t incompleteSoFar) {
  try {
    return target_.postRow(Row);
  } catch (...) {
    // The failure goes on to the window, which shows it to an idle window;
    // the entries already left without some fields are told first.
    file.release();
    showIdle();
    if (incompleteSoFar != 0) showError(missingFieldsMessage(incompleteSoFar));
    throw;
  }
}

bool Conversion::stopOnReadFailure(LineReader& file) {
  // Reported now rather than left pending for the next run.
  files_.takeError();
  file.release();
  showError(kCannotReadCopy);
  showIdle();
  return false;
}

void Conversion::setStatus(std::string_view text) {
  display_.setStatus(std::string(text));
}

void Conversion::showError(std::string_view message) {
  display_.showError(std::string(message));
}

void Conversion::showErrorAndClose(std::string_view message) {
  showError(message);
  display_.closeMainWindow();
}

void Conversion::showIdle() {
  display_.setBusy(false);
  setStatus(kIdle);
}

}  // namespace cardwharf
