// Test helpers for AVI files: ffprobe and ffmpeg as independent judges, a walk over the RIFF
// structure, and frame data that shows where each byte went.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace avitest {

struct ProbeStream {
    QString type;  // "video" or "audio"
    QString codec;
    int width = 0;
    int height = 0;
    QString frameRate;  // r_frame_rate, e.g. "25/1"
    qint64 nbFrames = -1;      // from the headers
    qint64 nbReadFrames = -1;  // counted by decoding
    int sampleRate = 0;
    int channels = 0;
};

struct Probe {
    bool opened = false;  // ffprobe exited with 0 and described the file
    QString errors;       // what ffprobe reported at level "error"
    QString format;
    qint64 size = 0;
    std::vector<ProbeStream> streams;
    const ProbeStream* Stream(const QString& type) const;
};

// ffprobe -v error -count_frames -show_streams -show_format -of json
Probe RunProbe(const QString& path);

// Runs ffmpeg -v error <inputArgs> -i path <outputArgs> - and answers what it wrote to stdout;
// errors gets its stderr.
QByteArray RunDecode(const QString& path, const QStringList& outputArgs, QString* errors = nullptr,
                     const QStringList& inputArgs = {});
// Presentation times of the packets of the first video stream, as ffprobe reads them.
QList<qint64> VideoPacketTimes(const QString& path);

// A bottom-up 24-bit DIB frame whose bytes depend on the frame index and position, rows padded to
// 4 bytes, as a capture driver delivers it.
std::vector<unsigned char> PatternFrame(int width, int height, int index);
// The same frame as ffmpeg's top-down bgr24 output shows it (no row padding).
QByteArray ExpectedBgr24(int width, int height, int index);

// A file of size bytes filled with fill: a capture file holding an earlier recording's bytes.
void MakeFile(const QString& path, qint64 size, char fill);
QByteArray ReadAll(const QString& path);

struct Chunk {
    std::uint32_t fcc = 0;
    std::uint32_t listType = 0;  // for RIFF and LIST
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
};

// The RIFF parts of a file and the chunks directly inside each, following the sizes as written.
struct RiffPart {
    Chunk riff;
    std::vector<Chunk> children;
};
std::vector<RiffPart> WalkRiffs(const QByteArray& file);
// The first chunk with that code anywhere below the given byte range, or -1.
qint64 FindChunk(const QByteArray& file, const char fcc[4], qint64 from = 0);

// Follows the index as a reader would and checks that every entry lands on a chunk of the stream
// with the size it records. idx1: offsets of chunk headers relative to the first 'movi' code.
// OpenDML: the stream's super index ('indx' number stream in the header) leads to 'ix##' chunks
// whose entries point at chunk data relative to their base offset. Answers "" when every entry
// fits, else the first mismatch; chunks gets the number of entries (of that stream for OpenDML).
std::string CheckIdx1(const QByteArray& file, int* chunks);
std::string CheckOpenDmlIndex(const QByteArray& file, int stream, int* chunks);

std::uint32_t Le32(const QByteArray& data, qint64 offset);
std::string FourCCText(std::uint32_t fcc);

// The frame numbers the test pattern drew into every frame ffmpeg decodes from the recording
// (-1 where a frame carries no readable number); a decoding error fails the current test.
std::vector<int> DecodedFrameNumbers(const std::string& file, int width, int height);

// Names in the folder, hidden ones included, sorted.
QStringList FolderEntries(const QString& folder);

}  // namespace avitest
