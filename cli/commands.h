// The sub-commands. Each takes the arguments after its name and answers the exit code; a usage
// error throws UsageError, work that fails throws Failure (or answers 1 after saying why).
#pragma once

#include "cli/capture_source.h"
#include "cli/options.h"

#include <string>
#include <vector>

namespace cli {

int RunDevices(const std::vector<std::string>& arguments);
int RunRecord(const std::vector<std::string>& arguments);
int RunWatch(const std::vector<std::string>& arguments);

// Progress that rewrites one line in place on a terminal and prints plain lines otherwise.
class ProgressLine {
public:
    ProgressLine();
    void Show(const std::string& text);
    // Ends the line being rewritten, before anything else is printed.
    void Finish();

private:
    bool terminal_ = false;
    bool open_ = false;
};

}  // namespace cli
