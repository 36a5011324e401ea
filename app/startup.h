// What the program does before and around its windows: the command line it understands for them,
// the check that a graphical session is there, the language of its texts, the fonts its forms ask
// for, and its icon.
#pragma once

#include <QString>
#include <optional>

class QIcon;

namespace startup {

enum class Language { Chinese, English };

struct Options {
    Language language = Language::Chinese;
    // Set when the program ends before its windows: usage, version, a usage error, no display.
    std::optional<int> exitCode;
};

// Reads the command line on the running core application (--help, --version, --lang) and installs
// the translations of the chosen language. Prints the usage or the version and sets exitCode 0
// when asked for them; a usage error sets exitCode 2.
Options ReadOptions();

// Whether the windows can be shown: a display named by DISPLAY or WAYLAND_DISPLAY, or a Qt
// platform chosen by QT_QPA_PLATFORM or -platform.
bool HasDisplay();
// The one line that says why the windows cannot open; printed to standard error. Returns 1.
int ReportNoDisplay();

// Loads the program's texts for language, with Qt's own texts in the same language; replaces the
// translators installed before. Returns false when the program's English translation is missing.
bool InstallTranslations(Language language);

// Maps the old platform's font names onto faces that Debian ships, so that the specified captions
// keep the widths they were designed with.
void InstallFontSubstitutions();

// The program's icon in every size it ships.
QIcon ProgramIcon();

// Everything the windows need from start-up on the running QApplication: the translations,
// the fonts and the icon.
void PrepareApplication(const Options& options);

}  // namespace startup
