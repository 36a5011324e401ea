// The command line: record, watch and devices, run without any window on a core application, on
// the same drivers, recorder and files as the windows.
#pragma once

#include <QString>
#include <QStringList>
#include <string_view>

namespace cli {

// Whether the first argument names one of the sub-commands.
bool IsCommand(std::string_view argument);

// Runs the sub-command named by arguments[1] on the running QCoreApplication. Answers the exit
// code: 0 success, 1 the work failed (one line on standard error says why), 2 a usage error.
int Run(const QStringList& arguments);

// The sub-commands in a few lines, for the program's own usage text.
QString CommandSummary();

}  // namespace cli
