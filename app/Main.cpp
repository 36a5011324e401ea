// The main window: construction, start-up wiring, driver choice, display mode, the companion
// windows, the right-button menu and closing.
#include "app/Main.h"

#include "app/MainGlyphs.h"
#include "platform/shell/system.h"
#include "status/CapStatusWin.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <utility>

// Builds the fixed-size capture window, fills its driver list and opens the live view and status
// windows beside it, routing their notifications back here. The constructor must create the
// controls and menus before ConnectHandlers, and FormCreate runs last, once the window has its
// size. Picking or typing a driver connects it, switches to preview and enables the recording
// group only if the connection holds. A right-click on the live picture pops up a fresh copy of
// the setup menu. Closing is refused while a capture runs; otherwise the view is freed before the
// status window, with its callbacks cleared first.
TForm1* Form1 = nullptr;

namespace {

// Used only as the fallback width when the window has no screen to measure.
constexpr int DesignClientWidth = 934;
// The fixed height is this plus the menu bar's height: a 22-pixel bar gives 398.
constexpr int ClientHeight = 376;

void EmptyMenu(QMenu* Menu);
QToolButton* MakeSpeedButton(QWidget* Parent, int Left, int Top, const QString& Hint);

}  // namespace

TMenuItem::TMenuItem(const QString& Caption, QObject* Parent) : QAction(Caption, Parent)
{
    // Every copy made by CloneMenuItems is a new TMenuItem with its own connection, so a copied
    // handler runs with the copy as its sender.
    connect(this, &QAction::triggered, this, [this] {
        // Qt flips a checkable item before it reports the trigger; put the mark back so that
        // the handler alone decides it.
        if (isCheckable())
            setChecked(!isChecked());
        // An item with no handler does nothing when picked, apart from keeping its mark.
        if (OnClick)
            OnClick(this);
    });
}

void CloneMenuItems(QMenu* Dest, QMenu* Source)
{
    for (QAction* Child : Source->actions()) {
        // The new sub-menu is parented to Dest, not owned by its entry, which is why EmptyMenu has
        // to delete it separately.
        if (QMenu* SubSource = Child->menu()) {
            auto* Sub = new QMenu(Child->text(), Dest);
            Sub->menuAction()->setEnabled(Child->isEnabled());
            Dest->addMenu(Sub);
            CloneMenuItems(Sub, SubSource);
            continue;
        }
        if (Child->isSeparator()) {
            Dest->addSeparator();
            continue;
        }
        auto* Item = new TMenuItem(Child->text(), Dest);
        Item->setEnabled(Child->isEnabled());
        // A plain QAction in Source gives a copy with no handler.
        if (auto* Original = qobject_cast<TMenuItem*>(Child))
            Item->OnClick = Original->OnClick;
        Dest->addAction(Item);
    }
}

// CustomizeWindowHint with only these hints leaves the title bar without minimise and maximise
// buttons.
TForm1::TForm1(QWidget* Parent)
    : QMainWindow(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("VIDEO CAPTURE"));
    setFont(shell::MingLiUFont(13));
    CreateControls();
    CreateMenus();
    // Needs every control, including Button1 and Button2 made in CreateDetectorControls, to exist
    // already.
    ConnectHandlers();

    // The window lies along the top of the work area, spanning its width, and keeps its size.
    const QScreen* Screen = screen();
    // With no screen, the design width and the origin are used instead.
    const QRect Work = Screen ? Screen->availableGeometry() : QRect(0, 0, DesignClientWidth, ClientHeight);
    setFixedSize(Work.width(), menuBar()->sizeHint().height() + ClientHeight);
    move(Work.topLeft());

    // Runs after sizing, so the companion windows open once the main window's place is settled.
    FormCreate(this);
}

TForm1::~TForm1()
{
    // ReleaseCompanions nulls each pointer it frees, so running it again here after FormClose does
    // nothing twice.
    ReleaseCompanions();
    // The global is cleared only when it still names this window.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateControls()
{
    auto* Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("Client"));
    setCentralWidget(Client);

    DriverIndexComboBox = new QComboBox(Client);
    DriverIndexComboBox->setObjectName(QStringLiteral("DriverIndexComboBox"));
    // Editable so that a driver can be typed; NoInsert keeps the typed text out of the list.
    DriverIndexComboBox->setEditable(true);
    DriverIndexComboBox->setInsertPolicy(QComboBox::NoInsert);
    // The box's height follows its font, as a drop-down combo box's does.
    DriverIndexComboBox->setGeometry(86, 1, 321, std::max(19, DriverIndexComboBox->sizeHint().height()));

    DriverIndexLabel = new QLabel(QStringLiteral("Driver &Index:"), Client);
    DriverIndexLabel->setObjectName(QStringLiteral("DriverIndexLabel"));
    DriverIndexLabel->setFont(shell::NamedFont(QStringLiteral("Times New Roman"), 16));
    DriverIndexLabel->setGeometry(3, 0, 81, 19);
    DriverIndexLabel->setBuddy(DriverIndexComboBox);

    ScaleCheckBox = new QCheckBox(QStringLiteral("Preview自動縮放"), Client);
    ScaleCheckBox->setObjectName(QStringLiteral("ScaleCheckBox"));
    ScaleCheckBox->setGeometry(8, 32, 137, 17);
    PropCheckBox = new QCheckBox(QStringLiteral("長寬等比例"), Client);
    PropCheckBox->setObjectName(QStringLiteral("PropCheckBox"));
    PropCheckBox->setGeometry(6, 53, 105, 17);

    RECGroupBox = new QGroupBox(QStringLiteral("錄影"), Client);
    RECGroupBox->setObjectName(QStringLiteral("RECGroupBox"));
    RECGroupBox->setGeometry(157, 26, 186, 49);
    // Stays disabled until DriverIndexComboBoxChange finds a connected driver.
    RECGroupBox->setEnabled(false);

    StartREC = MakeSpeedButton(RECGroupBox, 7, 17, QStringLiteral("開始錄影"));
    StartREC->setObjectName(QStringLiteral("StartREC"));
    StartREC->setText(QStringLiteral("●"));
    StopREC = MakeSpeedButton(RECGroupBox, 47, 17, QStringLiteral("停止錄影"));
    StopREC->setObjectName(QStringLiteral("StopREC"));
    StopREC->setText(QStringLiteral("■"));
    for (QToolButton* Button : {StartREC, StopREC}) {
        Button->setFont(shell::SansFont(21));
        Button->setCheckable(true);
    }
    // Start is drawn in the window's text colour and Stop in red.
    SetRECColours(palette().color(QPalette::WindowText), Qt::red);
    // One group: pressing one releases the other, and the pressed one stays down when clicked
    // again (its click still reaches the handler).
    RECButtonGroup = new QButtonGroup(this);
    RECButtonGroup->setExclusive(true);
    RECButtonGroup->addButton(StartREC);
    RECButtonGroup->addButton(StopREC);
    // The initial state is "not recording".
    StopREC->setChecked(true);

    ManualCapBtn = MakeSpeedButton(RECGroupBox, 87, 17, QStringLiteral("手動錄影"));
    ManualCapBtn->setObjectName(QStringLiteral("ManualCapBtn"));
    ManualCapBtn->setIcon(glyphs::ButtonIcon(glyphs::ManualCapImage()));
    SaveAVIButton = MakeSpeedButton(RECGroupBox, 128, 17, QStringLiteral("錄影存檔"));
    SaveAVIButton->setObjectName(QStringLiteral("SaveAVIButton"));
    SaveAVIButton->setIcon(glyphs::ButtonIcon(glyphs::SaveAVIImage()));

    // Left empty here; BuildPopupMenu fills it on each right-click.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));

    CreateDetectorControls(Client);

    SavePictureDialog1.title = QStringLiteral("儲存 BMP 圖形檔");
    SavePictureDialog1.filter = QStringLiteral("Bitmaps (*.bmp)|*.bmp");
    SavePictureDialog1.defaultExt = QStringLiteral("BMP");
    SaveAVIDialog.filter = QStringLiteral("AVI FILE (*.AVI)|*.AVI");
    SaveAVIDialog.defaultExt = QStringLiteral("AVI");
}

void TForm1::CreateMenus()
{
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    auto AddItem = [](QMenu* Menu, const QString& Caption) {
        auto* Item = new TMenuItem(Caption, Menu);
        Menu->addAction(Item);
        return Item;
    };

    ParmsMenuItem = MainMenu1->addMenu(QStringLiteral("參數(&P)"));
    DriverNameMenuItem = AddItem(ParmsMenuItem, QStringLiteral("DRIVER  名稱及版本"));
    DriverCapsMenuItem = AddItem(ParmsMenuItem, QStringLiteral("DRIVER 性能"));

    EditMenu = MainMenu1->addMenu(QStringLiteral("編輯(&E)"));
    CopyMenu = AddItem(EditMenu, QStringLiteral("複製到剪貼簿"));
    CopyMenu->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    SaveDIBMenu = AddItem(EditMenu, QStringLiteral("儲存成 BMP 圖形檔"));

    SetupMenuItem = MainMenu1->addMenu(QStringLiteral("設定(&S)"));
    DisplayModeMenu = SetupMenuItem->addMenu(QStringLiteral("顯示模式"));
    PreviewMode = AddItem(DisplayModeMenu, QStringLiteral("Preview"));
    OverlayMode = AddItem(DisplayModeMenu, QStringLiteral("Overlay"));
    // Greyed until preview mode is set successfully, because PreviewModeClick is what enables it.
    OverlayMode->setEnabled(false);
    PreviewRateMenu = AddItem(SetupMenuItem, QStringLiteral("預覽速率"));
    CompressionMenu = AddItem(SetupMenuItem, QStringLiteral("視訊壓縮"));
    DisplayMenu = AddItem(SetupMenuItem, QStringLiteral("外部顯示裝置"));
    VideoSourceMenu = AddItem(SetupMenuItem, QStringLiteral("視訊來源"));
    FormatMenu = AddItem(SetupMenuItem, QStringLiteral("視訊格式"));
    AudioForamtMenu = AddItem(SetupMenuItem, QStringLiteral("音訊格式"));
    capParmsMenu = AddItem(SetupMenuItem, QStringLiteral("錄影參數"));
    AVITempMenu = AddItem(SetupMenuItem, QStringLiteral("錄影暫存檔"));

    ViewMenuItem = MainMenu1->addMenu(QStringLiteral("檢視(&V)"));
    LiveWinMenu = AddItem(ViewMenuItem, QStringLiteral("視訊即時視窗"));
    StatusWinMenu = AddItem(ViewMenuItem, QStringLiteral("視訊狀況視窗"));
    // Both start checked because FormCreate shows both windows.
    for (TMenuItem* Item : {LiveWinMenu, StatusWinMenu}) {
        Item->setCheckable(true);
        Item->setChecked(true);
    }

}

void TForm1::ConnectHandlers()
{
    // Turns a member handler into a callable that fits OnClick, calling it on this window with the
    // item as sender.
    auto Handler = [this](void (TForm1::*Method)(QObject*)) {
        return [this, Method](QObject* Sender) { (this->*Method)(Sender); };
    };
    DriverNameMenuItem->OnClick = Handler(&TForm1::DriverNameMenuItemClick);
    DriverCapsMenuItem->OnClick = Handler(&TForm1::DriverCapsMenuItemClick);
    CopyMenu->OnClick = Handler(&TForm1::CopyMenuClick);
    SaveDIBMenu->OnClick = Handler(&TForm1::SaveDIBMenuClick);
    PreviewMode->OnClick = Handler(&TForm1::PreviewModeClick);
    OverlayMode->OnClick = Handler(&TForm1::OverlayModeClick);
    PreviewRateMenu->OnClick = Handler(&TForm1::PreviewRateMenuClick);
    CompressionMenu->OnClick = Handler(&TForm1::CompressionMenuClick);
    DisplayMenu->OnClick = Handler(&TForm1::DisplayMenuClick);
    VideoSourceMenu->OnClick = Handler(&TForm1::VideoSourceMenuClick);
    FormatMenu->OnClick = Handler(&TForm1::FormatMenuClick);
    AudioForamtMenu->OnClick = Handler(&TForm1::AudioForamtMenuClick);
    capParmsMenu->OnClick = Handler(&TForm1::capParmsMenuClick);
    AVITempMenu->OnClick = Handler(&TForm1::AVITempMenuClick);
    LiveWinMenu->OnClick = Handler(&TForm1::LiveWinMenuClick);
    StatusWinMenu->OnClick = Handler(&TForm1::StatusWinMenuClick);

    // Both buttons go to SetRECStatus, which tells start from stop by its sender.
    connect(StartREC, &QToolButton::clicked, this, [this] { SetRECStatus(StartREC); });
    connect(StopREC, &QToolButton::clicked, this, [this] { SetRECStatus(StopREC); });
    connect(ManualCapBtn, &QToolButton::clicked, this, [this] { ManualCapBtnClick(ManualCapBtn); });
    connect(SaveAVIButton, &QToolButton::clicked, this, [this] { SaveAVIButtonClick(SaveAVIButton); });
    connect(ScaleCheckBox, &QCheckBox::clicked, this, [this] { ScaleCheckBoxClick(ScaleCheckBox); });
    connect(PropCheckBox, &QCheckBox::clicked, this, [this] { PropCheckBoxClick(PropCheckBox); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    LetMenuShortcutsWin();
}

void TForm1::FormCreate(QObject*)
{
    QStringList Drivers;
    ListCaptureDrivers(Drivers);
    DriverIndexComboBox->addItems(Drivers);
    // Index -1 also means the first driver change comes only from the user.
    DriverIndexComboBox->setCurrentIndex(-1);  // no driver is connected until the user picks one

    // Deleted explicitly by ReleaseCompanions, not left to the parent.
    VideoViewForm = new TVideoViewForm(this);
    VideoViewForm->OnHide = [this](QObject* Sender) { VideoViewHide(Sender); };
    VideoViewForm->show();

    VideoStatusForm = new TVideoStatusForm(this);
    VideoStatusForm->OnHide = [this](QObject* Sender) { VideoStatusHide(Sender); };
    TVideoStatusForm* Status = VideoStatusForm;
    // Status updates go straight to the status window. ReleaseCompanions clears this callback and
    // frees the view before the status window, so the captured pointer is not used once that
    // window is gone.
    VideoViewForm->OnStatusUpdate = [Status](QObject* Sender) { Status->ViewStatusUpdate(Sender); };
    VideoStatusForm->show();

    VideoViewForm->OnMouseDown = [this](QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                        int Y) { VideoViewMouseDown(Sender, Button, Shift, X, Y); };

    VideoViewForm->SetOnCapStatus(
        [this](QObject* Sender, std::int32_t ID, const QString& Text) { VideoViewCapStatus(Sender, ID, Text); });
    VideoViewForm->SetOnCapError(
        [this](QObject* Sender, std::int32_t ID, const QString& Text) { VideoViewCapError(Sender, ID, Text); });
    VideoViewForm->SetOnCapFrame([this](QObject* Sender, vfw::VIDEOHDR* VideoHdr) { VideoViewCapFrame(Sender, VideoHdr); });

    // A pick from the list, even of the entry already chosen, and typing into the box are the
    // user's changes; setting the box from code is not.
    connect(DriverIndexComboBox, &QComboBox::activated, this, [this](int) {
        // A list pick ends any typed state, so the chosen entry's index is used.
        FDriverTextEdited = false;
        DriverIndexComboBoxChange(DriverIndexComboBox);
    });
    connect(DriverIndexComboBox->lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) {
        // Typed text makes the index -1, whatever is typed.
        FDriverTextEdited = true;
        DriverIndexComboBoxChange(DriverIndexComboBox);
    });
}

// Typing into the box leaves no entry selected, whatever the text says.
int TForm1::DriverIndexComboBoxItemIndex() const
{
    return FDriverTextEdited ? -1 : DriverIndexComboBox->currentIndex();
}

void TForm1::DriverIndexComboBoxChange(QObject*)
{
    // Typed text passes -1 here (see DriverIndexComboBoxItemIndex).
    VideoViewForm->SetDriverIndex(DriverIndexComboBoxItemIndex());
    // The connection can fail; its real outcome is read back below.
    VideoViewForm->SetConnected(true);
    // Switches to preview and greys its menu item when the driver is connected; otherwise only
    // beeps.
    PreviewModeClick(nullptr);
    // So recording can be started only with a live driver.
    RECGroupBox->setEnabled(VideoViewForm->Connected());
}

// Returns true only when the mode was set. Not connected gives a beep; preview is always set when
// connected; overlay is set only if the view has it, otherwise a beep and a message.
bool TForm1::ChangeDisplayMode(bool Overlay)
{
    if (!VideoViewForm->Connected()) {
        shell::MessageBeep(shell::MB_OK);
        return false;
    }
    if (!Overlay) {
        VideoViewForm->SetPreview(true);
        return true;
    }
    if (VideoViewForm->HasOverlay()) {
        VideoViewForm->SetOverlay(true);
        return true;
    }
    shell::MessageBeep(shell::MB_OK);
    shell::ShowMessage(QStringLiteral("不支援 Overlay 模式!"));
    return false;
}

// The item of the mode in use is greyed; the other one switches.
void TForm1::PreviewModeClick(QObject*)
{
    // The menu items stay unchanged when the switch fails, so they keep showing the mode in use.
    if (ChangeDisplayMode(false)) {
        PreviewMode->setEnabled(false);
        OverlayMode->setEnabled(true);
    }
}

void TForm1::OverlayModeClick(QObject*)
{
    if (ChangeDisplayMode(true)) {
        PreviewMode->setEnabled(true);
        OverlayMode->setEnabled(false);
    }
}

void TForm1::LiveWinMenuClick(QObject*)
{
    // TMenuItem has undone Qt's own toggle, so the mark is flipped here, once, and then drives the
    // window.
    LiveWinMenu->setChecked(!LiveWinMenu->isChecked());
    SetLiveWinVisible(LiveWinMenu->isChecked());
}

void TForm1::StatusWinMenuClick(QObject*)
{
    StatusWinMenu->setChecked(!StatusWinMenu->isChecked());
    SetStatusWinVisible(StatusWinMenu->isChecked());
}

void TForm1::SetLiveWinVisible(bool Value)
{
    VideoViewForm->setVisible(Value);
}

void TForm1::SetStatusWinVisible(bool Value)
{
    VideoStatusForm->setVisible(Value);
}

void TForm1::VideoViewHide(QObject*)
{
    // Keeps the mark in step when the view reports it was hidden, without showing or hiding
    // anything.
    LiveWinMenu->setChecked(false);
}

void TForm1::VideoStatusHide(QObject*)
{
    StatusWinMenu->setChecked(false);
}

void TForm1::VideoViewMouseDown(QObject*, Qt::MouseButton Button, Qt::KeyboardModifiers, int X, int Y)
{
    // The popup offers driver settings, so it appears only over a connected view and only for the
    // right button.
    if (!VideoViewForm->Connected() || Button != Qt::RightButton)
        return;
    BuildPopupMenu();
    // X and Y are in the view's coordinates, so they are mapped to the screen.
    PopupMenu1->popup(VideoViewForm->mapToGlobal(QPoint(X, Y)));
}

void TForm1::BuildPopupMenu()
{
    EmptyMenu(PopupMenu1);
    // Rebuilt on every right-click so the copy carries the current enabled states, such as which
    // display mode is greyed.
    CloneMenuItems(PopupMenu1, SetupMenuItem);
}

void TForm1::SetRECColours(const QColor& Start, const QColor& Stop)
{
    // Start takes the first colour and Stop the second.
    for (auto [Button, Colour] : {std::pair{StartREC, Start}, std::pair{StopREC, Stop}}) {
        // Only the enabled looks: a disabled button keeps the greyed caption of its style.
        QPalette Palette = Button->palette();
        for (auto Group : {QPalette::Active, QPalette::Inactive}) {
            Palette.setColor(Group, QPalette::ButtonText, Colour);
            Palette.setColor(Group, QPalette::WindowText, Colour);
        }
        Button->setPalette(Palette);
    }
}

// Start and Stop are not touched here; only the other two buttons in the recording group are.
void TForm1::SetControlsEnabled(bool Value)
{
    DriverIndexComboBox->setEnabled(Value);
    ScaleCheckBox->setEnabled(Value);
    PropCheckBox->setEnabled(Value);
    // Whole menus are disabled through their entry in the menu bar.
    ParmsMenuItem->menuAction()->setEnabled(Value);
    SetupMenuItem->menuAction()->setEnabled(Value);
    EditMenu->menuAction()->setEnabled(Value);
    ViewMenuItem->menuAction()->setEnabled(Value);
    SaveAVIButton->setEnabled(Value);
    ManualCapBtn->setEnabled(Value);
    // Let the change show before the caller goes on into a long or modal step.
    QCoreApplication::processEvents();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    bool CanClose = true;
    // The query can only clear CanClose; FormClose runs only when it stays true.
    FormCloseQuery(this, CanClose);
    if (!CanClose) {
        // The window stays open and the event goes no further.
        event->ignore();
        return;
    }
    FormClose(this);
    event->accept();
}

// A running capture keeps the window open, without a word.
void TForm1::FormCloseQuery(QObject*, bool& CanClose)
{
    // The view is null once the companions have been released, and then closing is allowed.
    if (VideoViewForm && VideoViewForm->CapturingNow())
        CanClose = false;
}

void TForm1::FormClose(QObject*)
{
    ReleaseCompanions();
}

// The view goes first: freeing it disconnects the driver and deletes the capture file.
void TForm1::ReleaseCompanions()
{
    // Each block runs only while its pointer is set and nulls it afterwards, so calling this again
    // does nothing.
    if (VideoViewForm) {
        // Notifications raised while the view disconnects must not run the main window's
        // handlers against a view that is being freed.
        VideoViewForm->OnHide = nullptr;
        VideoViewForm->OnMouseDown = nullptr;
        VideoViewForm->OnStatusUpdate = nullptr;
        VideoViewForm->SetOnCapStatus(nullptr);
        VideoViewForm->SetOnCapError(nullptr);
        VideoViewForm->SetOnCapFrame(nullptr);
        delete VideoViewForm;
        VideoViewForm = nullptr;
    }
    // Freed after the view, because the view's status callback pointed at this window until it was
    // cleared.
    if (VideoStatusForm) {
        delete VideoStatusForm;
        VideoStatusForm = nullptr;
    }
}

namespace {

// Empties a menu and frees what it holds. QMenu::clear frees the plain items it owns but not
// sub-menus, whose entry belongs to the sub-menu itself.
void EmptyMenu(QMenu* Menu)
{
    QList<QMenu*> Subs;
    for (QAction* Action : Menu->actions()) {
        // Only sub-menus parented to Menu, as CloneMenuItems makes them, are collected for
        // deletion.
        QMenu* Sub = Action->menu();
        if (Sub && Sub->parent() == Menu)
            Subs << Sub;
    }
    Menu->clear();
    // Deleted after clear, once the menu no longer lists their entries.
    qDeleteAll(Subs);
}

QToolButton* MakeSpeedButton(QWidget* Parent, int Left, int Top, const QString& Hint)
{
    auto* Button = new QToolButton(Parent);
    // Each button is 40 by 28; the recording group places them at 7, 47, 87 and 128, so they sit
    // side by side.
    Button->setGeometry(Left, Top, 40, 28);
    Button->setToolTip(Hint);
    Button->setIconSize(QSize(16, 16));
    return Button;
}

}  // namespace
