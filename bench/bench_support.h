// What the benchmarks share: running a program and measuring it from start to exit, medians, and
// the child processes that run our own code as a program of its own, so that every program in a
// comparison is measured the same way (whole-process CPU from wait4, wall time start to exit).
#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

// The folder a benchmark writes its files into, removed at the end: a new one under `base` (the
// system's temporary folder when empty); null, after saying so, when it cannot be made.
inline std::unique_ptr<QTemporaryDir> MakeWorkFolder(const std::string& base, const char* name)
{
    const QString parent = base.empty() ? QDir::tempPath() : QString::fromStdString(base);
    auto folder = std::make_unique<QTemporaryDir>(parent + "/" + name + "-XXXXXX");
    if (!folder->isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder in %s\n", parent.toLocal8Bit().constData());
        return nullptr;
    }
    return folder;
}

inline double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A finished program: its exit status (-1 when it did not run or did not exit normally), the
// CPU it and its waited-for children used from start to exit, and its wall time.
struct Finished {
    int status = -1;
    double user = 0;
    double system = 0;
    double wall = 0;
    double Cpu() const { return user + system; }
};

struct SpawnOptions {
    const char* output = nullptr;  // a file for its standard output; null: discarded
    const char* errors = nullptr;  // a file for its error output; null: discarded
    std::vector<std::pair<std::string, std::string>> env;  // set for the child only
    int cpu = -1;  // >= 0: the child runs on this core only
};

// Keeps this process (and the children it starts from now on) on one core.
inline void PinToCore(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// Starts a program with the arguments as they are (no shell in between). Answers its process id,
// or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const SpawnOptions& options = {})
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const auto& kv) {
            return entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
        });
        if (!replaced)
            envText.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output ? options.output : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errors ? options.errors : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    pid_t pid = -1;
    // The core is chosen for this process just around the spawn, so the child inherits it.
    cpu_set_t saved;
    const bool pin = options.cpu >= 0 && sched_getaffinity(0, sizeof saved, &saved) == 0;
    if (pin)
        PinToCore(options.cpu);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    if (pin)
        sched_setaffinity(0, sizeof saved, &saved);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for a spawned program and measures it.
inline Finished Wait(pid_t pid, double startedAt)
{
    Finished run;
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return run;
    }
    run.wall = Now() - startedAt;
    run.user = Seconds(usage.ru_utime);
    run.system = Seconds(usage.ru_stime);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline Finished Measure(const std::vector<std::string>& args, const SpawnOptions& options = {})
{
    const double start = Now();
    return Wait(Spawn(args, options), start);
}

// The CPU time this process has used so far, its threads and finished children's included.
inline double SelfCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// What the benchmarks take on their command line; each one names the options it accepts.
struct Options {
    int seconds = 10;
    int rounds = 3;
    std::string dir;   // where the files go; empty: a temporary folder
    std::string only;  // one group of cases; empty: all
};

// Reads --seconds N, --rounds R, --dir FOLDER and --only NAME, each only if its name (without the
// dashes) is in `accepted`; anything else prints `usage` and answers false.
inline bool ParseOptions(int argc, char** argv, std::initializer_list<std::string_view> accepted, const char* usage,
                         Options& options)
{
    const auto takes = [&](std::string_view name) {
        return std::find(accepted.begin(), accepted.end(), name) != accepted.end();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool valued = arg.size() > 2 && arg.substr(0, 2) == "--" && takes(arg.substr(2)) && i + 1 < argc;
        if (!valued) {
            std::fprintf(stderr, "%s\n", usage);
            return false;
        }
        const char* value = argv[++i];
        if (arg == "--seconds")
            options.seconds = std::max(1, std::atoi(value));
        else if (arg == "--rounds")
            options.rounds = std::max(1, std::atoi(value));
        else if (arg == "--dir")
            options.dir = value;
        else
            options.only = value;
    }
    return true;
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// This program's own file, for running parts of it as child processes.
inline std::string SelfPath()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The machine's load now, to print beside figures measured on a shared machine.
inline std::string LoadAverage()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

inline const char* Verdict(bool met)
{
    return met ? "holds" : "does NOT hold";
}

}  // namespace bench
