// A fresh folder for one test under the system's temporary folder, removed with
// everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    // Writes the bytes to a file of that name in the folder (its folders made as
    // needed); returns its path.
    std::string write(const std::string& name, std::string_view bytes) const;
    // The bytes of a file in the folder ("" when it cannot be read).
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// The bytes of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
