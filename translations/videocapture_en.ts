<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_TW">
<context>
    <name>TAVITempAllocDlg</name>
    <message>
        <source>AVI暫存檔配置</source>
        <translation>AVI Capture File</translation>
    </message>
    <message>
        <source>AVI 暫存檔( &amp;F ) :   </source>
        <translation>Capture &amp;file:   </translation>
    </message>
    <message>
        <source>瀏覽(&amp;B) ...</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>AVI 暫存空間(&amp;S):</source>
        <translation>Capture &amp;size:</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>SELECT  AVI TEMP FILE</source>
        <translation>SELECT  AVI TEMP FILE</translation>
    </message>
    <message>
        <source>AVI TEMP (*.TMP)|*.TMP</source>
        <translation>AVI TEMP (*.TMP)|*.TMP</translation>
    </message>
    <message>
        <source>磁碟 </source>
        <translation>Disk </translation>
    </message>
    <message>
        <source>容量:</source>
        <translation> size: </translation>
    </message>
    <message>
        <source>  可用空間:</source>
        <translation>  free: </translation>
    </message>
</context>
<context>
    <name>TAudioFormatDlg</name>
    <message>
        <source>無聲音輸入裝置!</source>
        <translation>No sound input device!</translation>
    </message>
    <message>
        <source>無聲音輸出裝置!</source>
        <translation>No sound output device!</translation>
    </message>
    <message>
        <source>記憶體不足 !</source>
        <translation>Not enough memory!</translation>
    </message>
    <message>
        <source>音訊格式設定</source>
        <translation>Audio Format</translation>
    </message>
    <message>
        <source>聲道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>單音</source>
        <translation>Mono</translation>
    </message>
    <message>
        <source>立體聲</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <source>聲音樣本位元</source>
        <translation>Sample bits</translation>
    </message>
    <message>
        <source>音頻</source>
        <translation>Sample rate</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>確定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>輸入裝置內容</source>
        <translation>Input device</translation>
    </message>
    <message>
        <source>測試</source>
        <translation>Test</translation>
    </message>
</context>
<context>
    <name>TBitmapFile</name>
    <message>
        <source>無法載入點陣圖檔 &quot;%1&quot;: %2。</source>
        <translation>Cannot load the bitmap file &quot;%1&quot;: %2.</translation>
    </message>
    <message>
        <source>無法開啟檔案 (%1)</source>
        <translation>cannot open the file (%1)</translation>
    </message>
    <message>
        <source>讀取檔案失敗 (%1)</source>
        <translation>reading the file failed (%1)</translation>
    </message>
    <message>
        <source>記憶體不足, 無法容納 %1 x %2 的圖片</source>
        <translation>not enough memory for a %1 x %2 picture</translation>
    </message>
    <message>
        <source>圖片資料無法解碼 (%1)</source>
        <translation>the picture data cannot be decoded (%1)</translation>
    </message>
    <message>
        <source>檔案是空的</source>
        <translation>the file is empty</translation>
    </message>
    <message>
        <source>檔案開頭不是點陣圖的標記 &quot;BM&quot;</source>
        <translation>the file does not begin with the bitmap mark &quot;BM&quot;</translation>
    </message>
    <message>
        <source>檔頭不完整</source>
        <translation>the file header is incomplete</translation>
    </message>
    <message>
        <source>資訊檔頭的大小不明 (%1 位元組)</source>
        <translation>the info header has an unknown size (%1 bytes)</translation>
    </message>
    <message>
        <source>資訊檔頭不完整</source>
        <translation>the info header is incomplete</translation>
    </message>
    <message>
        <source>圖片大小 %1 x %2 不正確</source>
        <translation>the picture size %1 x %2 is wrong</translation>
    </message>
    <message>
        <source>檔頭記載 %1 個色彩平面, 應為 1 個</source>
        <translation>the header gives %1 colour planes instead of 1</translation>
    </message>
    <message>
        <source>每像素 %1 位元不是點陣圖的色深</source>
        <translation>%1 bits per pixel is not a bitmap colour depth</translation>
    </message>
    <message>
        <source>不支援壓縮方式 %1 (每像素 %2 位元)</source>
        <translation>compression %1 is not supported (%2 bits per pixel)</translation>
    </message>
    <message>
        <source>圖素資料應從第 %1 位元組開始, 超出檔案結尾 (%2 位元組)</source>
        <translation>the pixel data should start at byte %1, past the end of the file (%2 bytes)</translation>
    </message>
    <message>
        <source>圖素資料不完整 (只有 %1 位元組, 應有 %2 位元組)</source>
        <translation>the pixel data is incomplete (only %1 bytes of %2)</translation>
    </message>
    <message>
        <source>調色盤不完整 (%1 個顏色)</source>
        <translation>the palette is incomplete (%1 colours)</translation>
    </message>
    <message>
        <source>圖素資料不完整 (%1 位元組不夠 %2 x %3 像素、每像素 %4 位元)</source>
        <translation>the pixel data is incomplete (%1 bytes are not enough for %2 x %3 pixels at %4 bits per pixel)</translation>
    </message>
</context>
<context>
    <name>TCapParmsDlg</name>
    <message>
        <source>錄影參數設定</source>
        <translation>Capture Parameters</translation>
    </message>
    <message>
        <source>擷取速度( &amp;S ) :</source>
        <translation>&amp;Speed:</translation>
    </message>
    <message>
        <source>畫面 / 秒 </source>
        <translation>frames/s</translation>
    </message>
    <message>
        <source>容許漏掉畫面(D):</source>
        <translation>Drop limit:</translation>
    </message>
    <message>
        <source>顯示擷取開始確認對話框</source>
        <translation>Confirm before capture</translation>
    </message>
    <message>
        <source>當開始錄影時會顯示一個確認對話框</source>
        <translation>Shows a confirmation when a recording starts</translation>
    </message>
    <message>
        <source>擷取使用背景作業</source>
        <translation>Capture in background</translation>
    </message>
    <message>
        <source>擷取聲音</source>
        <translation>Capture audio</translation>
    </message>
    <message>
        <source>限制時間長度</source>
        <translation>Time limit</translation>
    </message>
    <message>
        <source>錄影時間</source>
        <translation>Recording time</translation>
    </message>
    <message>
        <source>分</source>
        <translation>min</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>s</translation>
    </message>
    <message>
        <source>視訊緩衝區數量:</source>
        <translation>Video buffers:</translation>
    </message>
    <message>
        <source>影像聲音同步</source>
        <translation>Sync audio/video</translation>
    </message>
    <message>
        <source>使用 MCI 控制 </source>
        <translation>MCI control</translation>
    </message>
    <message>
        <source>使用 MCI 裝置做為視訊來源</source>
        <translation>Uses an MCI device as the video source</translation>
    </message>
    <message>
        <source>MCI 裝置逐步擷取</source>
        <translation>Step MCI device</translation>
    </message>
    <message>
        <source>一個畫面接著一個畫面擷取 ,不使用原始撥放速度擷取</source>
        <translation>Captures frame by frame instead of at the playing speed</translation>
    </message>
    <message>
        <source>MCI 啟始時間(ms):</source>
        <translation>MCI start (ms):</translation>
    </message>
    <message>
        <source>MCI 停止時間(ms):</source>
        <translation>MCI stop (ms):</translation>
    </message>
    <message>
        <source>MCI 逐步擷取使用雙倍解析</source>
        <translation>MCI step at double size</translation>
    </message>
    <message>
        <source>使用畫面的兩倍長寬,可提升清晰度減少模糊</source>
        <translation>Uses twice the width and height for a sharper, less blurred picture</translation>
    </message>
    <message>
        <source>重覆擷取畫面數做平均:</source>
        <translation>Frames averaged:</translation>
    </message>
    <message>
        <source>將n 個畫面做平均,可減少影像雜訊及聲音雜訊</source>
        <translation>Averages n frames to reduce picture and sound noise</translation>
    </message>
    <message>
        <source>&amp;U  還原</source>
        <translation>&amp;Undo</translation>
    </message>
    <message>
        <source>還原成原來的設定值</source>
        <translation>Restores the settings the dialog opened with</translation>
    </message>
    <message>
        <source>&amp;O  確定</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;C  取消</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>請輸入錄影時間長度!</source>
        <translation>Please enter the recording time!</translation>
    </message>
</context>
<context>
    <name>TCapSignFrameDlg</name>
    <message>
        <source>畫面數:</source>
        <translation>Frames:</translation>
    </message>
    <message>
        <source>手動錄影</source>
        <translation>Manual Capture</translation>
    </message>
    <message>
        <source>已擷取的畫面數量</source>
        <translation>Number of frames captured</translation>
    </message>
    <message>
        <source>擷取單一畫面,存入檔案</source>
        <translation>Captures one frame into the file</translation>
    </message>
    <message>
        <source>無法開啟 單一畫面擷取 ?</source>
        <translation>Cannot open single-frame capture?</translation>
    </message>
</context>
<context>
    <name>TChangeDetector</name>
    <message>
        <source>左上差異值:</source>
        <translation>Top left diff:</translation>
    </message>
    <message>
        <source>左上有改變   </source>
        <translation>Top left changed   </translation>
    </message>
    <message>
        <source>左上沒有改變   </source>
        <translation>Top left unchanged   </translation>
    </message>
    <message>
        <source>左下差異值:</source>
        <translation>Bottom left diff:</translation>
    </message>
    <message>
        <source>左下有改變   </source>
        <translation>Bottom left changed   </translation>
    </message>
    <message>
        <source>左下沒有改變   </source>
        <translation>Bottom left unchanged   </translation>
    </message>
    <message>
        <source>右上差異值:</source>
        <translation>Top right diff:</translation>
    </message>
    <message>
        <source>右上有改變   </source>
        <translation>Top right changed   </translation>
    </message>
    <message>
        <source>右上沒有改變   </source>
        <translation>Top right unchanged   </translation>
    </message>
    <message>
        <source>右下差異值:</source>
        <translation>Bottom right diff:</translation>
    </message>
    <message>
        <source>右下有改變   </source>
        <translation>Bottom right changed   </translation>
    </message>
    <message>
        <source>右下沒有改變   </source>
        <translation>Bottom right unchanged   </translation>
    </message>
    <message>
        <source>即時畫面的寬度是負數 (%1)。</source>
        <translation>The live picture has a negative width (%1).</translation>
    </message>
    <message>
        <source>即時畫面不是未壓縮的 24 位元圖片 (每像素 %1 位元, 壓縮方式 0x%2)。</source>
        <translation>The live picture is not an uncompressed 24-bit picture (%1 bits per pixel, compression 0x%2).</translation>
    </message>
    <message>
        <source>即時畫面不完整: %1 x %2 像素每列需要 %3 位元組, 只收到 %4 位元組。</source>
        <translation>The live picture is incomplete: %1 x %2 pixels need %3 bytes per row, only %4 bytes came.</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>VIDEO CAPTURE</source>
        <translation>VIDEO CAPTURE</translation>
    </message>
    <message>
        <source>Driver &amp;Index:</source>
        <translation>Driver &amp;Index:</translation>
    </message>
    <message>
        <source>Preview自動縮放</source>
        <translation>Scale preview</translation>
    </message>
    <message>
        <source>長寬等比例</source>
        <translation>Keep aspect</translation>
    </message>
    <message>
        <source>錄影</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>開始錄影</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>停止錄影</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>手動錄影</source>
        <translation>Manual capture</translation>
    </message>
    <message>
        <source>錄影存檔</source>
        <translation>Save recording</translation>
    </message>
    <message>
        <source>儲存 BMP 圖形檔</source>
        <translation>Save BMP Picture</translation>
    </message>
    <message>
        <source>Bitmaps (*.bmp)|*.bmp</source>
        <translation>Bitmaps (*.bmp)|*.bmp</translation>
    </message>
    <message>
        <source>AVI FILE (*.AVI)|*.AVI</source>
        <translation>AVI FILE (*.AVI)|*.AVI</translation>
    </message>
    <message>
        <source>參數(&amp;P)</source>
        <translation>&amp;Parameters</translation>
    </message>
    <message>
        <source>DRIVER  名稱及版本</source>
        <translation>DRIVER  name and version</translation>
    </message>
    <message>
        <source>DRIVER 性能</source>
        <translation>DRIVER capabilities</translation>
    </message>
    <message>
        <source>編輯(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>複製到剪貼簿</source>
        <translation>Copy to clipboard</translation>
    </message>
    <message>
        <source>儲存成 BMP 圖形檔</source>
        <translation>Save as BMP picture</translation>
    </message>
    <message>
        <source>設定(&amp;S)</source>
        <translation>&amp;Setup</translation>
    </message>
    <message>
        <source>顯示模式</source>
        <translation>Display mode</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>Overlay</source>
        <translation>Overlay</translation>
    </message>
    <message>
        <source>預覽速率</source>
        <translation>Preview rate</translation>
    </message>
    <message>
        <source>視訊壓縮</source>
        <translation>Video compression</translation>
    </message>
    <message>
        <source>外部顯示裝置</source>
        <translation>External display</translation>
    </message>
    <message>
        <source>視訊來源</source>
        <translation>Video source</translation>
    </message>
    <message>
        <source>視訊格式</source>
        <translation>Video format</translation>
    </message>
    <message>
        <source>音訊格式</source>
        <translation>Audio format</translation>
    </message>
    <message>
        <source>錄影參數</source>
        <translation>Capture parameters</translation>
    </message>
    <message>
        <source>錄影暫存檔</source>
        <translation>Capture file</translation>
    </message>
    <message>
        <source>檢視(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>視訊即時視窗</source>
        <translation>Live video window</translation>
    </message>
    <message>
        <source>視訊狀況視窗</source>
        <translation>Capture status window</translation>
    </message>
    <message>
        <source>不支援 Overlay 模式!</source>
        <translation>Overlay mode is not supported!</translation>
    </message>
    <message>
        <source>Button1</source>
        <translation>Button1</translation>
    </message>
    <message>
        <source>Button2</source>
        <translation>Button2</translation>
    </message>
    <message>
        <source>抓圖失敗!</source>
        <translation>Could not grab a frame!</translation>
    </message>
    <message>
        <source>Capture Driver Caps</source>
        <translation>Capture Driver Caps</translation>
    </message>
    <message>
        <source>影像擷取驅動器索引=</source>
        <translation>Capture driver index=</translation>
    </message>
    <message>
        <source>提供 overlay 模式=</source>
        <translation>Has overlay mode=</translation>
    </message>
    <message>
        <source>提供 視訊來源對話框=</source>
        <translation>Has video source dialog=</translation>
    </message>
    <message>
        <source>提供 視訊格式對話框=</source>
        <translation>Has video format dialog=</translation>
    </message>
    <message>
        <source>提供 外部輸出對話框=</source>
        <translation>Has video display dialog=</translation>
    </message>
    <message>
        <source>影像擷取驅動器捕捉已初始化=</source>
        <translation>Capture initialized=</translation>
    </message>
    <message>
        <source>影像擷取驅動器支援建立調色板=</source>
        <translation>Driver supplies palettes=</translation>
    </message>
    <message>
        <source>目前連接的影音擷取驅動器:</source>
        <translation>Connected capture driver: </translation>
    </message>
    <message>
        <source>影像捕捉視窗尚未與影音擷取驅動器連接,無法取得名稱及版本!</source>
        <translation>The capture window is not connected to a capture driver; its name and version are unknown!</translation>
    </message>
    <message>
        <source>影像捕捉視窗尚未建立</source>
        <translation>The capture window has not been created</translation>
    </message>
    <message>
        <source>呼叫 視訊壓縮對話框 發生錯誤!</source>
        <translation>The video compression dialog failed!</translation>
    </message>
    <message>
        <source>影像擷取驅動 不支援 外部顯示裝置對話框 !</source>
        <translation>The capture driver has no external display dialog!</translation>
    </message>
    <message>
        <source>呼叫 外部顯示裝置對話框 發生錯誤!</source>
        <translation>The external display dialog failed!</translation>
    </message>
    <message>
        <source>影像擷取驅動 不支援 視訊格式對話框 !</source>
        <translation>The capture driver has no video format dialog!</translation>
    </message>
    <message>
        <source>呼叫 視訊格式對話框 發生錯誤!</source>
        <translation>The video format dialog failed!</translation>
    </message>
    <message>
        <source>影像擷取驅動 不支援 視訊來源對話框 !</source>
        <translation>The capture driver has no video source dialog!</translation>
    </message>
    <message>
        <source>呼叫 視訊來源對話框 發生錯誤!</source>
        <translation>The video source dialog failed!</translation>
    </message>
    <message>
        <source>擷取速率:</source>
        <translation>Capture rate:</translation>
    </message>
    <message>
        <source>  容許漏掉的百分比:</source>
        <translation>  Allowed dropped frames in percent:</translation>
    </message>
    <message>
        <source>啟用擷取確認對話框:</source>
        <translation>Confirm before capture:</translation>
    </message>
    <message>
        <source>擷取背景作業:</source>
        <translation>Capture in background:</translation>
    </message>
    <message>
        <source>畫面索引數:</source>
        <translation>Index entries:</translation>
    </message>
    <message>
        <source>Junk chunk granularity:</source>
        <translation>Junk chunk granularity:</translation>
    </message>
    <message>
        <source>視訊緩衝區數量:</source>
        <translation>Video buffers:</translation>
    </message>
    <message>
        <source>  音訊緩衝區數量:</source>
        <translation>  Audio buffers:</translation>
    </message>
    <message>
        <source>擷取聲音:</source>
        <translation>Capture audio:</translation>
    </message>
    <message>
        <source>放棄擷取鍵:</source>
        <translation>Abort key:</translation>
    </message>
    <message>
        <source>  滑鼠左鍵:</source>
        <translation>  Left mouse button:</translation>
    </message>
    <message>
        <source>  滑鼠右鍵:</source>
        <translation>  Right mouse button:</translation>
    </message>
    <message>
        <source>限制錄影的時間:</source>
        <translation>Time limit:</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>使用MCI視訊來源</source>
        <translation>MCI video source</translation>
    </message>
    <message>
        <source>  MCI裝置逐步擷取</source>
        <translation>  Step MCI device</translation>
    </message>
    <message>
        <source>MCI 啟始時間:</source>
        <translation>MCI start time:</translation>
    </message>
    <message>
        <source>  MCI 停止時間:</source>
        <translation>  MCI stop time:</translation>
    </message>
    <message>
        <source>雙倍解析:</source>
        <translation>Double resolution:</translation>
    </message>
    <message>
        <source>畫面重覆擷取次數:</source>
        <translation>Frames averaged:</translation>
    </message>
    <message>
        <source>聲音緩衝區大小:</source>
        <translation>Audio buffer size:</translation>
    </message>
    <message>
        <source>設定結果如下:</source>
        <translation>The settings are:</translation>
    </message>
    <message>
        <source>是否執行錄影作業?</source>
        <translation>Start the recording?</translation>
    </message>
    <message>
        <source>錄影中....</source>
        <translation>Recording....</translation>
    </message>
    <message>
        <source>VIDEO LIVE</source>
        <translation>VIDEO LIVE</translation>
    </message>
    <message>
        <source>無錄影資料! 無法存檔?</source>
        <translation>Nothing recorded! Nothing to save?</translation>
    </message>
    <message>
        <source>SAVE TO </source>
        <translation>SAVE TO </translation>
    </message>
    <message>
        <source>檔案已存在是否覆蓋?</source>
        <translation>The file exists. Overwrite it?</translation>
    </message>
    <message>
        <source>錄影存檔失敗!</source>
        <translation>Saving the recording failed!</translation>
    </message>
    <message>
        <source>複製到剪貼簿失敗!</source>
        <translation>Copying to the clipboard failed!</translation>
    </message>
    <message>
        <source> 這個檔案以存在是否覆蓋?</source>
        <translation> exists already. Overwrite it?</translation>
    </message>
    <message>
        <source>儲存BMP圖形檔失敗!</source>
        <translation>Saving the BMP picture failed!</translation>
    </message>
    <message>
        <source>找到上次未正常結束時留下的錄影:</source>
        <translation>A recording left by a run that did not end normally was found:</translation>
    </message>
    <message>
        <source>共 %1 秒,%2 個畫面</source>
        <translation>%1 s, %2 frames</translation>
    </message>
    <message>
        <source>是否存檔?</source>
        <translation>Save it?</translation>
    </message>
    <message>
        <source>是否刪除這段錄影?</source>
        <translation>Delete this recording?</translation>
    </message>
    <message>
        <source>(選「否」則保留到下次啟動時再詢問)</source>
        <translation>(No keeps it and asks again at the next start)</translation>
    </message>
    <message>
        <source>無法刪除錄影檔!</source>
        <translation>Cannot delete the recording!</translation>
    </message>
</context>
<context>
    <name>TPreviewRateDlg</name>
    <message>
        <source>Preview Rate  Setup</source>
        <translation>Preview Rate  Setup</translation>
    </message>
    <message>
        <source>預視速率:</source>
        <translation>Rate:</translation>
    </message>
    <message>
        <source>( 畫面/秒 )</source>
        <translation>( frames/s )</translation>
    </message>
    <message>
        <source>確定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TVideoStatusForm</name>
    <message>
        <source>Capture Status</source>
        <translation>Capture Status</translation>
    </message>
    <message>
        <source>影像尺寸</source>
        <translation>Image size</translation>
    </message>
    <message>
        <source>顯示模式</source>
        <translation>Display</translation>
    </message>
    <message>
        <source>影像捲動位置</source>
        <translation>Scroll position</translation>
    </message>
    <message>
        <source>已擷取畫面</source>
        <translation>Frames</translation>
    </message>
    <message>
        <source>遺漏畫面</source>
        <translation>Dropped</translation>
    </message>
    <message>
        <source>聲音擷取樣本</source>
        <translation>Audio samples</translation>
    </message>
    <message>
        <source>擷取時間</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>影像緩衝區</source>
        <translation>Video bufs</translation>
    </message>
    <message>
        <source>聲音緩衝區</source>
        <translation>Audio bufs</translation>
    </message>
    <message>
        <source>影像自動縮放</source>
        <translation>Scaling</translation>
    </message>
    <message>
        <source>有音效裝置</source>
        <translation>Audio device</translation>
    </message>
    <message>
        <source>AVI檔已存在</source>
        <translation>AVI file exists</translation>
    </message>
    <message>
        <source>擷取進行中</source>
        <translation>Capturing</translation>
    </message>
</context>
<context>
    <name>TVideoViewForm</name>
    <message>
        <source>VIDEO VIEW</source>
        <translation>VIDEO VIEW</translation>
    </message>
    <message>
        <source>未選取 視訊擷取驅動器索引!</source>
        <translation>No capture driver is chosen!</translation>
    </message>
    <message>
        <source>無法建立 視訊擷取視窗!</source>
        <translation>Cannot create the capture window!</translation>
    </message>
    <message>
        <source>影像擷取視窗無法與視訊擷取驅動器連接!</source>
        <translation>The capture window cannot connect to the capture driver!</translation>
    </message>
    <message>
        <source>影像擷取驅動器不支援 overlay 模式</source>
        <translation>The capture driver does not support overlay mode</translation>
    </message>
    <message>
        <source>訊息:開始擷取</source>
        <translation>Message: capture started</translation>
    </message>
    <message>
        <source>訊息:結束擷取</source>
        <translation>Message: capture ended</translation>
    </message>
    <message>
        <source>記憶體不足</source>
        <translation>Out of memory</translation>
    </message>
    <message>
        <source>檔案已存在</source>
        <translation>The file exists</translation>
    </message>
    <message>
        <source>錯誤開啟調色板檔案</source>
        <translation>Error opening the palette file</translation>
    </message>
    <message>
        <source>錯誤儲存調色板檔案</source>
        <translation>Error saving the palette file</translation>
    </message>
    <message>
        <source>錯誤儲存BMP圖形檔</source>
        <translation>Error saving the BMP picture</translation>
    </message>
    <message>
        <source>視訊檔副檔名為 AVI</source>
        <translation>Video files have the extension AVI</translation>
    </message>
    <message>
        <source>調色板檔副檔名為 PAL</source>
        <translation>Palette files have the extension PAL</translation>
    </message>
    <message>
        <source>訊息:無法開啟檔案</source>
        <translation>Message: cannot open the file</translation>
    </message>
    <message>
        <source>選擇 OK 開始視訊連續擷取</source>
        <translation>Choose OK to start capturing video</translation>
    </message>
    <message>
        <source>按下 ESC 結束捕捉</source>
        <translation>Press ESC to end the capture</translation>
    </message>
    <message>
        <source>當嘗試執行VidoEdit的時錯誤發生</source>
        <translation>An error occurred while trying to run VidEdit</translation>
    </message>
    <message>
        <source>檔案是一個唯讀檔</source>
        <translation>The file is read-only</translation>
    </message>
    <message>
        <source>無法寫入檔案</source>
        <translation>Cannot write the file</translation>
    </message>
    <message>
        <source>指定的磁碟裝置空間已滿</source>
        <translation>The disk is full</translation>
    </message>
    <message>
        <source>設定檔案大小</source>
        <translation>Setting the file size</translation>
    </message>
    <message>
        <source>另存檔案,按下Escape 放棄</source>
        <translation>Saving the file, press Escape to abort</translation>
    </message>
    <message>
        <source>驅動程式錯誤</source>
        <translation>Driver error</translation>
    </message>
    <message>
        <source>錯誤:無法開啟聲音裝置</source>
        <translation>Error: cannot open the sound device</translation>
    </message>
    <message>
        <source>錯誤:聲音緩衝區記憶體不足</source>
        <translation>Error: out of memory for sound buffers</translation>
    </message>
    <message>
        <source>錯誤:無法調配聲音緩衝區</source>
        <translation>Error: cannot prepare the sound buffers</translation>
    </message>
    <message>
        <source>錯誤:無法新增聲音緩衝區</source>
        <translation>Error: cannot add sound buffers</translation>
    </message>
    <message>
        <source>錯誤:無效的聲音大小</source>
        <translation>Error: invalid sound size</translation>
    </message>
    <message>
        <source>錯誤:無法開啟視訊裝置</source>
        <translation>Error: cannot open the video device</translation>
    </message>
    <message>
        <source>錯誤:視訊緩衝區記憶體不足</source>
        <translation>Error: out of memory for video buffers</translation>
    </message>
    <message>
        <source>錯誤:無法調配視訊緩衝區</source>
        <translation>Error: cannot prepare the video buffers</translation>
    </message>
    <message>
        <source>錯誤:無法新增視訊緩衝區</source>
        <translation>Error: cannot add video buffers</translation>
    </message>
    <message>
        <source>錯誤:無效的視訊大小</source>
        <translation>Error: invalid video size</translation>
    </message>
    <message>
        <source>錯誤:無法開啟AVI檔,可能磁碟已滿</source>
        <translation>Error: cannot open the AVI file, the disk may be full</translation>
    </message>
    <message>
        <source>錯誤:無法寫入AVI檔</source>
        <translation>Error: cannot write the AVI file</translation>
    </message>
    <message>
        <source>錯誤:無法寫入AVI檔,資料傳送速率太高或磁碟已滿</source>
        <translation>Error: cannot write the AVI file, the data rate is too high or the disk is full</translation>
    </message>
    <message>
        <source>錄製的時發生錯誤</source>
        <translation>An error occurred while recording</translation>
    </message>
    <message>
        <source>錯誤:AVI 無法初始化</source>
        <translation>Error: the AVI file cannot be initialized</translation>
    </message>
    <message>
        <source>警告:沒有畫面可捕捉,請確認垂直同步中斷信號有配置及置能</source>
        <translation>Warning: no frames to capture; check that the vertical sync interrupt is configured and enabled</translation>
    </message>
    <message>
        <source>警告:無調色盤</source>
        <translation>Warning: no palette</translation>
    </message>
    <message>
        <source>錯誤:無法存取 MCI 裝置</source>
        <translation>Error: cannot access the MCI device</translation>
    </message>
    <message>
        <source>錯誤:無法逐步擷取 MCI 裝置</source>
        <translation>Error: cannot step the MCI device</translation>
    </message>
    <message>
        <source>錯誤:沒有聲音資料可捕捉,請檢查聲音卡設定</source>
        <translation>Error: no sound data to capture; check the sound card settings</translation>
    </message>
    <message>
        <source>錯誤:無法畫資料格式</source>
        <translation>Error: cannot draw this data format</translation>
    </message>
    <message>
        <source>錯誤:無法初使化壓縮器</source>
        <translation>Error: cannot initialize the compressor</translation>
    </message>
    <message>
        <source>錯誤:擷取期間遺失聲音資料，請降低擷取速率</source>
        <translation>Error: sound data was lost during capture; lower the capture rate</translation>
    </message>
    <message>
        <source>錯誤:擷取期間遺失聲音資料,可能是壓縮所造成的請試一下不壓縮</source>
        <translation>Error: sound data was lost during capture, possibly by compression; try without compression</translation>
    </message>
    <message>
        <source>Live    模式</source>
        <translation>Live    mode</translation>
    </message>
    <message>
        <source>Overlay 模式</source>
        <translation>Overlay mode</translation>
    </message>
    <message>
        <source>影像擷取初始化中- 請稍後</source>
        <translation>Initializing the capture - please wait</translation>
    </message>
    <message>
        <source>建立調色板</source>
        <translation>Creating a palette</translation>
    </message>
    <message>
        <source>最佳化調色板</source>
        <translation>Optimizing the palette</translation>
    </message>
    <message>
        <source>擷取聲音</source>
        <translation>Capturing audio</translation>
    </message>
    <message>
        <source>完成擷取,共 %1 張畫面</source>
        <translation>Capture finished, %1 frames</translation>
    </message>
    <message>
        <source>共 %1 個畫面</source>
        <translation>%1 frames</translation>
    </message>
    <message>
        <source>共%1 個畫面</source>
        <translation>%1 frames</translation>
    </message>
    <message>
        <source>已擷取 %1 個畫面</source>
        <translation>%1 frames captured</translation>
    </message>
    <message>
        <source>擷取共 %1 秒,%2 個畫面 (遺漏畫面:%3)</source>
        <translation>Captured %1 s, %2 frames (dropped: %3)</translation>
    </message>
    <message>
        <source>擷取共 %1 秒. 擷取聲音 %2 位元組</source>
        <translation>Captured %1 s. Audio %2 bytes</translation>
    </message>
    <message>
        <source>%1 個畫面%2 畫面遺漏</source>
        <translation>%1 frames, %2 dropped</translation>
    </message>
    <message>
        <source>檔名必需為 *.BMP,請重新設定圖形檔案名稱</source>
        <translation>The name must be *.BMP; please choose the picture file name again</translation>
    </message>
    <message>
        <source>支援格式</source>
        <translation>Supported formats</translation>
    </message>
    <message>
        <source>音訊格式錯誤!</source>
        <translation>Audio format error!</translation>
    </message>
    <message>
        <source>無法配置 AVI 暫存檔空間</source>
        <translation>Cannot allocate the AVI capture file</translation>
    </message>
</context>
<context>
    <name>shell</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>錯誤</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>資訊</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>確認</source>
        <translation>Confirmation</translation>
    </message>
</context>
<context>
    <name>startup</name>
    <message>
        <source>視窗使用的語言: zh_TW (繁體中文,預設) 或 en (英文)。</source>
        <translation>Language of the windows: zh_TW (Traditional Chinese, the default) or en (English).</translation>
    </message>
    <message>
        <source>語言</source>
        <translation>language</translation>
    </message>
    <message>
        <source>視訊擷取工作台</source>
        <translation>Video capture workbench</translation>
    </message>
    <message>
        <source>不認得的語言: %1 (可用 zh_TW 或 en)</source>
        <translation>Unknown language: %1 (use zh_TW or en)</translation>
    </message>
    <message>
        <source>不認得的命令: %1</source>
        <translation>Unknown command: %1</translation>
    </message>
    <message>
        <source>%1: 視窗需要圖形工作階段,但 DISPLAY、WAYLAND_DISPLAY 與 QT_QPA_PLATFORM 都沒有設定。</source>
        <translation>%1: the windows need a graphical session, but none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM is set.</translation>
    </message>
</context>
<context>
    <name>vfw::CaptureWindow</name>
    <message>
        <source>正在將錄影存到 %1 ...</source>
        <translation>Saving the recording to %1 ...</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>錄影存檔</source>
        <translation>Save Recording</translation>
    </message>
</context>
<context>
    <name>vfw::DriverControl</name>
    <message>
        <source>移動彩色圖樣</source>
        <translation>Moving colour pattern</translation>
    </message>
    <message>
        <source>彩色條紋</source>
        <translation>Colour bars</translation>
    </message>
    <message>
        <source>灰色畫面</source>
        <translation>Grey picture</translation>
    </message>
    <message>
        <source>畫面</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>亮度</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>對比</source>
        <translation>Contrast</translation>
    </message>
    <message>
        <source>飽和度</source>
        <translation>Saturation</translation>
    </message>
</context>
<context>
    <name>vfw::DriverDialogs</name>
    <message>
        <source>確定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>vfw::DriverFormatDialog</name>
    <message>
        <source>視訊格式</source>
        <translation>Video Format</translation>
    </message>
    <message>
        <source>像素格式:</source>
        <translation>Pixel format:</translation>
    </message>
    <message>
        <source>影像大小:</source>
        <translation>Picture size:</translation>
    </message>
    <message>
        <source>畫面速率:</source>
        <translation>Frame rate:</translation>
    </message>
    <message>
        <source>預設</source>
        <translation>Default</translation>
    </message>
    <message>
        <source> 張/秒</source>
        <translation> frames/s</translation>
    </message>
</context>
<context>
    <name>vfw::DriverSourceDialog</name>
    <message>
        <source>視訊來源</source>
        <translation>Video Source</translation>
    </message>
</context>
<context>
    <name>vfw::Recorder</name>
    <message>
        <source>選擇「是」開始將視訊連續擷取到 %1</source>
        <translation>Choose Yes to start capturing video into %1</translation>
    </message>
</context>
<context>
    <name>vfw::VideoCompressionDialog</name>
    <message>
        <source>視訊壓縮</source>
        <translation>Video Compression</translation>
    </message>
    <message>
        <source>錄影儲存格式</source>
        <translation>Store recordings as</translation>
    </message>
    <message>
        <source>不壓縮</source>
        <translation>Uncompressed</translation>
    </message>
    <message>
        <source>品質:</source>
        <translation>Quality:</translation>
    </message>
</context>
<context>
    <name>wave</name>
    <message>
        <source>沒有錯誤。</source>
        <translation>No error.</translation>
    </message>
    <message>
        <source>音訊裝置發生錯誤。</source>
        <translation>The audio device reported an error.</translation>
    </message>
    <message>
        <source>指定的音訊裝置編號不存在。</source>
        <translation>There is no audio device with this number.</translation>
    </message>
    <message>
        <source>音訊裝置的驅動程式未啟用。</source>
        <translation>The audio device driver is not enabled.</translation>
    </message>
    <message>
        <source>音訊裝置正被其他程式使用中。</source>
        <translation>The audio device is in use by another program.</translation>
    </message>
    <message>
        <source>音訊裝置代碼無效。</source>
        <translation>The audio device handle is invalid.</translation>
    </message>
    <message>
        <source>系統沒有可用的音訊裝置。</source>
        <translation>The system has no audio device.</translation>
    </message>
    <message>
        <source>記憶體不足,無法完成音訊作業。</source>
        <translation>Not enough memory for the audio operation.</translation>
    </message>
    <message>
        <source>音訊裝置不支援這項功能。</source>
        <translation>The audio device does not support this function.</translation>
    </message>
    <message>
        <source>錯誤代碼超出範圍。</source>
        <translation>The error code is out of range.</translation>
    </message>
    <message>
        <source>傳給音訊裝置的旗標無效。</source>
        <translation>An invalid flag was passed to the audio device.</translation>
    </message>
    <message>
        <source>傳給音訊裝置的參數無效。</source>
        <translation>An invalid parameter was passed to the audio device.</translation>
    </message>
    <message>
        <source>音訊裝置正在回呼中,不能在此時關閉。</source>
        <translation>The audio device is in a callback and cannot be closed now.</translation>
    </message>
    <message>
        <source>音訊裝置不支援這種音訊格式。</source>
        <translation>The audio device does not support this audio format.</translation>
    </message>
    <message>
        <source>音訊裝置仍有緩衝區在佇列中,請先重設裝置。</source>
        <translation>The audio device still has buffers queued; reset it first.</translation>
    </message>
    <message>
        <source>音訊緩衝區尚未準備好。</source>
        <translation>The audio buffer is not prepared.</translation>
    </message>
    <message>
        <source>音訊裝置無法以同步方式開啟。</source>
        <translation>The audio device cannot be opened synchronously.</translation>
    </message>
</context>
</TS>
