// SPDX-License-Identifier: MIT
// The process's settings and shared board, set up when the library loads.
#include "session.hpp"

#include "signals.hpp"

#include "driver.hpp"
#include "event_log.hpp"
#include "node_files.hpp"
#include "raw_syscall.hpp"
#include "settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim {

void lock_board()
{
    signals_hold();
    board_lock(board);
}

void unlock_board()
{
    board_unlock(board);
    signals_release();
}

constinit Config config{};
namespace {
constinit BoardImage local_board{};
} // namespace
constinit BoardFile board{-1, &local_board};
bool confined = false;

namespace {

static_assert(max_nodes <= 32, "a node set is a 32-bit mask");

// Per configured node, its slot on the board.
std::array<int, max_nodes> slot_of{};
std::uint64_t messages_logged = 0;
std::array<char, 48> id{};
// The board file's identity (for a board of this process only, the process).
std::uint64_t id_dev = 0;
std::uint64_t id_ino = 0;

const char* lookup(const char* name) { return std::getenv(name); }

void read_config()
{
    const Setting* bad = nullptr;
    std::array<char, 512> why{};
    if (const char* unknown = settings_unknown_variable(environ); unknown != nullptr) {
        std::snprintf(why.data(), why.size(), "unknown setting %s", unknown);
        give_up(why.data());
    }
    if (!settings_read(config, lookup, bad, why))
        give_up(why.data());
    resolve_node_paths(config);
}

void open_log()
{
    std::array<char, max_file_path + 64> why{};
    if (config.log_path[0] != '\0' && !event_log_open(config.log_path.data(), why))
        give_up(why.data());
    if (config.trace_path[0] != '\0' && !trace_open(config.trace_path.data(), why))
        give_up(why.data());
}

// A board's open files are told from other boards' by its nonce, drawn
// once when the board is new. Called with the board locked.
void draw_nonce()
{
    std::uint32_t nonce = 0;
    while (nonce == 0) {
        if (sys(SYS_getrandom, &nonce, sizeof nonce, GRND_NONBLOCK) != static_cast<long>(sizeof nonce)) {
            timespec now{};
            sys(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
            nonce = static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(sys(SYS_getpid)) << 12U;
        }
    }
    board.image->nonce = nonce;
}

// Sets the board up for the settings and finds the nodes' slots. Called
// with the board locked; false when the board is full.
bool attach_nodes()
{
    const bool fits = board_setup(*board.image, config, settings_setup_digest(lookup));
    for (std::size_t i = 0; fits && i < config.node_count; ++i)
        slot_of[i] = board_attach(*board.image, config.nodes[i]);
    if (board.image->nonce == 0)
        draw_nonce();
    return fits;
}

} // namespace

[[noreturn]] void give_up(const char* why)
{
    dprintf(2, "spidev-sim: %s\n", why);
    _exit(125);
}

void session_start()
{
    read_config();
    open_log();
    if (config.state_path[0] != '\0') {
        std::array<char, max_file_path + 256> why{};
        if (!board_file_open(config.state_path.data(), board, why))
            give_up(why.data());
    } else {
        board_reset(local_board);
    }
    FileStat st{};
    if (board.fd >= 0 && file_stat(board.fd, st)) {
        id_dev = st.dev;
        id_ino = st.ino;
        std::snprintf(id.data(), id.size(), "%llx.%llx", static_cast<unsigned long long>(id_dev),
            static_cast<unsigned long long>(id_ino));
    } else {
        id_ino = static_cast<std::uint64_t>(sys(SYS_getpid));
        std::snprintf(id.data(), id.size(), "p%llu", static_cast<unsigned long long>(id_ino));
    }
    lock_board();
    const bool fits = attach_nodes();
    unlock_board();
    if (!fits)
        give_up("too many nodes on the board");
}

void session_restart()
{
    config = Config{};
    read_config();
    lock_board();
    board_reset(*board.image);
    const bool fits = attach_nodes();
    unlock_board();
    if (!fits)
        give_up("too many nodes on the board");
    messages_logged = 0;
}

const char* board_id() { return id.data(); }

std::uint64_t node_mark(int slot) { return open_file_mark(board_key(board.image->nonce, id_dev, id_ino), slot); }

NodeState& node_state(int slot) { return board.image->nodes[static_cast<std::size_t>(slot)]; }

bool injected(Op op)
{
    const std::uint32_t seen = ++board.image->fault_seen[static_cast<std::size_t>(op)];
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
    if (config.node_count == 0)
        return -1;
    std::array<char, max_path> resolved{};
    if (!path_resolve(dirfd, path, resolved))
        return -1;
    for (std::size_t i = 0; i < config.node_count; ++i)
        if (std::strcmp(config.nodes[i].path.data(), resolved.data()) == 0)
            return slot_of[i];
    return -1;
}

bool log_transfer_hex(TransferHex& hex, std::span<const std::uint8_t> tx, std::span<const std::uint8_t> rx)
{
    if (!event_log_on() || messages_logged++ >= config.message_log_limit.value_or(UINT64_MAX))
        return false;
    const std::size_t shown = tx.size() < 1024 ? tx.size() : 1024;
    hex_bytes(hex.tx, tx.first(shown));
    hex_bytes(hex.rx, rx.first(shown));
    return true;
}

} // namespace sim
