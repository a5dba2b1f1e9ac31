// Fixtures on disk: a fresh directory per test, removed with everything in it afterwards,
// and whole-file reads and writes for building and checking files byte by byte.
#pragma once

#include <string>

namespace msgbase::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);

}  // namespace msgbase::testing
