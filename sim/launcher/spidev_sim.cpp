// SPDX-License-Identifier: MIT
// spidev-sim: runs a command with the board's spidev nodes simulated, then
// shows what the chips hold. Its options are the settings of settings.hpp;
// it hands them to the preload library as their environment variables.
#include "board.hpp"
#include "board_file.hpp"
#include "config.hpp"
#include "driver.hpp"
#include "settings.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The same list is blocked, caught by the launcher and put back to default in the child, so a
// signal added here takes part in all three steps.
constexpr std::array<int, 4> forwarded_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Stays empty when the board was named with --state, so the user's own file is never unlinked.
std::string temporary_board; // removed on every way out
// Read inside a signal handler, hence the type; 0 means there is no child to signal.
volatile sig_atomic_t child_pid = 0;

void remove_temporary_board()
{
    if (!temporary_board.empty())
        unlink(temporary_board.c_str());
    temporary_board.clear();
}

// Must not be called in the forked child: it would unlink the board that the parent may still have
// to show.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "spidev-sim: %s\n", message.c_str());
    remove_temporary_board();
    std::exit(125);
}

void forward(int sig)
{
    // The test matters because kill with pid 0 would signal the launcher's whole process group.
    if (child_pid > 0)
        kill(child_pid, sig);
}

// Help text wrapped to 79 columns, indented under the option.
void put_wrapped(FILE* out, std::string head, const char* text)
{
    constexpr std::size_t indent = 24;
    // One blank must remain before the help text: a head of 23 characters shares the line with it,
    // one of 24 gets a line to itself.
    if (head.size() + 1 > indent) {
        std::fprintf(out, "%s\n", head.c_str());
        head.clear();
    }
    head.resize(indent, ' ');
    std::string line = head;
    std::string word;
    // The added blank ends the last word, as the loop moves a word to the line only when it meets
    // a blank.
    const std::string body = std::string(text) + " ";
    for (const char c : body) {
        if (c != ' ') {
            word += c;
            continue;
        }
        // The line already ends in a blank, so 70 characters plus a 9-letter word make exactly 79
        // and stay, while a 10-letter word wraps. The second test keeps a word too long for any
        // line from printing an empty line first.
        if (line.size() + word.size() > 79 && line.size() > indent) {
            line.pop_back(); // the blank after the last word
            std::fprintf(out, "%s\n", line.c_str());
            line.assign(indent, ' ');
        }
        line += word + " ";
        word.clear();
    }
    std::fprintf(out, "%s\n", line.substr(0, line.find_last_not_of(' ') + 1).c_str());
}

void usage(FILE* out)
{
    std::fputs("Usage: spidev-sim [OPTIONS] [--] COMMAND [ARG...]\n"
               "       spidev-sim --state FILE [--wire OUT=AINn] --show\n"
               "Runs COMMAND (and every program it starts) with the board's spidev nodes\n"
               "simulated, then shows the simulated chips on standard error.\n"
               "\n",
        out);
    // Options here and variables below are both printed from the settings table, so a new setting
    // shows up in both lists without a change to this function.
    for (const sim::Setting& s : sim::settings()) {
        std::string head = std::string("  ") + s.option;
        if (s.value != nullptr)
            head += std::string(" ") + s.value;
        put_wrapped(out, head, s.help);
    }
    put_wrapped(out, "  --quiet", "do not show the chips afterwards");
    put_wrapped(out, "  --show",
        "write the board kept in the --state FILE on standard output, one key=value line per node, DAC output and "
        "ADC input, and exit");
    put_wrapped(out, "  -h, --help", "this text");
    std::fputs("\nEvery option has an environment variable of the same setting, read by the\n"
               "simulator in every process; an option overrides its variable:\n",
        out);
    for (const sim::Setting& s : sim::settings())
        std::fprintf(out, "  %-24s %s\n", s.variable, s.option);
    std::fputs("\nExit status: the command's; 128+N when a signal N ended it; 125 for a bad\n"
               "setting, a file that is not a board or another simulator error; 126 when the\n"
               "command cannot be run, 127 when it is not found. SIGINT, SIGTERM, SIGHUP and\n"
               "SIGQUIT are passed on to the command.\n",
        out);
}

std::string directory_of_self()
{
    std::string path(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminator, so the string is cut to the returned length. From
    // /usr/bin/spidev-sim the result is /usr/bin; a binary in the root directory gives an empty
    // string, which still makes a valid path once the caller appends its slash.
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string find_library()
{
    // An explicit library wins and is taken without a look at the file; only the two fallbacks are
    // tested for being readable.
    if (const char* lib = std::getenv("SPIDEV_SIM_LIBRARY"); lib != nullptr && *lib != '\0')
        return lib;
    const std::string dir = directory_of_self();
    for (const std::string& candidate : {dir + "/libspidev-sim.so", dir + "/" SIM_LIBRARY_FROM_BINDIR}) {
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    fail("cannot find libspidev-sim.so: set SPIDEV_SIM_LIBRARY");
}

// By the time the settings are read, main has exported the options to the environment, so this one
// lookup serves both sources.
const char* lookup(const char* name) { return std::getenv(name); }

sim::Config config;

bool show(const std::string& state, int fd)
{
    // Static storage keeps the whole board image off the stack.
    static sim::BoardImage board;
    std::array<char, 4096 + 256> why{};
    if (!sim::board_file_read(state.c_str(), board, why)) {
        std::fprintf(stderr, "spidev-sim: %s\n", why.data());
        return false;
    }
    sim::board_show(board, config, fd);
    return true;
}

// The board file exists and is a board (or becomes a fresh one), set up for
// this run before the command starts.
void set_up(const std::string& state)
{
    std::array<char, 4096 + 256> why{};
    sim::BoardFile file{-1, nullptr};
    if (!sim::board_file_open(state.c_str(), file, why))
        fail(why.data());
    // Clearing the digest and setting up again happen under one lock, so another process that
    // takes the lock does not find the board between the two steps.
    sim::board_lock(file);
    // Each run of the launcher sets the board up anew: the ADC settings
    // apply, failures and replies count from the start; the processes of the
    // run then find it set up.
    file.image->setup_digest = 0;
    const bool fits = sim::board_setup(*file.image, config, sim::settings_setup_digest(lookup));
    sim::board_unlock(file);
    close(file.fd);
    if (!fits)
        fail("too many nodes on the board");
}

void check_appendable(const char* path, const char* what)
{
    // An empty path means the file is not wanted. Opening for append keeps earlier contents and
    // creates a missing file, so a path that cannot be written is reported before the command
    // starts.
    if (path[0] == '\0')
        return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(std::string("cannot open the ") + what + " " + path + ": " + std::strerror(errno));
    close(fd);
}

void check_log()
{
    check_appendable(config.log_path.data(), "log (--log, SPIDEV_SIM_LOG)");
    check_appendable(config.trace_path.data(), "trace (--trace, SPIDEV_SIM_TRACE)");
}

// The board, log and trace files are the same files for every process the
// command starts, wherever it changes directory to: a relative path names a
// file in the launcher's working directory, as typed, not in each process's.
void anchor_path(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0' || *value == '/')
        return;
    std::array<char, PATH_MAX> cwd{};
    if (getcwd(cwd.data(), cwd.size()) == nullptr)
        fail(std::string("cannot tell the working directory for ") + variable + ": " + std::strerror(errno));
    // With /srv/run as the working directory, run.log becomes /srv/run/run.log. Unset, empty and
    // absolute values have already returned unchanged.
    const std::string absolute = std::string(cwd.data()) + "/" + value;
    setenv(variable, absolute.c_str(), 1);
}

} // namespace

// Options are turned into environment variables first, and the configuration is then read back
// from the environment alone. After that the board is prepared, the preload variable set and the
// command forked; the parent waits, shows the chips and returns the command's status.
int main(int argc, char* argv[])
{
    bool quiet = false;
    bool show_only = false;
    // Both arrays are indexed by a setting's position in sim::settings(), so that table may hold
    // at most 32 entries.
    std::array<std::string, 32> given; // per setting, the options' value
    std::array<bool, 32> from_option{};

    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // Parsing stops at the first argument that is not an option, which leaves the command's
        // own options untouched. A lone dash counts as the command too.
        if (arg.size() < 2 || arg[0] != '-')
            break; // the command
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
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
        const sim::Setting* s = arg.rfind("--", 0) == 0 ? sim::setting_for_option(arg) : nullptr;
        if (s == nullptr)
            fail("unknown option " + arg + " (spidev-sim --help lists the options)");
        // The subtraction needs setting_for_option to return a pointer into the very table that
        // sim::settings() exposes.
        const auto k = static_cast<std::size_t>(s - sim::settings().data());
        std::string value = "1";
        if (s->join != sim::Join::flag) {
            if (i + 1 >= argc)
                fail("missing value of " + arg);
            value = argv[++i];
        }
        std::string& v = given[k];
        // Repeated options combine by the setting's join: a then b gives "a,b" for comma and "a b"
        // for blank, and otherwise the last one wins. The test is on from_option, not on an empty
        // string, so an empty first value still counts as given.
        if (from_option[k] && s->join == sim::Join::comma)
            v += "," + value;
        else if (from_option[k] && s->join == sim::Join::blank)
            v += " " + value;
        else
            v = value;
        from_option[k] = true;
    }

    // Options become their variables; variables without an option stay.
    for (std::size_t k = 0; k < sim::settings().size(); ++k)
        if (from_option[k])
            setenv(sim::settings()[k].variable, given[k].c_str(), 1);
    // Has to follow the export of the options and precede settings_read, so that the configuration
    // and the child see the same absolute paths.
    for (const char* variable : {"SPIDEV_SIM_STATE", "SPIDEV_SIM_LOG", "SPIDEV_SIM_TRACE"})
        anchor_path(variable);
    if (const char* unknown = sim::settings_unknown_variable(environ); unknown != nullptr)
        fail(std::string("unknown setting ") + unknown);
    const sim::Setting* bad = nullptr;
    std::array<char, 512> why{};
    if (!sim::settings_read(config, lookup, bad, why)) {
        // A bad value is reported under the option's name only if it was typed as an option; one
        // inherited from the environment gets the reader's own message.
        if (bad != nullptr && from_option[static_cast<std::size_t>(bad - sim::settings().data())])
            fail(std::string("invalid ") + bad->option + " value: '" + std::getenv(bad->variable) + "'" +
                (config.why[0] != '\0' ? std::string(": ") + config.why.data() : std::string()));
        fail(why.data());
    }
    sim::resolve_node_paths(config);

    std::string state = config.state_path.data();
    // Leaves before the log check, the temporary board and set_up, so showing a kept board does
    // not set it up anew.
    if (show_only) {
        if (state.empty())
            fail("--show needs --state FILE");
        return show(state, 1) ? 0 : 125;
    }
    if (i >= argc)
        fail("no command to run (usage: spidev-sim [OPTIONS] [--] COMMAND [ARG...])");
    check_log();

    // Signals that come before the command runs end the launcher here, with
    // the board removed.
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    for (const int sig : forwarded_signals)
        sigaddset(&block, sig);
    // Blocked before the temporary file exists: a signal arriving from here on stays pending until
    // the old mask is restored, instead of killing the launcher and leaving the file behind.
    sigprocmask(SIG_BLOCK, &block, &old);

    if (state.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        state = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/spidev-sim.XXXXXX";
        // mkstemp replaces the X characters in place, so state holds the real name afterwards and
        // can be exported to the command.
        const int fd = mkstemp(state.data());
        if (fd < 0)
            fail(std::string("cannot create a board file: ") + std::strerror(errno));
        close(fd);
        temporary_board = state;
        setenv("SPIDEV_SIM_STATE", state.c_str(), 1);
    }
    set_up(state);

    // Libraries preloaded already (a sanitizer runtime, say) stay first.
    std::string preload = find_library();
    // An existing value a.so becomes a.so:LIBRARY, since the loader accepts a colon-separated
    // list.
    if (const char* old_preload = std::getenv("LD_PRELOAD"); old_preload != nullptr && *old_preload != '\0')
        preload = std::string(old_preload) + ":" + preload;
    setenv("LD_PRELOAD", preload.c_str(), 1);

    struct sigaction pass { };
    // SA_RESTART is not set, so a forwarded signal can interrupt the waits below; they retry on
    // EINTR.
    pass.sa_handler = forward;
    sigemptyset(&pass.sa_mask);
    for (const int sig : forwarded_signals)
        sigaction(sig, &pass, nullptr);

    // The child reports a failed exec through this pipe, which the exec
    // closes when it succeeds: the chips are shown only after a command ran.
    std::array<int, 2> exec_error{-1, -1};
    if (pipe2(exec_error.data(), O_CLOEXEC) != 0)
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    // Empties the stdio buffers so that the child does not start with a copy of pending output.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        fail(std::string("cannot start the command: ") + std::strerror(errno));
    if (child == 0) {
        close(exec_error[0]);
        struct sigaction dfl { };
        dfl.sa_handler = SIG_DFL;
        // The default action must be back before the mask is lifted, or a signal arriving ahead of
        // the exec would run forward in the child, where child_pid is 0, and be lost.
        for (const int sig : forwarded_signals)
            sigaction(sig, &dfl, nullptr);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        execvp(argv[i], argv + i);
        // Saved at once, because fprintf may change errno before it is sent and turned into the
        // status.
        const int err = errno;
        std::fprintf(stderr, "spidev-sim: cannot run %s: %s\n", argv[i], std::strerror(err));
        static_cast<void>(!write(exec_error[1], &err, sizeof err));
        _exit(err == ENOENT ? 127 : 126);
    }
    // The parent's write end has to go, or the read below would never see the end of the pipe.
    close(exec_error[1]);
    int exec_errno = 0;
    ssize_t got = 0;
    while ((got = read(exec_error[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) { }
    close(exec_error[0]);
    // Zero bytes mean the exec closed the pipe; a failed exec delivers its errno instead.
    const bool ran = got == 0;
    // Set before the mask is lifted, so that signals held back until now reach the command.
    child_pid = child;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    child_pid = 0;
    if (!quiet && ran) {
        std::fflush(stderr);
        // The result is dropped on purpose: a board that cannot be shown does not change the
        // command's exit status.
        static_cast<void>(show(state, 2));
    }
    remove_temporary_board();
    // A command ended by SIGTERM, signal 15, gives 143, as a shell would report it.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
