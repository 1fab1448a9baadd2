// spidev-sim: runs a command with the board's spidev nodes simulated, then
// shows what the chips hold.
#include "board.hpp"
#include "config.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Turns command-line options into SPIDEV_SIM_* variables, preloads the simulator library into a
// child command and returns that command's status. main collects the option texts, tries each
// simulator setting on the library's parser, and settles on a state file, a temporary one if none
// was named. The environment must be complete before the fork, since the child inherits it. The
// state file is the only channel back: once the child has ended, show reads the board from it, and
// only then may a temporary file be removed.
constexpr const char* usage_text =
    "Usage: spidev-sim [OPTIONS] [--] COMMAND [ARG...]\n"
    "       spidev-sim --state FILE --show\n"
    "Runs COMMAND (and every program it starts) with the board's spidev nodes\n"
    "simulated, then shows the simulated chips on standard error.\n"
    "\n"
    "  --state FILE       keep the board in FILE between runs (default: a fresh board)\n"
    "  --node PATH=CHIP   simulate PATH with CHIP: dac8554, ads1158, zeros, ones or\n"
    "                     loopback; the first --node replaces the default nodes\n"
    "                     /dev/spidev1.3=dac8554 and /dev/spidev3.0=ads1158\n"
    "  --input AINn=VALUE ADS1158 input: counts, or volts with a V suffix\n"
    "                     (10V reads as 7105 counts, -10V as -7579)\n"
    "  --scan LIST        ADS1158 scan list: AIN0..AIN15 or channel IDs, by commas\n"
    "  --wait N           ADS1158 reads answered with NEW clear before each result\n"
    "  --replies FRAMES   hex frames (e.g. 00008c1bc1*3) clocked back in turn instead\n"
    "                     of the chip's answer\n"
    "  --readback VALUES  values the driver reads back: mode=M,bits=B,speed=HZ\n"
    "  --fail FAULTS      failures: OP[@N][=ERRNO],... with OP one of open, wr_mode,\n"
    "                     rd_mode, wr_bits, rd_bits, wr_speed, rd_speed, message, close\n"
    "  --log FILE         append one line per open, request, transfer and close\n"
    "  --quiet            do not show the chips afterwards\n"
    "  --show             show the board kept in the --state FILE and exit\n"
    "  --help             this text\n";

// Status 125 marks a failure of the launcher itself, apart from 127 for a command that could not
// be run.
[[noreturn]] void fail(const char* what, const char* detail)
{
    std::fprintf(stderr, "spidev-sim: %s%s%s\n", what, detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
    std::exit(125);
}

std::string directory_of_self()
{
    std::string path(PATH_MAX, '\0');
    // readlink adds no terminator, so its return value is the only length; the resize below drops
    // the unused zeros.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return ".";
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A path from SPIDEV_SIM_LIBRARY is returned unchecked; only the two built-in candidates are
// probed, the launcher's own directory before the path compiled in relative to it.
std::string find_library()
{
    if (const char* lib = std::getenv("SPIDEV_SIM_LIBRARY"); lib != nullptr && *lib != '\0')
        return lib;
    const std::string dir = directory_of_self();
    for (const std::string& candidate : {dir + "/libspidev-sim.so", dir + "/" SIM_LIBRARY_FROM_BINDIR}) {
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    fail("cannot find libspidev-sim.so", "set SPIDEV_SIM_LIBRARY");
}

// Lets a repeated option build one list: "a=zeros" then "b=ones" gives "a=zeros,b=ones".
void append(std::string& list, const char* item)
{
    if (!list.empty())
        list += ',';
    list += item;
}

bool read_board(const std::string& path, sim::Board& board)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t n = read(fd, &board, sizeof board);
    close(fd);
    // A file shorter than a Board fails on the byte count before board_valid looks at the
    // contents. Bytes beyond a Board's size are not read.
    return n == static_cast<ssize_t>(sizeof board) && sim::board_valid(board);
}

void show(const std::string& state)
{
    static sim::Board board;
    if (!read_board(state, board)) {
        std::fprintf(stderr, "spidev-sim: no board state in %s\n", state.c_str());
        return;
    }
    // dprintf writes straight to the descriptor, past stdio's buffer, so pending text has to go
    // out first to keep the order.
    std::fflush(stderr);
    dprintf(2, "--- simulated board ---\n");
    sim::board_describe(board, 2);
}

// Checks a setting with the simulator's own parser before the command runs.
void check(const char* option, const std::string& text, bool (*parse)(sim::Config&, std::string_view))
{
    // Static, because a Config holds tens of kilobytes of arrays. The parsed result is not used;
    // only the verdict counts.
    static sim::Config scratch;
    if (!parse(scratch, text))
        fail("invalid value of", option);
}

} // namespace

// Options end at the first argument that does not start with "--", so the command's own options
// are never taken for the launcher's.
int main(int argc, char* argv[])
{
    std::string state;
    std::string nodes;
    std::string inputs;
    std::string scan;
    std::string wait;
    std::string replies;
    std::string readback;
    std::string faults;
    std::string log;
    bool quiet = false;
    bool show_only = false;

    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // Skips the separator itself, leaving i at the command even if its name starts with "--".
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.rfind("--", 0) != 0)
            break;
        if (arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (arg == "--quiet") {
            quiet = true;
            continue;
        }
        if (arg == "--show") {
            show_only = true;
            continue;
        }
        if (i + 1 >= argc)
            fail("missing value of", arg.c_str());
        // The next argument is the value whatever it looks like: "--log --quiet" logs to a file
        // named "--quiet".
        const char* value = argv[++i];
        if (arg == "--state")
            state = value;
        else if (arg == "--node")
            append(nodes, value);
        else if (arg == "--input")
            append(inputs, value);
        else if (arg == "--scan")
            scan = value;
        else if (arg == "--wait")
            wait = value;
        else if (arg == "--replies")
            replies += std::string(replies.empty() ? "" : " ") + value;
        else if (arg == "--readback")
            append(readback, value);
        else if (arg == "--fail")
            append(faults, value);
        else if (arg == "--log")
            log = value;
        else {
            std::fputs(usage_text, stderr);
            fail("unknown option", arg.c_str());
        }
    }

    // Comes before the test for a command, since showing a kept board needs none.
    if (show_only) {
        if (state.empty())
            fail("--show needs --state FILE", nullptr);
        show(state);
        return 0;
    }
    if (i >= argc) {
        std::fputs(usage_text, stderr);
        return 125;
    }

    // With no --node the default text is checked, but SPIDEV_SIM_NODES is later left unset and the
    // library fills in the same default.
    check("--node", nodes.empty() ? std::string(sim::default_nodes) : nodes, sim::parse_nodes);
    check("--input", inputs, sim::parse_adc_inputs);
    if (!scan.empty())
        check("--scan", scan, sim::parse_adc_scan);
    if (!wait.empty())
        check("--wait", wait, sim::parse_adc_wait);
    // Like the inputs, these three are checked even when empty, so their parsers have to accept
    // empty text or a plain run would stop here. Scan and wait are checked only when given.
    check("--replies", replies, sim::parse_replies);
    check("--readback", readback, sim::parse_readback);
    check("--fail", faults, sim::parse_faults);

    bool temporary = false;
    if (state.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        state = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/spidev-sim.XXXXXX";
        // mkstemp replaces the XXXXXX in place, so state then holds the real name. The file stays
        // empty, which starts a fresh board, and only its name is needed from here on.
        const int fd = mkstemp(state.data());
        if (fd < 0)
            fail("cannot create a state file", std::strerror(errno));
        close(fd);
        temporary = true;
    }

    // Libraries preloaded already (a sanitizer runtime, say) stay first.
    std::string preload = find_library();
    if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0')
        preload = std::string(old) + ":" + preload;
    const auto set = [](const char* name, const std::string& value) {
        // Unsetting keeps a value inherited from the caller's environment from acting when its
        // option was not given. Variables not set here, such as SPIDEV_SIM_WIRES, pass through to
        // the command.
        if (value.empty())
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
    };
    set("LD_PRELOAD", preload);
    set("SPIDEV_SIM_STATE", state);
    set("SPIDEV_SIM_NODES", nodes);
    set("SPIDEV_SIM_ADC_INPUTS", inputs);
    set("SPIDEV_SIM_ADC_SCAN", scan);
    set("SPIDEV_SIM_ADC_WAIT", wait);
    set("SPIDEV_SIM_REPLIES", replies);
    set("SPIDEV_SIM_READBACK", readback);
    set("SPIDEV_SIM_FAIL", faults);
    set("SPIDEV_SIM_LOG", log);

    // Text still buffered at the fork would exist in both processes; flushing also puts it ahead
    // of the command's output.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        fail("cannot start the command", std::strerror(errno));
    if (child == 0) {
        // execvp returns only on failure. argv ends in a null pointer, so argv + i is already a
        // complete argument list.
        execvp(argv[i], argv + i);
        std::fprintf(stderr, "spidev-sim: cannot run %s: %s\n", argv[i], std::strerror(errno));
        // _exit leaves out the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait while the child still runs, so EINTR waits again.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!quiet)
        show(state);
    if (temporary)
        unlink(state.c_str());
    // Follows the shell's convention: a command ended by SIGABRT, signal 6 on Linux, gives 134.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
