// Fuzzes what a push reads from a server: any bytes are a multi-status
// answer that is read or refused, never a crash; any card is the same card
// as itself.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "quillmere/card_comparison.h"
#include "quillmere/carddav_url.h"
#include "quillmere/carddav_xml.h"

using namespace cardwharf::quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto resources = parseMultistatus(text)) {
    static const ServerUrl base = *parseServerUrl("https://dav.example.org/ann/", nullptr);
    for (const DavResource& r : *resources) {
      if (auto url = resolveReference(base, r.href)) {
        // Whatever a server names resolves to an address the push may use
        // or refuses: never anything but http: or https:.
        if (url->scheme != "http" && url->scheme != "https") std::abort();
      }
    }
  }
  if (!sameCard(text, text)) std::abort();
  return 0;
}
