#include "platform/console/door_socket.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/descriptor.hpp"

namespace vantrell::platform {

using runtime::ConsoleConnection;
using Outcome = ConsoleConnection::Outcome;

namespace {

ConsoleConnection failureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return {Outcome::Missing, {}};
        case ECONNREFUSED: return {Outcome::NobodyListening, {}};
        case ENOTSOCK: return {Outcome::NotASocket, {}};
        case EACCES:
        case EPERM: return {Outcome::Denied, {}};
        default: return {Outcome::Failed, std::strerror(error)};
    }
}

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

// The keys typed on a console are the sysop's: they go only to a door run by
// root or by whoever owns both the node directory and its socket. In a
// directory others may write to, a stranger could otherwise put a socket of
// their own there and read them.
ConsoleConnection strangerListening(int socket, int directory, const std::string& name) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return {Outcome::Failed, std::strerror(errno)};
    }
    if (peer.uid == 0) return {Outcome::Connected, {}};
    struct stat place {};
    struct stat file {};
    if (::fstat(directory, &place) != 0 || ::fstatat(directory, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
        return {Outcome::Failed, std::strerror(errno)};
    }
    if (peer.uid == place.st_uid && peer.uid == file.st_uid) return {Outcome::Connected, {}};
    return {Outcome::NotItsOwner, "it runs as " + userName(peer.uid) + "; the directory belongs to " +
                                      userName(place.st_uid) + ", " + name + " to " + userName(file.st_uid)};
}

}  // namespace

ConsoleConnection connectToDoor(const std::string& socketPath, int& socketOut) {
    const std::size_t slash = socketPath.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
    // Looked at first, so that a file in the socket's place is named as such
    // rather than as a door that refuses.
    struct stat info {};
    if (::stat(socketPath.c_str(), &info) != 0) {
        const int error = errno;
        if ((error == ENOENT || error == ENOTDIR) && (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
            return {Outcome::NoDirectory, {}};
        }
        return failureOf(error);
    }
    if (!S_ISSOCK(info.st_mode)) return {Outcome::NotASocket, {}};

    // Held open so that the directory whose owner is checked is the one the
    // socket was reached in.
    FileDescriptor directory(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return failureOf(errno);
    std::string path = socketPath;
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        // Too long for a socket address: reached through the directory.
        path = "/proc/self/fd/" + std::to_string(directory.get()) + "/" + name;
        if (path.size() >= sizeof address.sun_path) return failureOf(ENAMETOOLONG);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return failureOf(errno);
    int result;
    do {
        result = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return failureOf(errno);
    if (ConsoleConnection stranger = strangerListening(socket.get(), directory.get(), name);
        stranger.outcome != Outcome::Connected) {
        return stranger;
    }
    socketOut = socket.release();
    return {Outcome::Connected, {}};
}

}  // namespace vantrell::platform
