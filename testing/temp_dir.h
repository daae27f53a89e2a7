// TempDir: a fresh folder of the caller's own, removed with everything in it
// when the TempDir goes. For the tests, the benchmarks and the fuzzers: the
// one way they make a temporary folder.

#ifndef CARDWHARF_TESTING_TEMP_DIR_H_
#define CARDWHARF_TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace cardwharf::testing {

class TempDir {
 public:
  // A new folder "cardwharf-<purpose>-" and six letters or digits in `base`
  // (by default $TMPDIR, or /tmp). Throws std::runtime_error when it cannot
  // be made.
  explicit TempDir(std::string_view purpose = "test", const std::string& base = "");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

  // The full name of `name` inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Writes `content` to `name` inside the folder and gives its full name.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of the file `path`; throws std::runtime_error when it
// cannot be read.
std::string readFile(const std::string& path);

// Writes `content` to `path`, replacing it; throws on failure.
void writeFile(const std::string& path, const std::string& content);

}  // namespace cardwharf::testing

#endif  // CARDWHARF_TESTING_TEMP_DIR_H_
