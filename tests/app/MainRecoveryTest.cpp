// What a run leaves in the temporary folder, and the offer at start-up of the recordings that
// ended runs left there: save, delete, keep for later, never one a live run still uses.
#include "tests/app/app_fixture.h"

#include "platform/capture/avi/avi_copy.h"
#include "platform/capture/avi/avi_writer.h"
#include "platform/shell/run_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

namespace {

using apptest::MainWindowTest;
using shell::ModalResult;
using shell::ShellEvent;

using testsupport::Entries;

// Catches the empty "CAPxxxx.TMP" a run without a driver used to leave behind, and any other
// file of a run's own (its record) that outlives a normal end.
TEST_F(MainWindowTest, ARunLeavesNothingInTheTemporaryFolder)
{
    for (const bool Connect : {false, true}) {
        SCOPED_TRACE(Connect ? "with a driver" : "without a driver");
        if (!Form) {
            Form = std::make_unique<TForm1>();
            Form1 = Form.get();
            Form->show();
        }
        ASSERT_FALSE(QDir(Temp.path()).entryList({"CAP*.TMP"}, QDir::Files).isEmpty());
        if (Connect)
            PickDriver(0);
        ASSERT_TRUE(Form->close());
        EXPECT_EQ(Entries(Temp.path()), "");
        Form.reset();
        Form1 = nullptr;
    }
}

class RecoveryTest : public MainWindowTest {
protected:
    // A capture file with `Frames` frames at 15 frames per second, as a run leaves it.
    QString MakeCaptureFile(const QString& Name, int Frames)
    {
        const QString Path = Temp.file(Name);
        vfw::AviWriter Writer;
        EXPECT_TRUE(Writer.Open(QFile::encodeName(Path).toStdString(), {32, 24, 24, vfw::BI_RGB, 66667}, nullptr, 1000));
        const std::vector<unsigned char> Frame(32 * 24 * 3, 0x40);
        for (int i = 0; i < Frames; ++i)
            EXPECT_TRUE(Writer.WriteVideo(Frame.data(), static_cast<std::uint32_t>(Frame.size()), true));
        EXPECT_TRUE(Writer.Close());
        return Path;
    }

    // The record a run that has ended leaves for its capture file.
    void EndedRun(const QString& CaptureFile)
    {
        shell::RunRecord Record;
        ASSERT_TRUE(Record.SetCaptureFile(CaptureFile));
        Record.Keep();
    }

    static QString Offer(const QString& File, const QString& Length)
    {
        return "找到上次未正常結束時留下的錄影:\n\r" + File + "\n\r" + Length + "\n\r\n\r是否存檔?";
    }
};

// Catches an offer without the recording's length, a saved copy that lacks frames, and a saved
// or deleted recording (or its record) that is offered again at the next start.
TEST_F(RecoveryTest, EachRecordingIsOfferedWithItsLengthToSaveDeleteOrKeep)
{
    const QString Saved = Temp.file("saved.AVI");
    struct Case {
        const char* name;
        std::initializer_list<ModalResult> answers;
        std::initializer_list<std::optional<QString>> files;
        bool kept;  // the capture file and its record stay for the next start
    } cases[] = {
        {"saved", {ModalResult::Yes}, {Saved}, false},
        {"file dialog cancelled, then saved", {ModalResult::Yes, ModalResult::Yes}, {std::nullopt, Saved}, false},
        {"deleted", {ModalResult::No, ModalResult::Yes}, {}, false},
        {"kept", {ModalResult::No, ModalResult::No}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Saved);
        const QString File = MakeCaptureFile("CAP1A2B.TMP", 45);
        EndedRun(File);
        Shell.Clear();
        Shell.AnswerQuestions(c.answers);
        Shell.AnswerFileDialogs(c.files);

        Form->RecoverCapFiles();

        ASSERT_FALSE(Shell.Questions().empty());
        EXPECT_EQ(Shell.Questions()[0], Offer(File, "共 3.000 秒,45 個畫面"));
        EXPECT_TRUE(Shell.Messages().empty());
        const bool SavedIt = c.files.size() > 0;
        EXPECT_EQ(QFile::exists(Saved), SavedIt);
        if (SavedIt) {
            const vfw::AviInfo Copy = vfw::ReadAviInfo(QFile::encodeName(Saved).toStdString());
            EXPECT_TRUE(Copy.valid) << Copy.error;
            EXPECT_EQ(Copy.frameCount, 45u);
            EXPECT_EQ(Shell.Events().back().kind, ShellEvent::SaveDialog);
            EXPECT_EQ(Shell.Events().back().options.filter, "AVI FILE (*.AVI)|*.AVI");
        } else {
            EXPECT_EQ(Shell.Questions().back(),
                      "是否刪除這段錄影?\n\r" + File + "\n\r\n\r(選「否」則保留到下次啟動時再詢問)");
        }
        EXPECT_EQ(QFile::exists(File), c.kept);
        EXPECT_EQ(shell::FindAbandonedRuns(Temp.path()).size(), c.kept ? 1u : 0u);

        // The next start asks again only about what was kept.
        Shell.Clear();
        if (c.kept)
            Shell.AnswerQuestions({ModalResult::No, ModalResult::Yes});
        Form->RecoverCapFiles();
        EXPECT_EQ(Shell.Questions().size(), c.kept ? 2u : 0u);
        EXPECT_FALSE(QFile::exists(File));
        EXPECT_TRUE(shell::FindAbandonedRuns(Temp.path()).empty());
    }
}

// Catches a failed save that loses the recording or says nothing, and a save over the capture
// file itself, which would delete the recording with it.
TEST_F(RecoveryTest, AFailedSaveSaysSoAndKeepsTheRecording)
{
    const QString File = MakeCaptureFile("CAP0001.TMP", 5);
    EndedRun(File);
    Shell.AnswerQuestions({ModalResult::Yes, ModalResult::Yes, ModalResult::Yes, ModalResult::No, ModalResult::No});
    Shell.AnswerFileDialogs({Temp.file("no such folder/x.AVI"), File});

    Form->RecoverCapFiles();

    ASSERT_EQ(Shell.Questions().size(), 5u);
    const QString Offered = Offer(File, "共 0.333 秒,5 個畫面");
    EXPECT_EQ(Shell.Questions()[0], Offered);
    EXPECT_EQ(Shell.Questions()[1], Offered);
    EXPECT_EQ(Shell.Questions()[2], File + "\n\r檔案已存在是否覆蓋?");
    EXPECT_EQ(Shell.Questions()[3], Offered);
    const std::vector<QString> Expected{"錄影存檔失敗!\n\r訊息:無法開啟檔案", "錄影存檔失敗!\n\r訊息:無法開啟檔案"};
    EXPECT_EQ(Shell.Messages(), Expected);
    EXPECT_EQ(Shell.Beeps(), (std::vector<unsigned>{shell::MB_ICONQUESTION, shell::MB_ICONQUESTION}));
    EXPECT_EQ(vfw::ReadAviInfo(QFile::encodeName(File).toStdString()).frameCount, 5u);
    EXPECT_EQ(shell::FindAbandonedRuns(Temp.path()).size(), 1u);
}

// Catches a recording offered (and so perhaps deleted) while the run that writes it is alive,
// also when a run that ended named the same file; and a capture file without frames offered.
TEST_F(RecoveryTest, NothingALiveRunUsesAndNothingWithoutFramesIsOffered)
{
    const QString Live = MakeCaptureFile("CAP0002.TMP", 5);
    std::optional<shell::RunRecord> LiveRun(std::in_place);
    ASSERT_TRUE(LiveRun->SetCaptureFile(Live));
    EndedRun(Live);
    const QString Empty = Temp.file("CAP0003.TMP");
    {
        QFile File(Empty);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(QByteArray(4096, '\0'));  // preallocated, never written
    }
    EndedRun(Empty);

    Form->RecoverCapFiles();

    EXPECT_TRUE(Shell.Events().empty());
    EXPECT_TRUE(QFile::exists(Live));
    EXPECT_FALSE(QFile::exists(Empty)) << "an empty capture file of an ended run is not kept";

    // Once its run has ended, the file is offered.
    LiveRun->Keep();
    LiveRun.reset();
    Shell.AnswerQuestions({ModalResult::No, ModalResult::Yes});
    Form->RecoverCapFiles();
    ASSERT_EQ(Shell.Questions().size(), 2u);
    EXPECT_FALSE(QFile::exists(Live));
}

// Catches the record of a capture file on a disk that is not mounted now being dropped, so that
// its recording is never offered once the disk is back; and a record kept of a file that is gone.
TEST_F(RecoveryTest, AFileInAFolderThatIsNotThereIsOfferedOnceItIsBack)
{
    const QString Gone = Temp.file("CAP0004.TMP");
    EndedRun(Gone);
    const QString Away = Temp.file("disk/CAP0005.TMP");
    EndedRun(Away);

    Form->RecoverCapFiles();
    EXPECT_TRUE(Shell.Events().empty());
    EXPECT_EQ(shell::FindAbandonedRuns(Temp.path()).size(), 1u) << "only the record of the folder away stays";

    ASSERT_TRUE(QDir(Temp.path()).mkdir("disk"));
    MakeCaptureFile("disk/CAP0005.TMP", 5);
    Shell.AnswerQuestions({ModalResult::No, ModalResult::No});
    Form->RecoverCapFiles();
    ASSERT_EQ(Shell.Questions().size(), 2u);
    EXPECT_EQ(Shell.Questions()[0], Offer(Away, "共 0.333 秒,5 個畫面"));
}

}  // namespace
