// The save dialogs start in the desktop's own folders (videos for recordings, pictures for still
// frames and reference pictures), made when missing, and after a choice in the folder chosen.
#include "app/Main.h"
#include "platform/shell/scripted_shell.h"
#include "tests/common/test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::ScopedEnv;

class StartFoldersTest : public ::testing::Test {
protected:
    StartFoldersTest()
        : home_("HOME", home.path().toUtf8()),
          config_("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8())
    {
        // The desktop names its folders in user-dirs.dirs; these two do not exist yet.
        QDir(home.path()).mkpath(QStringLiteral(".config"));
        QFile dirs(home.path() + QStringLiteral("/.config/user-dirs.dirs"));
        EXPECT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    }

    void SetUp() override
    {
        Form = std::make_unique<TForm1>();
        Form1 = Form.get();
        Form->DriverIndexComboBox->setCurrentIndex(0);
        emit Form->DriverIndexComboBox->activated(0);
        ASSERT_TRUE(VideoViewForm->Connected());
    }
    void TearDown() override
    {
        Form.reset();
        Form1 = nullptr;
    }

    // The options the scripted shell saw for its dialogs, in order.
    std::vector<shell::FileDialogOptions> DialogOptions() const
    {
        std::vector<shell::FileDialogOptions> seen;
        for (const shell::ShellEvent& e : Shell.Events())
            if (e.kind == shell::ShellEvent::SaveDialog || e.kind == shell::ShellEvent::OpenDialog)
                seen.push_back(e.options);
        return seen;
    }

    QTemporaryDir home;
    QTemporaryDir elsewhere;

private:
    ScopedEnv home_;
    ScopedEnv config_;

protected:
    testsupport::ScopedTempDir Temp;
    shell::ScriptedShell Shell;
    std::unique_ptr<TForm1> Form;
};

TEST_F(StartFoldersTest, RecordingsStartInTheVideosFolderThenWhereTheLastOneWent)
{
    const QString chosen = elsewhere.filePath(QStringLiteral("take.AVI"));
    Shell.AnswerFileDialogs({chosen, std::nullopt});
    EXPECT_TRUE(Form->SelectSaveAVIName());
    EXPECT_FALSE(Form->SelectSaveAVIName());

    const auto seen = DialogOptions();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].initialDir, home.filePath(QStringLiteral("Filme")));
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral("Filme"))).exists());
    EXPECT_TRUE(seen[0].fileName.isEmpty());
    // The dialog opens where the preset name's folder is.
    EXPECT_EQ(seen[1].fileName, chosen);
}

TEST_F(StartFoldersTest, StillFramesAndReferencePicturesStartInThePicturesFolder)
{
    const QString frame = elsewhere.filePath(QStringLiteral("frame.bmp"));
    Shell.AnswerFileDialogs({frame, std::nullopt, std::nullopt, elsewhere.filePath(QStringLiteral("none.bmp")),
                             std::nullopt});
    Form->SaveDIBMenuClick(nullptr);
    Form->SaveDIBMenuClick(nullptr);
    Form->Button1Click(nullptr);
    Form->Button1Click(nullptr);  // the chosen file is no bitmap: the error box, then on
    Form->Button1Click(nullptr);

    const auto seen = DialogOptions();
    ASSERT_EQ(seen.size(), 5u);
    const QString pictures = home.filePath(QStringLiteral("Bilder"));
    EXPECT_TRUE(QDir(pictures).exists());
    // Still frames: the first offers "Capture.BMP" in the pictures folder, the next the saved name.
    EXPECT_EQ(seen[0].initialDir, pictures);
    EXPECT_EQ(seen[0].fileName, QStringLiteral("Capture.BMP"));
    EXPECT_EQ(seen[1].fileName, frame);
    // Reference pictures: the pictures folder until one is chosen, then that one's folder.
    EXPECT_EQ(seen[2].initialDir, pictures);
    EXPECT_EQ(seen[3].initialDir, pictures);
    EXPECT_EQ(seen[4].initialDir, QDir(elsewhere.path()).absolutePath());
}

}  // namespace
