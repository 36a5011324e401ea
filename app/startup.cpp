#include "app/startup.h"

#include "cli/cli.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <memory>
#include <vector>

namespace startup {

namespace {

// The translators in use; replaced as a whole when the language is set again.
std::vector<std::unique_ptr<QTranslator>>& Installed()
{
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

bool Install(std::unique_ptr<QTranslator> translator)
{
    if (translator->isEmpty())
        return false;
    QCoreApplication::installTranslator(translator.get());
    Installed().push_back(std::move(translator));
    return true;
}

// The program's English texts: beside an installed program in share/videocapture/translations,
// so a corrected catalogue can be dropped in; otherwise the copy built into the program.
bool LoadProgramEnglish(QTranslator& translator)
{
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/videocapture/translations"));
    const QString name = QStringLiteral("videocapture_en");
    if (QCoreApplication::instance() && translator.load(name, installed))
        return true;
    return translator.load(name, QStringLiteral(":/i18n"));
}

// Options that Qt's own GUI start-up reads from the command line; accepted here so that
// "-platform offscreen" or "-style fusion" still reach it.
void AddQtGuiOptions(QCommandLineParser& parser)
{
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "style",
                             "stylesheet", "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "geometry"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QCommandLineOption LanguageOption()
{
    return QCommandLineOption(
        QStringLiteral("lang"),
        QCoreApplication::translate("startup", "視窗使用的語言: zh_TW (繁體中文,預設) 或 en (英文)。"),
        QCoreApplication::translate("startup", "語言"));
}

void Print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

Options ReadOptions()
{
    Options options;
    const QStringList arguments = QCoreApplication::arguments();

    // The language comes first, so that the usage text and the errors below are already in it.
    QCommandLineParser languageOnly;
    languageOnly.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    languageOnly.addOption(LanguageOption());
    languageOnly.parse(arguments);
    const QString language = languageOnly.value(QStringLiteral("lang"));
    if (language == QLatin1String("en"))
        options.language = Language::English;
    InstallTranslations(options.language);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QCoreApplication::translate("startup", "視訊擷取工作台"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addOption(LanguageOption());
    AddQtGuiOptions(parser);

    if (!parser.parse(arguments)) {
        Print(stderr, parser.errorText() + QLatin1Char('\n'));
        options.exitCode = 2;
        return options;
    }
    if (parser.isSet(helpOption)) {
        // The sub-commands speak English, as their errors do; their summary follows Qt's usage.
        Print(stdout, parser.helpText() + cli::CommandSummary());
        options.exitCode = 0;
        return options;
    }
    if (parser.isSet(versionOption)) {
        Print(stdout, QCoreApplication::applicationName() + QLatin1Char(' ') +
                          QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        options.exitCode = 0;
        return options;
    }
    if (parser.isSet(QStringLiteral("lang")) && language != QLatin1String("en") && language != QLatin1String("zh_TW")) {
        Print(stderr, QCoreApplication::translate("startup", "不認得的語言: %1 (可用 zh_TW 或 en)").arg(language) +
                          QLatin1Char('\n'));
        options.exitCode = 2;
        return options;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr, QCoreApplication::translate("startup", "不認得的命令: %1").arg(parser.positionalArguments().first()) +
                          QLatin1Char('\n'));
        options.exitCode = 2;
        return options;
    }
    return options;
}

bool HasDisplay()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.contains(QLatin1String("-platform")) || arguments.contains(QLatin1String("--platform"));
}

int ReportNoDisplay()
{
    Print(stderr, QCoreApplication::translate("startup",
                                              "%1: 視窗需要圖形工作階段,但 DISPLAY、WAYLAND_DISPLAY 與 "
                                              "QT_QPA_PLATFORM 都沒有設定。")
                          .arg(QCoreApplication::applicationName()) +
                      QLatin1Char('\n'));
    return 1;
}

bool InstallTranslations(Language language)
{
    for (const auto& translator : Installed())
        QCoreApplication::removeTranslator(translator.get());
    Installed().clear();

    if (language == Language::English) {
        auto program = std::make_unique<QTranslator>();
        if (!LoadProgramEnglish(*program))
            return false;
        return Install(std::move(program));
    }
    // The program's own texts are Traditional Chinese; only Qt's texts (file dialogs, message box
    // buttons, the usage text) need a translation into it.
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QStringLiteral("qtbase_zh_TW"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        Install(std::move(qt));
    return true;
}

void InstallFontSubstitutions()
{
    // Faces with the same metrics as the old ones, so a caption takes the width it was laid out in.
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    // The old sans bitmap face is nearest to Arial in width and shape.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    // UMing is a Ming face like the old one.
    QFont::insertSubstitution(QStringLiteral("細明體"), QStringLiteral("AR PL UMing TW"));
    QFont::insertSubstitution(QStringLiteral("新細明體"), QStringLiteral("AR PL UMing TW"));
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

void PrepareApplication(const Options& options)
{
    InstallTranslations(options.language);
    InstallFontSubstitutions();
    QApplication::setWindowIcon(ProgramIcon());
}

}  // namespace startup
