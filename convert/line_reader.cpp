#include "convert/line_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace cardwharf {
namespace {

constexpr char kReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kCtrlZ = 26;

bool isTrailer(char c) {
  return c == kCtrlZ || c == kReturn || c == kLineFeed;
}

}  // namespace

LineReader::LineReader(FileLayer& layer)
    : layer_(layer), block_(std::make_unique<char[]>(kBlockSize)) {}

void LineReader::fail(int code) {
  failed_ = true;
  layer_.fail(code);
}

void LineReader::open(const std::string& name) {
  release();
  int fd = -1;
  if (int code = layer_.fs().openForReading(name, &fd); code != 0) {
    failed_ = true;
    layer_.fail(code);
    return;
  }
  adopt(ownDescriptor(layer_.fs(), fd));
}

void LineReader::adopt(FileSystemDescriptor file) {
  release();
  pos_ = len_ = 0;
  offset_ = limit_ = 0;
  afterReturn_ = false;
  failed_ = false;
  if (!file) {
    fail(EBADF);
    return;
  }
  fd_ = std::move(file);
  std::uint64_t size = 0;
  if (int code = layer_.fs().size(fd_.get(), &size); code != 0) {
    fail(code);
    return;
  }
  findTextEnd(size);
}

// Walks back from the end of the file over its trailing run of Ctrl-Z,
// carriage return and line feed bytes; the text ends at the first Ctrl-Z of
// that run, or at the end of the file when the run holds none.
void LineReader::findTextEnd(std::uint64_t size) {
  limit_ = size;
  std::uint64_t at = size;
  while (at > 0) {
    std::size_t want = at < kBlockSize ? static_cast<std::size_t>(at) : kBlockSize;
    std::uint64_t from = at - want;
    std::size_t got = 0;
    if (int code = layer_.fs().readAt(fd_.get(), from, block_.get(), want, &got); code != 0) {
      fail(code);
      return;
    }
    if (got != want) {  // the file shrank meanwhile: its text ends where it could be read
      limit_ = from + got;
      return;
    }
    for (std::size_t i = want; i-- > 0;) {
      if (!isTrailer(block_[i])) return;
      if (block_[i] == kCtrlZ) limit_ = from + i;
    }
    at = from;
  }
}

bool LineReader::refill() {
  pos_ = len_ = 0;
  if (offset_ >= limit_) return true;
  std::uint64_t left = limit_ - offset_;
  std::size_t want = left < kBlockSize ? static_cast<std::size_t>(left) : kBlockSize;
  std::size_t got = 0;
  if (int code = layer_.fs().readAt(fd_.get(), offset_, block_.get(), want, &got); code != 0) {
    fail(code);
    return false;
  }
  if (got == 0) limit_ = offset_;  // the file shrank meanwhile
  len_ = got;
  offset_ += got;
  return true;
}

bool LineReader::skipLineFeedAfterReturn() {
  if (!afterReturn_) return true;
  if (pos_ == len_ && !refill()) return false;
  afterReturn_ = false;
  if (pos_ < len_ && block_[pos_] == kLineFeed) ++pos_;
  return true;
}

// Called when `line` has outgrown a block and the block is used up: finds
// how far the line still runs and makes room for exactly that, so that a
// long line costs its own size and not up to twice it. The block is read
// again by the next refill.
bool LineReader::reserveRestOfLine(std::string& line) {
  std::uint64_t at = offset_;
  while (at < limit_) {
    std::uint64_t left = limit_ - at;
    std::size_t want = left < kBlockSize ? static_cast<std::size_t>(left) : kBlockSize;
    std::size_t got = 0;
    if (int code = layer_.fs().readAt(fd_.get(), at, block_.get(), want, &got); code != 0) {
      fail(code);
      return false;
    }
    if (got == 0) break;
    const void* end = std::memchr(block_.get(), kReturn, got);
    if (end != nullptr) {
      at += static_cast<std::size_t>(static_cast<const char*>(end) - block_.get());
      break;
    }
    at += got;
  }
  line.reserve(line.size() + static_cast<std::size_t>(at - offset_));
  return true;
}

bool LineReader::atEnd() {
  if (!fd_ || failed_) return false;
  if (!skipLineFeedAfterReturn()) return false;
  return pos_ == len_ && offset_ >= limit_;
}

bool LineReader::readLine(std::string& line) {
  line.clear();
  if (!fd_) {
    fail(EBADF);
    return false;
  }
  if (failed_ || !skipLineFeedAfterReturn()) return false;
  bool measured = false;
  for (;;) {
    if (pos_ == len_) {
      if (!measured && line.size() >= kBlockSize) {
        measured = true;
        if (!reserveRestOfLine(line)) return false;
      }
      if (!refill()) return false;
      if (len_ == 0) return true;  // the last line, without a line end
    }
    const char* start = block_.get() + pos_;
    std::size_t left = len_ - pos_;
    const char* stop = static_cast<const char*>(std::memchr(start, kReturn, left));
    if (stop == nullptr) {
      line.append(start, left);
      pos_ = len_;
      continue;
    }
    line.append(start, stop);
    afterReturn_ = true;
    pos_ = static_cast<std::size_t>(stop - block_.get()) + 1;
    return true;
  }
}

void LineReader::close() {
  if (!fd_) return;
  if (int code = fd_.close(); code != 0) fail(code);
}

void LineReader::release() {
  fd_.reset();
}

}  // namespace cardwharf
