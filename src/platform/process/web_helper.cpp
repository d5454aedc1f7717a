/*
 * Finds the helper program from the place of the running one and executes it in this process with
 * the given words as its arguments. When execv succeeds nothing after it runs, so each return here
 * is a failure that has been reported.
 */
#include "platform/process/web_helper.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vantrell::platform {

namespace {

constexpr const char* kHelperName = "vantrell-web";

// The directory of the running program, "" when it cannot be told.
std::string ownDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; an error
    // (-1) counts as no directory.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    std::string self(path, static_cast<std::size_t>(length));
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? "" : self.substr(0, slash);
}

}  // namespace

int runWebHelper(const std::vector<std::string>& words) {
    const std::string directory = ownDirectory();
    if (directory.empty()) {
        std::fprintf(stderr, "vantrell: WEB: the door's own directory cannot be read from /proc/self/exe\n");
        return 1;
    }
    for (const std::string& helper :
         {directory + "/" + kHelperName, directory + "/../libexec/vantrell/" + kHelperName}) {
        // The first executable candidate decides: if its exec fails, the second is not tried.
        if (::access(helper.c_str(), X_OK) != 0) continue;
        // These pointers borrow from `helper` and `words`, which outlive the call; execv needs the
        // null at the end.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(helper.c_str()));
        for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        ::execv(helper.c_str(), argv.data());
        std::fprintf(stderr, "vantrell: WEB: %s cannot be started: %s\n", helper.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "vantrell: WEB needs %s beside the door or in %s/../libexec/vantrell; neither is there\n",
                 kHelperName, directory.c_str());
    return 1;
}

}  // namespace vantrell::platform
