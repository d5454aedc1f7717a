#include "platform/base/inherited_descriptors.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <bitset>

namespace vantrell::platform {

namespace {

// Boards hand over low numbers; one above this range is taken as inherited
// when open, as every descriptor was before the door looked.
constexpr int kDescriptorsLookedAt = 1024;

std::bitset<kDescriptorsLookedAt> inherited;
bool noted = false;

}  // namespace

void noteInheritedDescriptors() {
    rlimit limit{};
    int count = kDescriptorsLookedAt;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(count)) {
        count = static_cast<int>(limit.rlim_cur);
    }
    // One poll tells every closed descriptor at once (POLLNVAL), where a
    // look at each would cost a call apiece at every start.
    static pollfd entries[kDescriptorsLookedAt];
    for (int fd = 0; fd < count; ++fd) entries[fd] = pollfd{fd, 0, 0};
    if (::poll(entries, static_cast<nfds_t>(count), 0) < 0) return;
    for (int fd = 0; fd < count; ++fd) {
        if ((entries[fd].revents & POLLNVAL) == 0) inherited.set(static_cast<std::size_t>(fd));
    }
    noted = true;
}

bool isInheritedOpen(int fd) {
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) return false;
    if (!noted || fd >= kDescriptorsLookedAt) return true;
    return inherited.test(static_cast<std::size_t>(fd));
}

}  // namespace vantrell::platform
