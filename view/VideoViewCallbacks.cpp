// The capture window's notifications turned into the view's events, the catalogue of status and
// error texts, and two small text routines.
#include "view/VideoView.h"

#include <QHash>

// ---- events ----

void TVideoViewForm::SetOnCapStatus(TCapMessageEvent Handler)
{
    // Once a driver is connected, the window's procedure follows the handler at once: an empty
    // handler removes the procedure, so the capture window makes no status call at all.
    OnCapStatus = std::move(Handler);
    if (Connected())
        vfw::capSetCallbackOnStatus(CapWnd, OnCapStatus ? &TVideoViewForm::StatusProc : nullptr);
}

void TVideoViewForm::SetOnCapError(TCapMessageEvent Handler)
{
    // Errors follow the same pattern: the handler is stored first, then the error procedure is
    // installed or removed to match it.
    OnCapError = std::move(Handler);
    if (Connected())
        vfw::capSetCallbackOnError(CapWnd, OnCapError ? &TVideoViewForm::ErrorProc : nullptr);
}

void TVideoViewForm::SetOnCapFrame(TCapFrameEvent Handler)
{
    // Frame notifications follow the same pattern, installing or removing the frame procedure with
    // the handler.
    OnCapFrame = std::move(Handler);
    if (Connected())
        vfw::capSetCallbackOnFrame(CapWnd, OnCapFrame ? &TVideoViewForm::FrameProc : nullptr);
}

// ---- the procedures given to the capture window ----
// The capture window calls them on the GUI thread; each finds its view through the window's user
// data and hands the notification on inside the call. They always answer 1.

vfw::LRESULT TVideoViewForm::StatusProc(vfw::HWND Hwnd, int ID, const char* Text)
{
    // The view pointer comes from the capture window's user data; if none was set, this is null
    // and the notification is dropped without reaching any handler.
    auto* view = static_cast<TVideoViewForm*>(vfw::capGetUserData(Hwnd));
    // A null text reaches the handler as an empty string; any other text is decoded as UTF-8.
    if (view != nullptr && view->OnCapStatus)
        view->OnCapStatus(view, ID, Text != nullptr ? QString::fromUtf8(Text) : QString());
    // The answer does not depend on whether a handler ran.
    return 1;
}

vfw::LRESULT TVideoViewForm::ErrorProc(vfw::HWND Hwnd, int ID, const char* Text)
{
    auto* view = static_cast<TVideoViewForm*>(vfw::capGetUserData(Hwnd));
    if (view != nullptr && view->OnCapError)
        view->OnCapError(view, ID, Text != nullptr ? QString::fromUtf8(Text) : QString());
    return 1;
}

vfw::LRESULT TVideoViewForm::FrameProc(vfw::HWND Hwnd, vfw::VIDEOHDR* VideoHdr)
{
    auto* view = static_cast<TVideoViewForm*>(vfw::capGetUserData(Hwnd));
    if (view != nullptr && view->OnCapFrame)
        view->OnCapFrame(view, VideoHdr);
    return 1;
}

// ---- catalogue ----

namespace {

// Texts without counters, by identifier.
const QHash<std::uint16_t, QString>& PlainTexts()
{
    // Built once, on the first call, and shared after that. Identifiers whose texts carry counters
    // (503, 506 to 508, 510 to 513) are absent here and are worded by CapMessageTextFor instead.
    static const QHash<std::uint16_t, QString> texts = {
        {300, QStringLiteral("訊息:開始擷取")},
        {301, QStringLiteral("訊息:結束擷取")},
        {402, QStringLiteral("記憶體不足")},
        {403, QStringLiteral("檔案已存在")},
        {404, QStringLiteral("錯誤開啟調色板檔案")},
        {405, QStringLiteral("錯誤儲存調色板檔案")},
        {406, QStringLiteral("錯誤儲存BMP圖形檔")},
        {407, QStringLiteral("視訊檔副檔名為 AVI")},
        {408, QStringLiteral("調色板檔副檔名為 PAL")},
        {409, QStringLiteral("訊息:無法開啟檔案")},
        {410, QStringLiteral("選擇 OK 開始視訊連續擷取")},
        {411, QStringLiteral("按下 ESC 結束捕捉")},
        {412, QStringLiteral("當嘗試執行VidoEdit的時錯誤發生")},
        {413, QStringLiteral("檔案是一個唯讀檔")},
        {414, QStringLiteral("無法寫入檔案")},
        {415, QStringLiteral("指定的磁碟裝置空間已滿")},
        {416, QStringLiteral("設定檔案大小")},
        {417, QStringLiteral("另存檔案,按下Escape 放棄")},
        {418, QStringLiteral("驅動程式錯誤")},
        {419, QStringLiteral("錯誤:無法開啟聲音裝置")},
        {420, QStringLiteral("錯誤:聲音緩衝區記憶體不足")},
        {421, QStringLiteral("錯誤:無法調配聲音緩衝區")},
        {422, QStringLiteral("錯誤:無法新增聲音緩衝區")},
        {423, QStringLiteral("錯誤:無效的聲音大小")},
        {424, QStringLiteral("錯誤:無法開啟視訊裝置")},
        {425, QStringLiteral("錯誤:視訊緩衝區記憶體不足")},
        {426, QStringLiteral("錯誤:無法調配視訊緩衝區")},
        {427, QStringLiteral("錯誤:無法新增視訊緩衝區")},
        {428, QStringLiteral("錯誤:無效的視訊大小")},
        {429, QStringLiteral("錯誤:無法開啟AVI檔,可能磁碟已滿")},
        {430, QStringLiteral("錯誤:無法寫入AVI檔")},
        {431, QStringLiteral("錯誤:無法寫入AVI檔,資料傳送速率太高或磁碟已滿")},
        {432, QStringLiteral("錄製的時發生錯誤")},
        {433, QStringLiteral("錯誤:AVI 無法初始化")},
        {434, QStringLiteral("警告:沒有畫面可捕捉,請確認垂直同步中斷信號有配置及置能")},
        {435, QStringLiteral("警告:無調色盤")},
        {436, QStringLiteral("錯誤:無法存取 MCI 裝置")},
        {437, QStringLiteral("錯誤:無法逐步擷取 MCI 裝置")},
        {438, QStringLiteral("錯誤:沒有聲音資料可捕捉,請檢查聲音卡設定")},
        {439, QStringLiteral("錯誤:無法畫資料格式")},
        {440, QStringLiteral("錯誤:無法初使化壓縮器")},
        {441, QStringLiteral("錯誤:擷取期間遺失聲音資料，請降低擷取速率")},
        {442, QStringLiteral("錯誤:擷取期間遺失聲音資料,可能是壓縮所造成的請試一下不壓縮")},
        {500, QStringLiteral("Live    模式")},
        {501, QStringLiteral("Overlay 模式")},
        {502, QStringLiteral("影像擷取初始化中- 請稍後")},
        {504, QStringLiteral("建立調色板")},
        {505, QStringLiteral("最佳化調色板")},
        {509, QStringLiteral("擷取聲音")},
    };
    return texts;
}

// Elapsed seconds and the millisecond remainder as a decimal fraction. The remainder needs all
// three digits: padded to two, 8092 ms would read "8.92" and 9099 ms "9.99", a later time than
// the "10.103" that follows them.
QString SecondsText(std::uint32_t ms)
{
    return QString::asprintf("%u.%03u", ms / 1000, ms % 1000);
}

}  // namespace

QString TVideoViewForm::CapMessageText(std::int32_t Code) const
{
    // Without a snapshot every counter reads 0, as the status getters do.
    return CapMessageTextFor(Code, CapStatus ? *CapStatus : vfw::CAPSTATUS{});
}

QString CapMessageTextFor(std::int32_t Code, const vfw::CAPSTATUS& Status)
{
    // Only the low 16 bits pick the text. For example, 65836 is 65536 + 300, so it reads as 300,
    // the start-of-capture text. A code of -1 becomes 0xFFFF, which matches no text.
    const auto id = static_cast<std::uint16_t>(static_cast<std::uint32_t>(Code) & 0xFFFF);
    // Both counters are formatted up front, even for identifiers that never use them.
    const QString frames = QString::number(Status.dwCurrentVideoFrame);
    const QString dropped = QString::number(Status.dwCurrentVideoFramesDropped);
    switch (id) {
    case 503:
        return QStringLiteral("完成擷取,共 %1 張畫面").arg(frames);
    case 506:
        return QStringLiteral("共 %1 個畫面").arg(frames);
    case 507:
        return QStringLiteral("共%1 個畫面").arg(frames);
    case 508:
        return QStringLiteral("已擷取 %1 個畫面").arg(frames);
    case 510:
    // 510 and 512 share one wording. For 12345 ms elapsed, 300 frames and 2 dropped, the counters
    // read "12.345", "300" and "2".
    case 512:
        return QStringLiteral("擷取共 %1 秒,%2 個畫面 (遺漏畫面:%3)")
            .arg(SecondsText(Status.dwCurrentTimeElapsedMS), frames, dropped);
    case 511:
        return QStringLiteral("擷取共 %1 秒. 擷取聲音 %2 位元組")
            .arg(SecondsText(Status.dwCurrentTimeElapsedMS), QString::number(Status.dwCurrentWaveSamples));
    case 513:
        return QStringLiteral("%1 個畫面%2 畫面遺漏").arg(frames, dropped);
    default:
        // QHash::value answers an empty QString for an identifier it lacks, so a code in neither
        // list yields empty text rather than a failure.
        return PlainTexts().value(id);
    }
}

// ---- text routines ----

QString BoolToText(bool Value)
{
    // Always uppercase, with no localisation.
    return Value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

QString TimeToText(std::uint32_t Ms)
{
    // Hours are not wrapped at 24 and take more than two digits when needed. For example, 3723004
    // ms gives 3723004 / 3600000 = 1 hour, (3723004 / 60000) % 60 = 2 minutes, (3723004 / 1000) %
    // 60 = 3 seconds and a remainder of 4, so the result is "01:02:03  004", with two spaces
    // before the milliseconds.
    return QString::asprintf("%02u:%02u:%02u  %03u", Ms / 3600000, (Ms / 60000) % 60, (Ms / 1000) % 60, Ms % 1000);
}
