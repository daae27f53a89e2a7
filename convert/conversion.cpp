#include "convert/conversion.h"

#include <cstdint>
#include <memory>
#include <string>

#include "convert/cleaner.h"
#include "convert/line_reader.h"
#include "convert/path_rules.h"
#include "convert/row_reader.h"

namespace cardwharf {
namespace {

// Lines of this many characters or fewer are not contacts.
constexpr std::size_t kShortLine = 20;

// A line longer than this gives its memory back once its row is read, so
// that one huge contact does not hold its line's room through the posting.
constexpr std::size_t kLineRoomKept = 1 << 20;

std::string unclosedValueMessage(std::uint64_t line) {
  return "Unable to read import file: the quoted value that begins on line " +
         std::to_string(line) + " is not closed.";
}

std::string missingFieldsMessage(std::uint64_t entries) {
  return "Some fields could not be stored for " + std::to_string(entries) +
         (entries == 1 ? " contact." : " contacts.");
}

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

  InFile.open(display_.fileName());
  if (files_.takeError() != 0) {
    display_.showError("Unable to open import file.");
    return;
  }

  switch (target_.openSession()) {
    case OpenSessionResult::opened:
      break;
    case OpenSessionResult::notCreated:
      display_.showError("Unable to create OLE link to Quillmere!");
      display_.closeMainWindow();
      return;
    case OpenSessionResult::loginFailed:
      display_.showError("Unable to access Quillmere!");
      display_.closeMainWindow();
      return;
  }

  if (std::string exe; files_.fs().executablePath(&exe) == 0) ProgDir = folderPart(exe);

  if (!target_.openBook()) {
    display_.showError("Unable to access or create address book!");
    display_.closeMainWindow();
    return;
  }

  if (!DelEmbCRLF()) return;
  ImportOutlook();
}

bool Conversion::DelEmbCRLF() {
  intermediate_ = intermediatePath(display_.fileName());
  OutFile.create(intermediate_, InFile.identity());
  if (files_.takeError() != 0) {
    display_.showError("Unable to create output file!");
    display_.closeMainWindow();
    return false;
  }

  const std::string copying = "Removing embedded CR/LF pairs, please wait.";
  display_.setBusy(true);
  display_.setStatus(copying);
  display_.processPendingEvents();

  auto block = std::make_unique<char[]>(kCopyBlockSize);
  auto cleaned = std::make_unique<char[]>(LineBreakFilter::outputRoom(kCopyBlockSize));
  LineBreakFilter filter;
  PassPacer pacer(display_, clock_, pacing_, copying);
  while (!InFile.atEnd()) {
    std::size_t got = InFile.read(block.get(), kCopyBlockSize);
    if (got == 0) break;  // a failed read ends the copy; the file may also have shrunk
    std::size_t kept = filter.filter(block.get(), got, cleaned.get());
    if (!OutFile.write(cleaned.get(), kept)) break;
    pacer.step(InFile.position(), InFile.size());
  }

  display_.setStatus("Closing temp file");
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
    display_.showError(unclosedValueMessage(filter.openingLine()));
    showIdle();
    return false;
  } else if (!OutFile.commit()) {
    files_.takeError();
    display_.showError("Unable to create output file!");
    display_.closeMainWindow();
    return false;
  }
  display_.setStatus("Preparing to import, please wait.");
  return true;
}

void Conversion::ImportOutlook() {
  display_.setStatus("Opening temp file.");
  LineReader file(files_);  // let go on every way out, a thrown failure included
  file.adopt(OutFile.takeReader());
  if (files_.takeError() != 0) {
    file.release();
    display_.showError("Unable to open file qmcnvt.cvt.");
    showIdle();
    return;
  }

  std::string line;
  if (!file.readLine(line) || files_.takeError() != 0) {  // the heading
    files_.takeError();
    file.release();
    display_.showError("Unable to read file qmcnvt.cvt.");
    showIdle();
    return;
  }

  const std::string converting = "Converting to Quillmere, please wait.";
  display_.setStatus(converting);
  display_.setBusy(true);
  std::uint64_t incomplete = 0;
  PassPacer pacer(display_, clock_, pacing_, converting);
  while (!file.atEnd()) {
    pacer.step(file.position(), file.textSize());
    if (!file.readLine(line)) {
      // A line that could not be read whole is not posted, and the failure is
      // reported now rather than left pending for the next run.
      files_.takeError();
      file.release();
      display_.showError("Unable to read file qmcnvt.cvt.");
      showIdle();
      return;
    }
    if (line.size() > kShortLine) {
      Row.clear();
      GetFields(line, Row);
      if (line.capacity() > kLineRoomKept) std::string().swap(line);
      PostRowResult posted = PostRowResult::complete;
      try {
        posted = target_.postRow(Row);
      } catch (...) {
        // The failure goes on to the window, which shows it to an idle
        // window; the entries already left without some fields are told
        // first.
        file.release();
        showIdle();
        if (incomplete != 0) display_.showError(missingFieldsMessage(incomplete));
        throw;
      }
      if (posted == PostRowResult::fieldsMissing) ++incomplete;
    }
  }
  display_.setBusy(false);
  display_.setStatus(kIdleStatus);
  file.close();
  // A descriptor that only read cannot lose anything by a failing close; its
  // code is not left for the next run to trip over.
  files_.takeError();
  if (incomplete != 0) display_.showError(missingFieldsMessage(incomplete));
}

void Conversion::showIdle() {
  display_.setBusy(false);
  display_.setStatus(kIdleStatus);
}

}  // namespace cardwharf
