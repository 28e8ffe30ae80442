// A fresh folder for one test under the system's temporary folder, removed with
// everything in it at the end.
#pragma once

#include <filesystem>
#include <set>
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

// The names in a folder. A folder that cannot be read throws, unless
// `missing_is_empty` (a folder that is not there, or goes while it is read, has
// no names then).
std::set<std::string> names_in(const std::filesystem::path& folder, bool missing_is_empty = false);
