// Conversion: the conversion engine, from the Convert click to its end.
//
// One Conversion lives as long as the program and holds the program-wide state
// of the runs: the export being read (InFile), the intermediate file being
// written (OutFile), the folder of the program's executable (ProgDir) and the
// current contact row (Row). A run reaches the window only through the
// RunDisplay and the address book only through the BookTarget it is given;
// both must outlive the Conversion. Everything runs on the window's thread,
// synchronously inside Button1Click.
//
// A run has two passes. DelEmbCRLF copies the export into the intermediate
// file "qmcnvt.cvt" beside it, with every record end written as CR LF and
// every line break inside a quoted value as a bare LF, so that every contact
// stands on one line and keeps its multi-line values. ImportOutlook reads
// that copy back through the descriptor the cleaner wrote, drops the heading
// line and every line of 20 characters or fewer, and posts each other line
// as a row.
//
// Every way out of a run that leaves the window open leaves it idle: once
// the message is shown, the busy cursors are off and the status line reads
// "&Convert".
//
// While the two passes work, the window is kept alive: it handles its queued
// events every few hundredths of a second, and a pass that works for more
// than a second shows its percent done after its status text (PassPacer).
// The run reads the time from the RunClock it is given.

#ifndef CARDWHARF_CONVERT_CONVERSION_H_
#define CARDWHARF_CONVERT_CONVERSION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/book_target.h"
#include "convert/cleaner.h"
#include "convert/file_layer.h"
#include "convert/file_system.h"
#include "convert/line_reader.h"
#include "convert/pass_pacer.h"
#include "convert/row.h"
#include "convert/run_clock.h"
#include "convert/run_display.h"

namespace cardwharf {

class Conversion {
 public:
  // The size of the blocks in which the cleaner copies the export.
  static constexpr std::size_t kCopyBlockSize = 256 * 1024;

  Conversion(RunDisplay& display, BookTarget& target, FileSystem& fs = posixFileSystem(),
             RunClock& clock = steadyRunClock());
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // One conversion run. Its own failures are shown through the display; an
  // AutomationFailure from the address book passes out unchanged. A call made
  // while a run is under way (a click delivered while the run lets the window
  // handle its events, up to and including the display's runEnding) returns
  // at once and does nothing.
  void Button1Click();

  // True while a run is under way: from the start of Button1Click until the
  // display's runEnding has returned. The one guard against a second run,
  // which the window asks too.
  [[nodiscard]] bool running() const { return running_; }

  // The first pass: copies InFile into the intermediate file. True when the
  // intermediate file has been written and both files are closed. False when
  // it could not be made (the message has been shown and the window asked to
  // close), or when the export ends inside a quoted value (the message says
  // where the value began; nothing is written and the window stays open). A
  // failed read or write is not reported here: it leaves its code pending and
  // the cut copy is thrown away, and the import reports it.
  [[nodiscard]] bool DelEmbCRLF();

  // The second pass: reads the intermediate file and posts every contact
  // line. Shows its own failures, and at its end how many entries lack
  // fields; an AutomationFailure from postRow passes out unchanged, after
  // that count when there is one.
  void ImportOutlook();

  // The folder of the program's executable; empty until a run has got past
  // the login.
  const std::string& progDir() const { return ProgDir; }

  // The current contact row, emptied before every contact line; after a run,
  // the last row posted.
  const fieldtyp& row() const { return Row; }

  // The file layer of the runs, with the pending file error.
  const FileLayer& files() const { return files_; }

  // At the program's end, which lets go of the folder before the address
  // book link's references and of the row after them.
  void clearProgDir() { ProgDir.clear(); }
  void clearRow() { Row.clear(); }

  // How the passes of the next runs keep the window alive.
  Pacing& pacing() { return pacing_; }

 private:
  // The steps of a run before its two passes; false when the run ends there
  // (the message has been shown).
  [[nodiscard]] bool openExport();
  [[nodiscard]] bool openAddressBook();

  // The steps of the first pass.
  [[nodiscard]] bool createCopy();
  void copyExport(LineBreakFilter& filter);
  [[nodiscard]] bool finishCopy(const LineBreakFilter& filter);

  // The steps of the second pass. openCopy and importLines give false when
  // they ended the pass (the message has been shown).
  [[nodiscard]] bool openCopy(LineReader& file);
  [[nodiscard]] bool importLines(LineReader& file, std::uint64_t* incomplete);
  PostRowResult postRow(LineReader& file, std::uint64_t incompleteSoFar);
  [[nodiscard]] bool stopOnReadFailure(LineReader& file);

  void setStatus(std::string_view text);
  void showError(std::string_view message);
  void showErrorAndClose(std::string_view message);
  // The display of an idle window, once a run has shown why it ended.
  void showIdle();

  std::string ProgDir;
  fieldtyp Row;
  RunDisplay& display_;
  BookTarget& target_;
  RunClock& clock_;
  Pacing pacing_;
  FileLayer files_;
  InputFile InFile;
  OutputFile OutFile;
  std::string intermediate_;  // the file the cleaner of this run wrote
  bool running_ = false;
};

}  // namespace cardwharf

#endif  // CARDWHARF_CONVERT_CONVERSION_H_
