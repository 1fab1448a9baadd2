// LD_PRELOAD glue of the spidev simulator: it answers open, ioctl and close
// for the configured spidev nodes and hands everything else to the kernel.
// Every system call here is made raw, so nothing re-enters these wrappers.

// The wrappers define the plain and the 64-bit symbols themselves; the
// headers must not redirect one to the other.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include "board.hpp"
#include "config.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace sim;

// Constant initialization matters here: the constructor function below fills these objects, and no
// later dynamic initializer may overwrite them.
constinit Config config{};
constinit Board local_board{};
// Points at the process's own board unless a state file is mapped, in which case the chips are
// shared with whoever maps the same file.
Board* board = &local_board;
int log_fd = -1;

// Per configured node, its slot on the board.
std::array<int, max_nodes> slot_of{};

// Ties a descriptor handed to the program to a board slot. An fd of -1 marks a free entry; slot is
// then meaningless.
struct OpenNode {
    int fd;
    int slot;
};
constinit std::array<OpenNode, 64> open_nodes{};

// Occurrences per operation, counted in this process only and compared with a fault's nth.
std::array<std::uint32_t, op_count> op_seen{};
// Position in the reply queue: reply_next is the current entry, reply_used how often it has been
// served.
std::size_t reply_next = 0;
std::uint32_t reply_used = 0;
std::uint64_t messages_logged = 0;
bool honour_delays = true;
// Paths that no node is configured for: handed to the kernel, or, while
// confined, refused with ENOENT so that nothing outside the board is opened.
bool confined = false;

constexpr std::size_t max_message = 4096; // spidev's default buffer size

// Like the C library's own call, syscall returns -1 and sets errno, so callers can pass both on
// unchanged.
long raw_openat(int dirfd, const char* path, int flags, mode_t mode)
{
    return syscall(SYS_openat, dirfd, path, flags, mode);
}

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...)
{
    if (log_fd < 0)
        return;
    std::array<char, 8192> line;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line.data(), line.size() - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // At most 8190 characters of text are kept, which leaves index 8190 for the newline in the
    // 8192-byte buffer. vsnprintf returns the length it wanted, not what it stored, so a longer
    // line must be cut here.
    if (static_cast<std::size_t>(n) > line.size() - 2)
        n = static_cast<int>(line.size() - 2);
    line[static_cast<std::size_t>(n)] = '\n';
    // One write per event with O_APPEND: the line is on disk even if the
    // process dies right after.
    [[maybe_unused]] const auto written = write(log_fd, line.data(), static_cast<std::size_t>(n) + 1);
}

// Appends the bytes as hex to `out`; returns the characters written.
std::size_t hex(char* out, std::size_t room, const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::size_t w = 0;
    // Stops while there is still room for two digits and the terminator, so output is cut at a
    // whole byte.
    for (std::size_t i = 0; i < count && w + 3 < room; ++i) {
        out[w++] = digits[bytes[i] >> 4];
        out[w++] = digits[bytes[i] & 15];
    }
    out[w] = '\0';
    return w;
}

const char* err_text(int err)
{
    const char* name = errno_name(err);
    return name != nullptr ? name : "E?";
}

// Runs from the library constructor, where no caller could receive an error, so the process ends
// before its main starts.
[[noreturn]] void bad_config(const char* variable)
{
    dprintf(2, "spidev-sim: cannot read %s=%s\n", variable, std::getenv(variable));
    _exit(125);
}

void read_config()
{
    // An unset variable leaves the default in config, while one that is set but empty still goes
    // to its parser.
    const auto setting = [](const char* variable, bool (*parse)(Config&, std::string_view)) {
        if (const char* text = std::getenv(variable); text != nullptr && !parse(config, text))
            bad_config(variable);
    };
    const char* nodes = std::getenv("SPIDEV_SIM_NODES");
    if (!parse_nodes(config, nodes != nullptr ? std::string_view{nodes} : default_nodes))
        bad_config("SPIDEV_SIM_NODES");
    setting("SPIDEV_SIM_FAIL", parse_faults);
    setting("SPIDEV_SIM_READBACK", parse_readback);
    setting("SPIDEV_SIM_REPLIES", parse_replies);
    setting("SPIDEV_SIM_ADC_INPUTS", parse_adc_inputs);
    setting("SPIDEV_SIM_ADC_SCAN", parse_adc_scan);
    setting("SPIDEV_SIM_ADC_WAIT", parse_adc_wait);
    setting("SPIDEV_SIM_LOG_MESSAGES", parse_message_log_limit);
    const char* no_delay = std::getenv("SPIDEV_SIM_NO_DELAY");
    // Delays stay on when the variable is unset, empty or exactly "0"; any other text turns them
    // off.
    honour_delays = no_delay == nullptr || *no_delay == '\0' || std::strcmp(no_delay, "0") == 0;
}

void map_state_file()
{
    const char* path = std::getenv("SPIDEV_SIM_STATE");
    if (path == nullptr || *path == '\0')
        return;
    const long fd = raw_openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC | O_LARGEFILE, 0644);
    if (fd < 0) {
        dprintf(2, "spidev-sim: cannot open state file %s: %s\n", path, std::strerror(errno));
        _exit(125);
    }
    const int sfd = static_cast<int>(fd);
    // Sizing comes before mapping, as touching pages beyond the end of a file raises SIGBUS. A new
    // file grows filled with zeros, and one already of this size keeps its contents.
    if (ftruncate(sfd, sizeof(Board)) != 0) {
        dprintf(2, "spidev-sim: cannot size state file %s: %s\n", path, std::strerror(errno));
        _exit(125);
    }
    void* mem = mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED, sfd, 0);
    // The mapping outlives the descriptor, so closing it here frees the number for the program.
    syscall(SYS_close, sfd);
    if (mem == MAP_FAILED) {
        dprintf(2, "spidev-sim: cannot map state file %s: %s\n", path, std::strerror(errno));
        _exit(125);
    }
    board = static_cast<Board*>(mem);
}

void attach_nodes()
{
    for (std::size_t i = 0; i < config.node_count; ++i) {
        // A node's slot on the board need not equal its index in the configuration, so the pairing
        // is kept for do_open.
        slot_of[i] = board_attach(*board, config.nodes[i]);
        if (slot_of[i] < 0) {
            dprintf(2, "spidev-sim: too many nodes on the board\n");
            _exit(125);
        }
    }
    board_configure_adc(*board, config);
}

// Order matters: the configuration names the nodes, the state file decides which board is used,
// and only a valid board can have nodes attached. Contents of a valid board are kept, so state
// carries over from one process to the next.
__attribute__((constructor)) void start()
{
    read_config();
    map_state_file();
    if (!board_valid(*board))
        board_reset(*board);
    attach_nodes();
    // Zero initialization left each entry naming descriptor 0, which would make standard input
    // look like a spidev node.
    for (auto& o : open_nodes)
        o.fd = -1;
    if (const char* path = std::getenv("SPIDEV_SIM_LOG"); path != nullptr && *path != '\0') {
        const long fd = raw_openat(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_LARGEFILE, 0644);
        // Kept above the descriptors a program normally gets, so the tools
        // see the same numbering as on the board (0 when stdin is closed).
        if (fd >= 0) {
            log_fd = fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 100);
            syscall(SYS_close, fd);
        }
    }
}

// True when an injected failure applies to this occurrence of `op`; errno
// is then set.
bool injected(Op op)
{
    // Counted from 1 and before the search, so a fault with nth 3 lets two calls pass and fails
    // the third; nth 0 fails every call. The first matching fault supplies errno.
    const std::uint32_t seen = ++op_seen[static_cast<std::size_t>(op)];
    for (std::size_t i = 0; i < config.fault_count; ++i) {
        const Fault& f = config.faults[i];
        if (f.op == op && (f.nth == 0 || f.nth == seen)) {
            errno = f.err;
            return true;
        }
    }
    return false;
}

int node_for_path(int dirfd, const char* path)
{
    // A path relative to a directory descriptor is left to the kernel. Others are compared as
    // text, so a symbolic link or a different spelling of a node's path does not match.
    if (path == nullptr || (path[0] != '/' && dirfd != AT_FDCWD))
        return -1;
    for (std::size_t i = 0; i < config.node_count; ++i)
        if (std::strcmp(config.nodes[i].path.data(), path) == 0)
            return static_cast<int>(i);
    return -1;
}

// The open node of `fd`; with -1, a free entry.
OpenNode* open_node(int fd)
{
    for (auto& o : open_nodes)
        if (o.fd == fd)
            return &o;
    return nullptr;
}

// Configured nodes get an eventfd in place of a device; it is a real kernel descriptor, so its
// number cannot clash with the program's other files. Faults count only opens of configured nodes.
// The extra flag for large files is kept apart from flags so that the log shows what the caller
// passed.
int do_open(int dirfd, const char* path, int flags, mode_t mode, int large)
{
    const int node = node_for_path(dirfd, path);
    if (node < 0 && confined) {
        errno = ENOENT;
        return -1;
    }
    if (node < 0) {
        const long fd = raw_openat(dirfd, path, flags | large, mode);
        // Only paths beginning with /dev/spidev are logged when passed through; other files opened
        // by the program leave no trace in the log.
        if (path != nullptr && std::strncmp(path, "/dev/spidev", 11) == 0) {
            const int err = errno;
            if (fd < 0)
                log_line(
                    "open path=%s flags=0x%x passthrough error=%s", path, static_cast<unsigned>(flags), err_text(err));
            else
                log_line("open path=%s flags=0x%x passthrough fd=%ld", path, static_cast<unsigned>(flags), fd);
            // Logging makes system calls of its own, so the caller's errno is put back after it.
            errno = err;
        }
        return static_cast<int>(fd);
    }
    if (injected(Op::open)) {
        const int err = errno;
        log_line("open path=%s flags=0x%x error=%s", path, static_cast<unsigned>(flags), err_text(err));
        errno = err;
        return -1;
    }
    OpenNode* slot = open_node(-1);
    // With 64 nodes open at once the next open fails as if the process had run out of descriptors.
    if (slot == nullptr) {
        errno = EMFILE;
        return -1;
    }
    const long fd = syscall(SYS_eventfd2, 0, (flags & O_CLOEXEC) != 0 ? EFD_CLOEXEC : 0);
    if (fd < 0)
        return -1;
    // The entry is claimed only once the descriptor exists, so a failed eventfd leaves it free.
    slot->fd = static_cast<int>(fd);
    slot->slot = slot_of[static_cast<std::size_t>(node)];
    log_line("open path=%s flags=0x%x fd=%ld", path, static_cast<unsigned>(flags), fd);
    return static_cast<int>(fd);
}

mode_t mode_argument(int flags, va_list ap)
{
    // The mode is read only when the flags say the caller passed one. O_TMPFILE includes the
    // O_DIRECTORY bit, so the whole mask is compared; a plain O_DIRECTORY open must not match.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

// Takes the error from errno, so callers set it first; it is saved around the log call and is
// still set on return.
int fail_request(int fd, const char* name, unsigned value)
{
    const int err = errno;
    log_line("ioctl fd=%d %s value=%u error=%s", fd, name, value, err_text(err));
    errno = err;
    return -1;
}

// Shared by the three write requests. A null argument fails before injected is called and so does
// not count as an occurrence, whereas a value that would be refused does. The stored setting
// changes only after every check has passed.
template <typename T>
int write_setting(int fd, Op op, const char* name, void* arg, T& setting, bool (*valid)(T))
{
    if (arg == nullptr) {
        errno = EFAULT;
        return fail_request(fd, name, 0);
    }
    T value;
    // Copied bytewise because the caller's pointer need not be aligned for T.
    std::memcpy(&value, arg, sizeof value);
    if (injected(op))
        return fail_request(fd, name, value);
    if (!valid(value)) {
        errno = EINVAL;
        return fail_request(fd, name, value);
    }
    setting = value;
    log_line("ioctl fd=%d %s value=%u", fd, name, static_cast<unsigned>(value));
    return 0;
}

// A configured readback replaces the stored value in the answer without changing the setting
// itself. On an injected failure the caller's buffer is not written.
template <typename T>
int read_setting(int fd, Op op, const char* name, void* arg, T setting, const std::optional<T>& readback)
{
    if (arg == nullptr) {
        errno = EFAULT;
        return fail_request(fd, name, 0);
    }
    const T value = readback.value_or(setting);
    if (injected(op))
        return fail_request(fd, name, value);
    std::memcpy(arg, &value, sizeof value);
    log_line("ioctl fd=%d %s value=%u", fd, name, static_cast<unsigned>(value));
    return 0;
}

// Spidev keeps the mode bits of the controller it sits on; this one
// supports the four clock modes and nothing else (no 3-wire, no LSB first).
bool mode_supported(std::uint8_t mode) { return (mode & ~(SPI_CPHA | SPI_CPOL)) == 0; }
// Zero is accepted as well; reading it back yields the driver's default word size.
bool bits_supported(std::uint8_t bits) { return bits <= 32; }
bool speed_supported(std::uint32_t speed) { return speed != 0; }

// Next frame of the reply queue, or nullptr when the queue is spent.
const Reply* next_reply()
{
    if (reply_next >= config.reply_count)
        return nullptr;
    const Reply* r = &config.replies[reply_next];
    // An entry with repeat 3 is served three times: the third use brings the counter to 3, moves
    // to the next entry and starts again from 0.
    if (++reply_used == r->repeat) {
        ++reply_next;
        reply_used = 0;
    }
    return r;
}

// Walks the records twice: the first pass adds up the lengths so that an oversized message is
// refused before any transfer reaches the chip, the second carries them out in order. The result
// is the sum of the lengths.
int do_message(int fd, NodeState& node, unsigned long request, void* arg)
{
    // The request number itself encodes the array size: SPI_IOC_MESSAGE(2) carries 64 bytes, which
    // makes two records of 32.
    const std::size_t size = _IOC_SIZE(request);
    if (arg == nullptr || size == 0 || size % sizeof(spi_ioc_transfer) != 0) {
        errno = arg == nullptr ? EFAULT : EINVAL;
        return fail_request(fd, "SPI_IOC_MESSAGE", 0);
    }
    const std::size_t count = size / sizeof(spi_ioc_transfer);
    // Counted once per ioctl, however many transfers it holds.
    if (injected(Op::message)) {
        const int err = errno;
        log_line("message fd=%d n=%zu error=%s", fd, count, err_text(err));
        errno = err;
        return -1;
    }
    std::array<std::uint8_t, sizeof(spi_ioc_transfer)> raw;
    std::size_t total = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(raw.data(), static_cast<const std::uint8_t*>(arg) + k * raw.size(), raw.size());
        std::uint32_t len;
        std::memcpy(&len, raw.data() + offsetof(spi_ioc_transfer, len), sizeof len);
        total += len;
    }
    // The limit is on the sum, which also keeps each single length within the fixed buffers of the
    // second pass.
    if (total > max_message) {
        errno = EMSGSIZE;
        log_line("message fd=%d n=%zu length=%zu error=EMSGSIZE", fd, count, total);
        return -1;
    }
    for (std::size_t k = 0; k < count; ++k) {
        spi_ioc_transfer t;
        std::memcpy(raw.data(), static_cast<const std::uint8_t*>(arg) + k * raw.size(), raw.size());
        std::memcpy(&t, raw.data(), sizeof t);
        // Only the transfer's own bytes are touched: a model fills all of rx.
        std::array<std::uint8_t, max_message> out;
        std::array<std::uint8_t, max_message> in;
        const std::size_t len = t.len;
        // The record carries the buffers' addresses as 64-bit integers.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        const auto* tx = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(t.tx_buf));
        auto* rx =
            reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(t.rx_buf)); // NOLINT(performance-no-int-to-ptr)
        // Without a transmit buffer the chip is sent zeros, and without a receive buffer its
        // answer is dropped below.
        if (tx != nullptr)
            std::memcpy(out.data(), tx, len);
        else
            std::memset(out.data(), 0, len);
        chip_exchange(node.chip, std::span{out.data(), len}, std::span{in.data(), len});
        // The chip model has already run, so its state follows the bytes sent even when a queued
        // reply replaces its answer. Each transfer takes one reply; a 2-byte reply to a 4-byte
        // transfer is followed by two zeros, and a longer one is cut.
        if (const Reply* r = next_reply(); r != nullptr) {
            std::memset(in.data(), 0, len);
            std::memcpy(in.data(), config.reply_bytes.data() + r->offset, r->length < len ? r->length : len);
        }
        if (rx != nullptr)
            std::memcpy(rx, in.data(), len);
        ++node.transfers;
        // Counts transfers, and only while a log is open: with a limit of 2 the first two are
        // logged. No limit in the configuration means the largest 64-bit value.
        if (log_fd >= 0 && messages_logged++ < config.message_log_limit.value_or(UINT64_MAX)) {
            std::array<char, 2 * 1024 + 4> tx_hex;
            std::array<char, 2 * 1024 + 4> rx_hex;
            // Up to 1024 bytes give 2048 digits per direction, so both dumps and the other values
            // fit in log_line's buffer.
            const std::size_t shown = len < 1024 ? len : 1024;
            hex(tx_hex.data(), tx_hex.size(), out.data(), shown);
            hex(rx_hex.data(), rx_hex.size(), in.data(), shown);
            log_line("message fd=%d n=%zu tx_buf=0x%016llx rx_buf=0x%016llx len=%u speed_hz=%u "
                     "delay_usecs=%u bits_per_word=%u cs_change=%u tail=%02x%02x%02x%02x tx=%s rx=%s",
                fd, count, static_cast<unsigned long long>(t.tx_buf), static_cast<unsigned long long>(t.rx_buf), t.len,
                t.speed_hz, t.delay_usecs, t.bits_per_word, t.cs_change, raw[28], raw[29], raw[30], raw[31],
                tx_hex.data(), rx_hex.data());
        }
        if (t.delay_usecs != 0 && honour_delays) {
            struct {
                long sec;
                // The delay is a 16-bit count, so at most 65535000 nanoseconds result and the
                // seconds can stay 0.
                long nsec;
            } pause{0, static_cast<long>(t.delay_usecs) * 1000};
            syscall(SYS_nanosleep, &pause, nullptr);
        }
    }
    return static_cast<int>(total);
}

int do_ioctl(int fd, unsigned long request, void* arg)
{
    // Negative descriptors are sorted out first, since -1 would match a free entry.
    OpenNode* open = fd < 0 ? nullptr : open_node(fd);
    if (open == nullptr)
        return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
    NodeState& node = board->nodes[static_cast<std::size_t>(open->slot)];
    switch (request) {
    case SPI_IOC_WR_MODE:
        return write_setting(fd, Op::wr_mode, "SPI_IOC_WR_MODE", arg, node.mode, mode_supported);
    case SPI_IOC_RD_MODE:
        return read_setting(fd, Op::rd_mode, "SPI_IOC_RD_MODE", arg, node.mode, config.readback_mode);
    case SPI_IOC_WR_BITS_PER_WORD:
        return write_setting(fd, Op::wr_bits, "SPI_IOC_WR_BITS_PER_WORD", arg, node.bits, bits_supported);
    case SPI_IOC_RD_BITS_PER_WORD:
        // A stored 0 means the default was chosen, and the caller is told the actual width.
        return read_setting(fd, Op::rd_bits, "SPI_IOC_RD_BITS_PER_WORD", arg,
            node.bits == 0 ? driver_default_bits : node.bits, config.readback_bits);
    case SPI_IOC_WR_MAX_SPEED_HZ:
        return write_setting(fd, Op::wr_speed, "SPI_IOC_WR_MAX_SPEED_HZ", arg, node.speed, speed_supported);
    case SPI_IOC_RD_MAX_SPEED_HZ:
        return read_setting(fd, Op::rd_speed, "SPI_IOC_RD_MAX_SPEED_HZ", arg, node.speed, config.readback_speed);
    default:
        break;
    }
    // The message request has no single number to put in a case, because its size field varies
    // with the count of transfers; type, number and direction identify it.
    if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 && _IOC_DIR(request) == _IOC_WRITE)
        return do_message(fd, node, request, arg);
    log_line("ioctl fd=%d request=0x%lx error=ENOTTY", fd, request);
    errno = ENOTTY;
    return -1;
}

int do_close(int fd)
{
    OpenNode* open = fd < 0 ? nullptr : open_node(fd);
    if (open == nullptr)
        return static_cast<int>(syscall(SYS_close, fd));
    // Freed before the descriptor is closed: the kernel may give the number to another file at
    // once, and that file must not be taken for a node.
    open->fd = -1;
    syscall(SYS_close, fd);
    // An injected failure is reported after the descriptor is gone, so the program must not close
    // it again.
    if (injected(Op::close)) {
        const int err = errno;
        log_line("close fd=%d error=%s", fd, err_text(err));
        errno = err;
        return -1;
    }
    log_line("close fd=%d", fd);
    return 0;
}

} // namespace

// The wrappers keep the C library's signatures, not its parameter names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

// For programs that run the tools in-process, one run after another: the
// configuration is read again from the environment, the board starts afresh
// and descriptors left open by the previous run are closed.
void spidev_sim_restart()
{
    // Closed with raw calls, so these closes are neither logged nor counted towards injected
    // faults.
    for (auto& o : open_nodes) {
        if (o.fd >= 0)
            syscall(SYS_close, o.fd);
        o.fd = -1;
    }
    // Variables no longer set are skipped by read_config, so without this their old values would
    // survive into the next run.
    config = Config{};
    read_config();
    // Resets whichever board is in use, which includes a mapped state file. Slots are handed out
    // anew right after.
    board_reset(*board);
    attach_nodes();
    op_seen = {};
    reply_next = 0;
    reply_used = 0;
    messages_logged = 0;
}

// Stays in force across spidev_sim_restart until it is called with 0.
void spidev_sim_confine(int on) { confined = on != 0; }

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return do_open(AT_FDCWD, path, flags, mode, 0);
}

int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return do_open(AT_FDCWD, path, flags, mode, O_LARGEFILE);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return do_open(dirfd, path, flags, mode, 0);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return do_open(dirfd, path, flags, mode, O_LARGEFILE);
}

// The C library's fortified headers route opens without a mode argument to these names, so they
// must be caught as well.
int __open_2(const char* path, int flags) { return do_open(AT_FDCWD, path, flags, 0, 0); }
int __open64_2(const char* path, int flags) { return do_open(AT_FDCWD, path, flags, 0, O_LARGEFILE); }
int __openat_2(int dirfd, const char* path, int flags) { return do_open(dirfd, path, flags, 0, 0); }
int __openat64_2(int dirfd, const char* path, int flags) { return do_open(dirfd, path, flags, 0, O_LARGEFILE); }

// The third argument is fetched as a pointer whatever the request, and for foreign descriptors it
// is handed to the kernel as it came.
int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return do_ioctl(fd, request, arg);
}

// 32-bit glibc built with 64-bit time routes ioctl here.
int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return do_ioctl(fd, request, arg);
}

int close(int fd) { return do_close(fd); }

} // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
