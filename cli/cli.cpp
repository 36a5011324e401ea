/*
 * Runs the sub-command named by the second argument through one fixed table, handing it the
 * arguments after the name. A UsageError becomes a line pointing at that command's --help and exit
 * code 2, a Failure becomes one line and exit code 1. The same table answers IsCommand and builds
 * the usage summary, and ProgressLine writes progress to standard error.
 */
#include "cli/cli.h"

#include "cli/commands.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
    const char* summary;
};

// A new sub-command needs only an entry here; the summary lists them in this order.
const Command kCommands[] = {
    {"devices", RunDevices, "list the capture drivers with their sizes and rates (--audio: sound inputs)"},
    {"record", RunRecord, "record into an AVI file, for a time, a number of frames or until Ctrl+C"},
    {"watch", RunWatch, "record into a folder only while the picture changes, one file per event"},
};

}  // namespace

bool IsCommand(std::string_view argument)
{
    for (const Command& command : kCommands)
        if (argument == command.name)
            return true;
    return false;
}

QString CommandSummary()
{
    QString text = QStringLiteral("\nCommands (run without a display; 'videocapture COMMAND --help' for each):\n");
    // The width of -8 pads each name on the right to eight characters so the summaries line up.
    for (const Command& command : kCommands)
        text += QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(command.name), -8).arg(QString::fromLatin1(command.summary));
    return text;
}

int Run(const QStringList& arguments)
{
    // The command line says why work failed in one line of its own; the engine's notes of the
    // same failure (meant for the record of a windowed run) would only repeat it.
    QLoggingCategory::setFilterRules(QStringLiteral("vidcap.failure=false"));
    std::vector<std::string> rest;
    // arguments[0] is the program and arguments[1] the command name, so the command's own
    // arguments start at 2.
    for (qsizetype i = 2; i < arguments.size(); ++i)
        rest.push_back(arguments[i].toStdString());
    const std::string name = arguments.value(1).toStdString();
    for (const Command& command : kCommands) {
        if (name != command.name)
            continue;
        try {
            return command.run(rest);
        } catch (const UsageError& error) {
            std::fprintf(stderr, "videocapture %s: %s (see videocapture %s --help)\n", command.name, error.text.c_str(),
                         command.name);
            return 2;
        } catch (const Failure& failure) {
            std::fprintf(stderr, "videocapture %s: %s\n", command.name, failure.text.c_str());
            return 1;
        }
    }
    // Also reached when no command name is given, since value(1) then answers an empty string.
    std::fprintf(stderr, "videocapture: unknown command %s\n", name.c_str());
    return 2;
}

ProgressLine::ProgressLine() : terminal_(::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::Show(const std::string& text)
{
    if (terminal_) {
        // The carriage return goes back to the start of the line and the escape clears what is
        // left of the longer earlier text.
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        open_ = true;
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::fflush(stderr);
}

void ProgressLine::Finish()
{
    // Lines printed off a terminal already end in a newline, so only a rewritten line needs one.
    if (open_)
        std::fputc('\n', stderr);
    open_ = false;
}

}  // namespace cli
