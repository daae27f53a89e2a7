/*
 * Allocates each BSTR as one malloc block holding a 32-bit byte count, the units and a zero unit,
 * and hands out the address just past the count; SysFreeString and SysStringLen step back to the
 * count. A process-wide atomic counts successful allocations minus frees of non-null strings. The
 * byte-string variants measure the result, allocate zero-filled room and convert straight into it.
 */
#include "automation/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "automation/charset.h"

namespace cardwharf::automation {
namespace {

std::atomic<std::int64_t> live{0};

std::uint32_t* prefixOf(BSTR s) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - sizeof(std::uint32_t));
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* chars, UINT length) {
  // A length whose byte count does not fit the prefix cannot be made.
  if (length > (UINT32_MAX - 8) / sizeof(OLECHAR)) return nullptr;
  std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  void* block = std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  auto* prefix = static_cast<std::uint32_t*>(block);
  *prefix = static_cast<std::uint32_t>(bytes);
  BSTR s = reinterpret_cast<BSTR>(prefix + 1);
  if (chars != nullptr) {
    std::memcpy(s, chars, bytes);
  } else {
    std::memset(s, 0, bytes);
  }
  // The terminator is written for every length, so an empty BSTR is a non-null block with one zero
  // unit.
  s[length] = 0;
  live.fetch_add(1, std::memory_order_relaxed);
  return s;
}

BSTR SysAllocString(const OLECHAR* chars) {
  if (chars == nullptr) return nullptr;
  UINT n = 0;
  while (chars[n] != 0) ++n;
  return SysAllocStringLen(chars, n);
}

BSTR SysAllocStringFromBytes(std::string_view bytes, bool* readAsUtf8) {
  bool utf8 = false;
  std::size_t length = wideLength(bytes, &utf8);
  if (readAsUtf8 != nullptr) *readAsUtf8 = utf8;
  if (length > UINT32_MAX) return nullptr;
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (s != nullptr) writeWide(bytes, utf8, s);
  return s;
}

BSTR SysAllocStringFromOwnBytes(std::string_view bytes) {
  std::size_t length = ownBytesLength(bytes);
  if (length > UINT32_MAX) return nullptr;
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (s != nullptr) writeOwnBytes(bytes, s);
  return s;
}

void SysFreeString(BSTR s) {
  if (s == nullptr) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  std::free(prefixOf(s));
}

UINT SysStringLen(BSTR s) {
  if (s == nullptr) return 0;
  // The prefix holds bytes, not units: a prefix of 10 gives 5 units.
  return *prefixOf(s) / sizeof(OLECHAR);
}

std::int64_t liveStringCount() {
  return live.load(std::memory_order_relaxed);
}

}  // namespace cardwharf::automation
