// SPDX-License-Identifier: MIT
// A node's file as the kernel answers for it: generic requests, refusals, record locks.
#include "file_calls.hpp"

#include "descriptors.hpp"
#include "event_log.hpp"
#include "raw_syscall.hpp"
#include "user_copy.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

namespace {

// Record lock commands as the kernel numbers them: the kernel's struct
// flock (long offsets) for the first three, struct flock64 for the others
// (the 64-bit commands of 32-bit systems, and the open file description
// locks everywhere).
struct LockCommand {
    bool wide;
    bool get;
    bool ofd;
};
bool lock_command(int cmd, LockCommand& c)
{
    switch (cmd) {
    case 5:
    case 6:
    case 7:
        c = {sizeof(long) == 8, cmd == 5, false};
        return true;
    case 12:
    case 13:
    case 14:
        c = {true, cmd == 12, false};
        return sizeof(long) == 4;
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
        c = {true, cmd == F_OFD_GETLK, true};
        return true;
    default:
        return false;
    }
}

struct NarrowFlock {
    short l_type;
    short l_whence;
    long l_start;
    long l_len;
    int l_pid;
};

template <typename Flock>
int lock_request(const NodeFd& nf, const LockCommand& c, void* arg)
{
    Flock lock{};
    if (!copy_in(&lock, address(arg), sizeof lock)) {
        errno = EFAULT;
        return -1;
    }
    const bool known_type = lock.l_type == F_RDLCK || lock.l_type == F_WRLCK || (!c.get && lock.l_type == F_UNLCK);
    if (!known_type || lock.l_whence < SEEK_SET || lock.l_whence > SEEK_END || (c.ofd && lock.l_pid != 0)) {
        errno = EINVAL;
        return -1;
    }
    if (c.get) {
        // No other open file of a node ever holds a lock on this one.
        lock.l_type = F_UNLCK;
        if (!copy_out(address(arg), &lock, sizeof lock)) {
            errno = EFAULT;
            return -1;
        }
        return 0;
    }
    if ((lock.l_type == F_RDLCK && !can_read(nf.access)) || (lock.l_type == F_WRLCK && !can_write(nf.access))) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

} // namespace

// The requests the kernel answers for every file before the driver
// (fs/ioctl.c): close-on-exec and the file's O_NONBLOCK and O_ASYNC, all
// kept on the node's file as the kernel keeps them on spidev's (spidev has
// no fasync, so FIOASYNC that turns O_ASYNC on fails with ENOTTY on both).
const char* file_request_name(unsigned long request)
{
    switch (request) {
    case FIOCLEX:
        return "FIOCLEX";
    case FIONCLEX:
        return "FIONCLEX";
    case FIONBIO:
        return "FIONBIO";
    case FIOASYNC:
        return "FIOASYNC";
    default:
        return nullptr;
    }
}

int file_request(int fd, const char* name, unsigned long request, void* arg)
{
    const long result = sys(SYS_ioctl, fd, request, arg);
    const int err = errno;
    if (result < 0)
        event_log("ioctl fd=%d %s error=%s", fd, name, errno_text(err));
    else
        event_log("ioctl fd=%d %s", fd, name);
    errno = err;
    return static_cast<int>(result);
}

bool node_file_fcntl(int fd, int cmd, void* arg, int& result)
{
    LockCommand lock{};
    const bool locks = lock_command(cmd, lock);
    if (cmd != F_GETFL && !locks)
        return false;
    const NodeFd nf = node_of(fd);
    if (nf.slot < 0)
        return false;
    if (locks) {
        // Answered here: the node's file carries the lock that marks it,
        // which a program's own locks must not meet.
        result = lock.wide ? lock_request<struct flock64>(nf, lock, arg) : lock_request<NarrowFlock>(nf, lock, arg);
        return true;
    }
    if (nf.access != Access::neither)
        return false;
    // A file of mode 3 shows it, though its memfd is read-write.
    const long flags = sys(SYS_fcntl, fd, F_GETFL);
    result = static_cast<int>(flags < 0 ? flags : (flags & ~O_ACCMODE) | O_ACCMODE);
    return true;
}

bool node_lockf(int fd, int cmd, int& result)
{
    const NodeFd nf = node_of(fd);
    if (nf.slot < 0)
        return false;
    result = 0;
    if ((cmd == F_LOCK || cmd == F_TLOCK) && !can_write(nf.access)) {
        errno = EBADF;
        result = -1;
    } else if (cmd != F_LOCK && cmd != F_TLOCK && cmd != F_ULOCK && cmd != F_TEST) {
        errno = EINVAL;
        result = -1;
    }
    return true;
}

bool refused_on_node(int fd, int err)
{
    if (node_of(fd).slot < 0)
        return false;
    errno = err;
    return true;
}

int node_mmap_error(int fd, std::size_t len, int prot, int flags)
{
    if ((flags & MAP_ANONYMOUS) != 0)
        return 0;
    const NodeFd nf = node_of(fd);
    if (nf.slot < 0)
        return 0;
    // As the kernel checks a file mapping, up to spidev's lack of mmap.
    const int type = flags & MAP_TYPE;
    if (len == 0 || (type != MAP_SHARED && type != MAP_SHARED_VALIDATE && type != MAP_PRIVATE))
        return EINVAL;
    if (type != MAP_PRIVATE && (prot & PROT_WRITE) != 0 && !can_write(nf.access))
        return EACCES;
    if (!can_read(nf.access))
        return EACCES;
    return ENODEV;
}

} // namespace sim
