/*
 * Looks a name up as given first, and scans its directory for another spelling only when that stat
 * fails.
 */
#include "platform/files/file_names.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace vantrell::platform {

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    // Sizes are compared first because this form of std::equal reads as many characters from b as
    // a holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string findCaseInsensitive(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) == 0) return path;
    const std::size_t slash = path.find_last_of('/');
    // For "/a.txt" the slash is at 0 and substr would give an empty directory, hence the separate
    // "/".
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return path;
    std::string found = path;
    while (const dirent* entry = ::readdir(dir)) {
        if (equalIgnoringCase(entry->d_name, name)) {
            // Only the last component changes: "logs/DOOR.TXT" meeting the entry "door.txt" gives
            // "logs/door.txt". Among several matches, readdir's order decides.
            found = slash == std::string::npos ? std::string(entry->d_name) : path.substr(0, slash + 1) + entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace vantrell::platform
