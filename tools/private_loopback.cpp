// private-loopback: runs a program in a network of its own that has only a
// loopback interface, so that it can listen on a fixed port (the example
// looks for its server on localhost:3000) without meeting anything else on
// this machine that listens there.
//
//   private-loopback PROGRAM [ARGUMENTS...]
//
// Without root it uses a user namespace as well. Where the system allows no
// namespaces it says so in one line and runs the program as it is.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool writeFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// A new network namespace; for an ordinary user inside a user namespace that
// maps the user to itself.
bool enterPrivateNetwork() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) return unshare(CLONE_NEWNET) == 0;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    return writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// A new network namespace starts with its loopback interface down.
bool bringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("private-loopback: no program given\nsee private-loopback --help\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs("usage: private-loopback PROGRAM [ARGUMENTS...]\n"
                   "       private-loopback -h|--help\n"
                   "runs PROGRAM in a network of its own that has only a loopback interface\n"
                   "  -h, --help  print this text and exit\n",
                   stdout);
        return 0;
    }
    if (!enterPrivateNetwork())
        std::fprintf(stderr, "private-loopback: no network of its own here (%s): running %s in the machine's network\n",
                     std::strerror(errno), argv[1]);
    else if (!bringLoopbackUp()) {
        std::fprintf(stderr, "private-loopback: cannot bring the loopback interface up: %s\n", std::strerror(errno));
        return 125;
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "private-loopback: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
