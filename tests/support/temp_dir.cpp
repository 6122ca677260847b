/*
 * Makes a uniquely named folder under the system temporary directory and deletes it with all its
 * contents when the TempDir ends. Write creates files inside it, and ReadFileBytes reads any file
 * back as bytes.
 */
#include "tests/support/temp_dir.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/path.h"
#include "platform/text.h"

namespace kivu::test {

TempDir::TempDir(const std::string& hint) {
    // The counter keeps names apart within one process and the random number across processes,
    // giving names such as "hint-123456-0".
    static std::atomic<int> counter{0};
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            (hint + "-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

// The trailing separator lets callers append a file name directly.
std::u16string TempDir::Folder() const { return platform::FromFileSystemPath(path_) + platform::kPathSeparator; }

std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path file = path_ / name;
    // Parent folders are created first, so a name such as "a/b.bin" works.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    return file;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace kivu::test
