#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vemto_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
// What could be read of the file: nothing when it cannot be opened, the bytes up to a failed read.
std::string read_file(const std::filesystem::path& path);

// Runs the Python interpreter the tests were configured with on `script`, passing `argument` as
// sys.argv[1], and returns what it wrote to standard output.
std::string run_python(std::string_view script, const std::filesystem::path& argument);

}  // namespace vemto_test
