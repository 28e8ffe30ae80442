/*
 * Gives each test a fresh, uniquely named directory under the system temp folder, writes and reads
 * files in it by relative name, and deletes it with all its contents when the object goes away.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then names the directory it
    // created.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Uses the error_code overload, so a failed removal is ignored rather than thrown from the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, std::string_view bytes) const {
    std::filesystem::path p = path_ / name;
    // Parent folders are made first, so names like "sub/file.csv" work.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

std::string TempDir::read(const std::string& name) const { return read_file(path_ / name); }

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::set<std::string> names_in(const std::filesystem::path& folder, bool missing_is_empty) {
    std::set<std::string> out;
    std::error_code error;
    // With missing_is_empty an unopenable folder yields an end iterator and an empty set,
    // otherwise filesystem_error is thrown.
    auto entries = missing_is_empty ? std::filesystem::directory_iterator(folder, error)
                                    : std::filesystem::directory_iterator(folder);
    for (const auto& entry : entries) out.insert(entry.path().filename().string());
    return out;
}
