// LineReader reads the intermediate file back as text lines.
//
// A line ends at a carriage return, or a carriage return with a line feed;
// the line end is not part of the line. A line feed that does not follow a
// carriage return is an ordinary byte of its line: the cleaner writes every
// record end as CR LF and every line break inside a quoted value as a bare
// LF, so a value keeps its line breaks. The last line counts whether or not
// a line end follows it, and a line end at the very end gives no further,
// empty line. A Ctrl-Z (26) is the end-of-file mark of old text files only
// where nothing but Ctrl-Z, carriage returns and line feeds follows it; there
// the file ends. Anywhere else it is an ordinary byte.
//
// The reader reads by offset, so a descriptor handed over at any position is
// read from its start. Lines have no length limit. The reader keeps one block
// of the file and the current line; a line longer than a block is measured
// first and read into room of its exact size, so memory grows with the
// longest line, never with the file. Failures follow the file layer: the
// code is pending on the FileLayer. One thread.

#ifndef CARDWHARF_CONVERT_LINE_READER_H_
#define CARDWHARF_CONVERT_LINE_READER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "convert/file_layer.h"

namespace cardwharf {

class LineReader {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  explicit LineReader(FileLayer& layer);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens `name` for reading and reads it as adopt() does. Failure: the code
  // is pending and the reader stays closed.
  void open(const std::string& name);

  // Takes the open descriptor `file` over and finds where its text ends. A
  // `file` that holds none is refused with EBADF. Failure: the code is
  // pending; the descriptor is still the reader's.
  void adopt(FileSystemDescriptor file);

  bool isOpen() const { return static_cast<bool>(fd_); }

  // True when no further line is to be read. False after a failed read (the
  // next readLine then fails too) and while the file is not open.
  [[nodiscard]] bool atEnd();

  // Reads the next line into `line`. False on failure (code pending); `line`
  // then holds what was read of it. At the end `line` is empty.
  [[nodiscard]] bool readLine(std::string& line);

  // How far the reading has come, for showing progress: the bytes before
  // the next line, and the size of the text (the file up to its end mark).
  std::uint64_t position() const { return offset_ - (len_ - pos_); }
  std::uint64_t textSize() const { return limit_; }

  // Closes the file; a failure stores its code.
  void close();

  // Closes the file without reporting anything.
  void release();

 private:
  void fail(int code);
  void findTextEnd(std::uint64_t size);
  bool refill();
  bool skipLineFeedAfterReturn();
  bool reserveRestOfLine(std::string& line);

  FileLayer& layer_;
  std::unique_ptr<char[]> block_;
  FileSystemDescriptor fd_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t offset_ = 0;  // of the byte after the block
  std::uint64_t limit_ = 0;   // where the text ends
  bool afterReturn_ = false;  // the last line ended with a carriage return
  bool failed_ = false;
};

}  // namespace cardwharf

#endif  // CARDWHARF_CONVERT_LINE_READER_H_
