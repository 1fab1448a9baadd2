// SPDX-License-Identifier: MIT
// The shared board's lock, called directly from several processes and
// threads: nothing lost, a holder killed stops no one, what it left half
// done is put back in range, and a lock copied with the file, or left in it,
// blocks no later run.
#include "board.hpp"
#include "board_file.hpp"
#include "board_format.hpp"
#include "config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace sim;

// Ends the test process if a lock is never given: a hang is a failure.
struct Watchdog {
    explicit Watchdog(unsigned seconds) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

class BoardLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "boardlock.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir + "/board";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The board in `file_path`, opened and set up with the default nodes.
    static BoardFile open_board(const std::string& file_path)
    {
        BoardFile file{-1, nullptr};
        std::array<char, 4096> why{};
        EXPECT_TRUE(board_file_open(file_path.c_str(), file, why)) << why.data();
        if (file.image == nullptr)
            return file;
        static Config config;
        config = Config{};
        EXPECT_TRUE(parse_nodes(config, default_nodes));
        board_lock(file);
        EXPECT_TRUE(board_setup(*file.image, config, 1));
        board_unlock(file);
        return file;
    }
    static void close_board(BoardFile& file)
    {
        munmap(file.image, board_file_size());
        close(file.fd);
        file = BoardFile{-1, nullptr};
    }

    // A child that opens the board, takes the lock, does `inside` with it
    // held, says so on a pipe, then does `then` and ends; returns once it
    // holds the lock.
    template <typename Inside, typename Then>
    pid_t lock_holder(Inside inside, Then then)
    {
        std::array<int, 2> pipe_fds{};
        EXPECT_EQ(pipe(pipe_fds.data()), 0);
        const pid_t child = fork();
        if (child == 0) {
            BoardFile mine{-1, nullptr};
            std::array<char, 4096> why{};
            if (!board_file_open(path.c_str(), mine, why))
                _exit(1);
            board_lock(mine);
            inside(*mine.image);
            const char held = 'x';
            if (write(pipe_fds[1], &held, 1) != 1)
                _exit(1);
            then(mine);
            _exit(0);
        }
        close(pipe_fds[1]);
        char held = 0;
        EXPECT_EQ(read(pipe_fds[0], &held, 1), 1);
        close(pipe_fds[0]);
        return child;
    }

    // The same child, holding the lock until it is killed.
    template <typename Inside>
    pid_t holder_killed_later(Inside inside)
    {
        return lock_holder(inside, [](BoardFile&) {
            for (;;)
                pause();
        });
    }

    static void kill_and_reap(pid_t child)
    {
        kill(child, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
    }

    std::string dir;
    std::string path;
};

TEST_F(BoardLock, ProcessesAndThreadsLoseNoCount)
{
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    constexpr int processes = 3;
    constexpr int threads = 2;
    constexpr int rounds = 2000;
    // All start together, at the close of the pipe's writing end.
    std::array<int, 2> start{};
    ASSERT_EQ(pipe(start.data()), 0);
    // A count read, the processor given up, the count written back: any two
    // holders at once lose one.
    const auto count = [&start](const BoardFile& f) {
        char go = 0;
        (void)!read(start[0], &go, 1);
        for (int i = 0; i < rounds; ++i) {
            board_lock(f);
            const std::uint64_t seen = f.image->nodes[0].transfers;
            sched_yield();
            f.image->nodes[0].transfers = seen + 1;
            board_unlock(f);
        }
    };
    const auto run_threads = [&](const BoardFile& f) {
        std::array<std::thread, threads> running;
        for (auto& t : running)
            t = std::thread(count, std::cref(f));
        for (auto& t : running)
            t.join();
    };
    const std::uint64_t before = file.image->nodes[0].transfers;
    std::array<pid_t, processes> children{};
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) {
            close(start[1]);
            // Its own open file, as a program started with the simulator has.
            BoardFile mine{-1, nullptr};
            std::array<char, 4096> why{};
            if (!board_file_open(path.c_str(), mine, why))
                _exit(1);
            run_threads(mine);
            _exit(0);
        }
        ASSERT_GT(child, 0);
    }
    std::thread parent_threads(run_threads, std::cref(file));
    usleep(50000);
    close(start[1]);
    parent_threads.join();
    close(start[0]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    board_lock(file);
    EXPECT_EQ(file.image->nodes[0].transfers - before, std::uint64_t{(processes + 1) * threads * rounds});
    board_unlock(file);
    close_board(file);
}

TEST_F(BoardLock, KilledHolderStopsNoOne)
{
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    kill_and_reap(holder_killed_later([](BoardImage& b) { b.nodes[0].transfers = 42; }));
    const Watchdog watchdog(20);
    board_lock(file);
    EXPECT_EQ(file.image->nodes[0].transfers, 42u); // what it did is kept
    std::array<char, 160> why{};
    EXPECT_TRUE(board_check(*file.image, why)) << why.data();
    board_unlock(file);
    board_lock(file);
    board_unlock(file);
    // A later process opens and takes it as usual.
    BoardFile again = open_board(path);
    ASSERT_NE(again.image, nullptr);
    close_board(again);
    close_board(file);
}

TEST_F(BoardLock, HalfDoneRequestOfAKilledHolderIsPutBackInRange)
{
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    const std::uint8_t length = file.image->nodes[1].chip.adc.scan_length;
    kill_and_reap(holder_killed_later([length](BoardImage& b) {
        b.nodes[0].transfers = 7;
        b.nodes[1].chip.adc.scan_position = length; // one past the end, for a moment
        b.nodes[1].speed = 0;
    }));
    const Watchdog watchdog(20);
    board_lock(file);
    std::array<char, 160> why{};
    EXPECT_TRUE(board_check(*file.image, why)) << why.data();
    EXPECT_EQ(file.image->nodes[0].transfers, 7u);
    EXPECT_EQ(file.image->nodes[1].chip.chip, Chip::ads1158);
    EXPECT_EQ(file.image->nodes[1].speed, driver_default_speed);
    EXPECT_EQ(file.image->nodes[1].chip.adc.scan_position, 0);
    board_unlock(file);
    close_board(file);
}

TEST_F(BoardLock, RecoverPutsEveryFieldBackInRange)
{
    static BoardImage board;
    board_reset(board);
    static Config config;
    config = Config{};
    ASSERT_TRUE(parse_nodes(config, default_nodes));
    ASSERT_TRUE(board_setup(board, config, 1));
    EXPECT_EQ(board_recover(board), 0u); // a consistent board stays as it is
    board.nodes[0].transfers = 5;
    board.nodes[0].chip.dac.shifted = 25;
    std::memset(&board.nodes[1].chip.chip, 9, 1); // no chip kind a request writes
    EXPECT_EQ(board_recover(board), 2u);
    std::array<char, 160> why{};
    EXPECT_TRUE(board_check(board, why)) << why.data();
    EXPECT_EQ(board.nodes[0].transfers, 5u);
    EXPECT_EQ(board.nodes[0].chip.chip, Chip::dac8554);
    EXPECT_EQ(board.nodes[1].chip.chip, Chip::none); // the slot is freed
    board.magic = 0;
    board_recover(board);
    EXPECT_TRUE(board_check(board, why)) << why.data();
}

// A board file copied while its lock was held, or whose lock holds
// anything at all, is opened and locked at once by the next run.
TEST_F(BoardLock, LockCopiedOrLeftInTheFileBlocksNoOne)
{
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    const pid_t holder = holder_killed_later([](BoardImage&) {});
    const std::string copy = dir + "/copy";
    std::filesystem::copy_file(path, copy);
    const std::string garbage = dir + "/garbage";
    std::filesystem::copy_file(path, garbage);
    {
        const int fd = open(garbage.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::array<unsigned char, 72> bytes{};
        bytes.fill(0xA5);
        const auto lock_at = static_cast<off_t>(board_lock_offset());
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), lock_at), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    for (const std::string& file_path : {copy, garbage}) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);
            BoardFile mine{-1, nullptr};
            std::array<char, 4096> why{};
            if (!board_file_open(file_path.c_str(), mine, why))
                _exit(1);
            board_lock(mine);
            board_unlock(mine);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_path << " " << status;
    }
    kill_and_reap(holder);
    close_board(file);
}

// A board file from before the lock was kept in it (version 5, whose
// layout is this version's image): taken and grown into this version's.
TEST_F(BoardLock, FileOfTheImageAloneIsTaken)
{
    static BoardImage board;
    board_reset(board);
    board.version = 5;
    board.nodes[0].transfers = 0; // nothing attached: still a board
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, &board, sizeof board), static_cast<ssize_t>(sizeof board));
        close(fd);
    }
    static BoardImage read_back;
    std::array<char, 4096> why{};
    ASSERT_TRUE(board_file_read(path.c_str(), read_back, why)) << why.data();
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    EXPECT_EQ(std::filesystem::file_size(path), board_file_size());
    EXPECT_EQ(file.image->version, board_version);
    file.image->nodes[0].transfers = 3;
    close_board(file);
    ASSERT_TRUE(board_file_read(path.c_str(), read_back, why)) << why.data();
    EXPECT_EQ(read_back.nodes[0].transfers, 3u);
}

// The summary's read waits for a request in progress in another process.
TEST_F(BoardLock, ReadWaitsForARequestInProgress)
{
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    close_board(file);
    const pid_t child = lock_holder([](BoardImage& image) { image.nodes[0].transfers = 1; },
        [](BoardFile& mine) {
            usleep(200000);
            mine.image->nodes[0].transfers = 99;
            board_unlock(mine);
        });
    static BoardImage seen;
    std::array<char, 4096> why{};
    ASSERT_TRUE(board_file_read(path.c_str(), seen, why)) << why.data();
    EXPECT_EQ(seen.nodes[0].transfers, 99u);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

// A fork while another thread holds the lock: the child takes it once that
// thread gives it back.
TEST_F(BoardLock, ForkWhileAnotherThreadHoldsIt)
{
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        board_lock(file);
        holding = true;
        usleep(100000);
        board_unlock(file);
    });
    while (!holding)
        std::this_thread::yield();
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        board_lock(file);
        board_unlock(file);
        _exit(0);
    }
    holder.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close_board(file);
}

} // namespace

// A program whose board is laid out otherwise (its table differs) cannot
// share the image in place: while it has the file open, another is refused
// with the reason; once it has ended, the file is read by its table.
TEST_F(BoardLock, AnotherLayoutIsRefusedWhileItHasTheFile)
{
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    file.image->nodes[0].transfers = 9;
    // The table's first entry (the board's nonce) under a tag no version
    // gives it.
    const std::uint16_t unknown = 0xFFF0;
    auto* base = reinterpret_cast<unsigned char*>(file.image);
    std::memcpy(base + board_table_offset() + 32, &unknown, sizeof unknown);
    BoardFile other{-1, nullptr};
    std::array<char, 4096> why{};
    EXPECT_FALSE(board_file_open(path.c_str(), other, why));
    EXPECT_NE(std::string(why.data()).find("lays the board out otherwise"), std::string::npos) << why.data();
    close_board(file);
    BoardFile again = open_board(path);
    ASSERT_NE(again.image, nullptr);
    EXPECT_EQ(again.image->nodes[0].transfers, 9u);
    close_board(again);
}

// The lock word left naming a process that died holding it, whose ID this
// process now has (IDs are reused), while the file stayed open elsewhere:
// taken over at once, not waited for.
TEST_F(BoardLock, WordOfADeadProcessWithThisOnesIdIsTakenOver)
{
    BoardFile file = open_board(path);
    ASSERT_NE(file.image, nullptr);
    auto* base = reinterpret_cast<unsigned char*>(file.image);
    const auto me = static_cast<std::uint32_t>(getpid());
    std::memcpy(base + board_lock_offset() + 8, &me, sizeof me); // the owner word
    file.image->nodes[0].transfers = 4;
    const Watchdog watchdog(20);
    board_lock(file);
    EXPECT_EQ(file.image->nodes[0].transfers, 4u);
    board_unlock(file);
    std::uint32_t after = 1;
    std::memcpy(&after, base + board_lock_offset() + 8, sizeof after);
    EXPECT_EQ(after, 0u);
    close_board(file);
}
