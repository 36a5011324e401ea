/*
 * Helpers for the AVI tests. They run ffprobe and ffmpeg as child processes and turn their JSON,
 * CSV or raw output into values that tests compare. They also build the pattern frames a recording
 * is made from, in the same bytes that decoding should give back. And they walk a file's RIFF
 * structure from bytes held in memory. Le32 answers 0 for any read past the array, so WalkRiffs,
 * CheckIdx1 and CheckOpenDmlIndex can follow sizes and offsets in cut or damaged files without
 * reading outside the data.
 */
#include "tests/platform/avi_probe.h"

#include "platform/capture/drivers/test_pattern.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace avitest {

const ProbeStream* Probe::Stream(const QString& type) const
{
    // Answers the first stream of that type in ffprobe's order, or nullptr; the tests dereference
    // the result directly.
    for (const ProbeStream& s : streams)
        if (s.type == type)
            return &s;
    return nullptr;
}

namespace {

// ffprobe writes some numbers as JSON strings and others as JSON numbers, so both are read. A
// missing field gives -1. A string that is not a number gives 0, from toLongLong.
qint64 NumberField(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString().toLongLong();
    if (v.isDouble())
        return static_cast<qint64>(v.toDouble());
    return -1;
}

}  // namespace

Probe RunProbe(const QString& path)
{
    Probe probe;
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path});
    // After a timeout the process is killed and reaped. opened stays false, and errors explains
    // why.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        probe.errors = "ffprobe did not finish";
        return probe;
    }
    // Trimmed so that a clean run compares equal to "".
    probe.errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonObject format = root.value("format").toObject();
    // A file counts as opened only after a normal exit with code 0 and a non-empty format object.
    probe.opened = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && !format.isEmpty();
    probe.format = format.value("format_name").toString();
    probe.size = NumberField(format, "size");
    for (const QJsonValue& v : root.value("streams").toArray()) {
        const QJsonObject o = v.toObject();
        ProbeStream s;
        s.type = o.value("codec_type").toString();
        s.codec = o.value("codec_name").toString();
        s.width = static_cast<int>(NumberField(o, "width"));
        s.height = static_cast<int>(NumberField(o, "height"));
        s.frameRate = o.value("r_frame_rate").toString();
        s.nbFrames = NumberField(o, "nb_frames");
        s.nbReadFrames = NumberField(o, "nb_read_frames");
        s.sampleRate = static_cast<int>(NumberField(o, "sample_rate"));
        s.channels = static_cast<int>(NumberField(o, "channels"));
        probe.streams.push_back(s);
    }
    return probe;
}

QByteArray RunDecode(const QString& path, const QStringList& outputArgs, QString* errors, const QStringList& inputArgs)
{
    QProcess p;
    // The final "-" sends the output to stdout. The exit code is not checked, so callers judge
    // success by the bytes returned and by errors.
    p.start("ffmpeg", QStringList{"-nostdin", "-v", "error"} + inputArgs + QStringList{"-i", path} + outputArgs +
                          QStringList{"-"});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return p.readAllStandardOutput();
}

// With csv=p=0, each packet is one bare pts per line. Blank lines are skipped; a non-numeric line
// becomes 0 through toLongLong. The result of waitForFinished is ignored, so a timeout answers
// whatever was read.
QList<qint64> VideoPacketTimes(const QString& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of", "csv=p=0", path});
    p.waitForFinished(60000);
    QList<qint64> times;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            times.append(line.trimmed().toLongLong());
    return times;
}

std::vector<unsigned char> PatternFrame(int width, int height, int index)
{
    // Rows are padded to a multiple of 4 bytes. Width 40 gives 120 bytes and no padding; width 5
    // gives 15, rounded up to 16.
    const int stride = (width * 3 + 3) / 4 * 4;
    // Padding bytes keep 0xEE, since the loop only writes the first width × 3 bytes of each row.
    std::vector<unsigned char> frame(static_cast<std::size_t>(stride) * height, 0xEE);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width * 3; ++x)
            frame[static_cast<std::size_t>(row) * stride + x] = static_cast<unsigned char>(index * 31 + row * 7 + x);
    return frame;
}

QByteArray ExpectedBgr24(int width, int height, int index)
{
    const std::vector<unsigned char> dib = PatternFrame(width, height, index);
    const int stride = (width * 3 + 3) / 4 * 4;
    QByteArray out;
    for (int y = 0; y < height; ++y) {
        // Output row y comes from DIB row height - 1 - y. Only width × 3 bytes are taken, so
        // padding is dropped.
        const int row = height - 1 - y;  // the DIB is stored bottom-up
        out.append(reinterpret_cast<const char*>(dib.data()) + static_cast<qsizetype>(row) * stride, width * 3);
    }
    return out;
}

void MakeFile(const QString& path, qint64 size, char fill)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QByteArray block(64 * 1024, fill);
    // Written in 64 KiB blocks, with the last one shortened. For example, 100000 bytes is 65536 +
    // 34464. A size of 0 leaves an empty file.
    for (qint64 left = size; left > 0; left -= block.size())
        f.write(block.constData(), std::min<qint64>(left, block.size()));
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

std::uint32_t Le32(const QByteArray& data, qint64 offset)
{
    // Reads out of range answer 0 rather than failing.
    if (offset < 0 || offset + 4 > data.size())
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData() + offset);
    // Little-endian: the bytes 10 0E 00 00 give 0x0E10 = 3600.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string FourCCText(std::uint32_t fcc)
{
    std::string s(4, ' ');
    // Lowest byte first, so a code read with Le32 prints its four characters in file order.
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(fcc >> (8 * i));
    return s;
}

std::vector<RiffPart> WalkRiffs(const QByteArray& file)
{
    std::vector<RiffPart> parts;
    qint64 at = 0;
    // Parts follow one another, and the walk goes on while 12 bytes of a header remain and their
    // code is RIFF.
    while (at + 12 <= file.size() && FourCCText(Le32(file, at)) == "RIFF") {
        RiffPart part;
        // The RIFF form type at offset 8 goes into listType, beside the size at offset 4.
        part.riff = {Le32(file, at), Le32(file, at + 8), static_cast<std::uint64_t>(at), Le32(file, at + 4)};
        const qint64 end = at + 8 + part.riff.size;
        qint64 in = at + 12;
        // Only chunks directly inside the part are listed; LIST contents are not entered. The
        // bound is clipped to the data, so a part that claims more than the file holds stops at
        // the file's end.
        while (in + 8 <= std::min<qint64>(end, file.size())) {
            Chunk c{Le32(file, in), 0, static_cast<std::uint64_t>(in), Le32(file, in + 4)};
            if (FourCCText(c.fcc) == "LIST")
                c.listType = Le32(file, in + 8);
            part.children.push_back(c);
            in += 8 + c.size + (c.size & 1);
        }
        parts.push_back(part);
        // The next part starts after this part's size and its own pad byte. If the size overran
        // the file, at passes the end and the loop stops.
        at = end + (part.riff.size & 1);
    }
    return parts;
}

std::string CheckIdx1(const QByteArray& file, int* chunks)
{
    *chunks = 0;
    const std::vector<RiffPart> parts = WalkRiffs(file);
    if (parts.empty())
        return "no RIFF part";
    qint64 movi = -1;
    qint64 idx1 = -1;
    for (const Chunk& c : parts[0].children) {
        if (FourCCText(c.fcc) == "LIST" && FourCCText(c.listType) == "movi")
            movi = static_cast<qint64>(c.offset) + 8;
        if (FourCCText(c.fcc) == "idx1")
            idx1 = static_cast<qint64>(c.offset);
    }
    if (movi < 0 || idx1 < 0)
        return "no movi list or no idx1 in the first part";
    // Each entry is 16 bytes: chunk code, flags, offset and size. The count comes from the chunk
    // size, so a size that is not a multiple of 16 drops the remainder.
    const std::uint32_t count = Le32(file, idx1 + 4) / 16;
    for (std::uint32_t i = 0; i < count; ++i) {
        const qint64 e = idx1 + 8 + 16 * static_cast<qint64>(i);
        const qint64 at = movi + Le32(file, e + 8);
        if (Le32(file, at) != Le32(file, e) || Le32(file, at + 4) != Le32(file, e + 12))
            return "idx1 entry " + std::to_string(i) + " does not point at its chunk";
    }
    *chunks = static_cast<int>(count);
    return "";
}

std::string CheckOpenDmlIndex(const QByteArray& file, int stream, int* chunks)
{
    *chunks = 0;
    qint64 indx = -1;
    for (int i = 0; i <= stream; ++i) {
        // FindChunk searches raw bytes, so this finds the stream+1-th occurrence of the code
        // 'indx' anywhere in the file.
        indx = FindChunk(file, "indx", indx + 1);
        if (indx < 0)
            return "no super index for stream " + std::to_string(stream);
    }
    // Reads the number of entries in use at offset 12 and the stream's chunk code at 16. Entries
    // begin at 32, each a 64-bit offset, a size and a duration.
    const std::uint32_t parts = Le32(file, indx + 12);
    const std::uint32_t chunkId = Le32(file, indx + 16);
    for (std::uint32_t p = 0; p < parts; ++p) {
        const qint64 e = indx + 32 + 16 * static_cast<qint64>(p);
        const auto ix = static_cast<qint64>(Le32(file, e) | static_cast<std::uint64_t>(Le32(file, e + 4)) << 32);
        const std::string where = "super index entry " + std::to_string(p);
        // Each super index entry records the size of the whole ix chunk, so the chunk's own size
        // field plus its 8-byte header must match.
        if (FourCCText(Le32(file, ix)).substr(0, 2) != "ix" || Le32(file, ix + 4) + 8 != Le32(file, e + 8))
            return where + " does not point at a standard index of its size";
        if (Le32(file, ix + 16) != chunkId)
            return where + " leads to the index of another stream";
        const std::uint32_t count = Le32(file, ix + 12);
        // Durations are compared with entry counts only for stream 0.
        if (stream == 0 && Le32(file, e + 12) != count)
            return where + " has a duration other than its frame count";
        // Offsets in the ix chunk count from the 64-bit base at offset 20. Each 8-byte entry from
        // offset 32 holds an offset to the chunk's data and a size.
        const auto base = static_cast<qint64>(Le32(file, ix + 20) | static_cast<std::uint64_t>(Le32(file, ix + 24)) << 32);
        for (std::uint32_t i = 0; i < count; ++i) {
            const qint64 data = base + Le32(file, ix + 32 + 8 * static_cast<qint64>(i));
            // The top bit of the size is a flag, not part of the size, and is masked off.
            const std::uint32_t size = Le32(file, ix + 36 + 8 * static_cast<qint64>(i)) & 0x7FFFFFFFu;
            // The entry points past the 8-byte chunk header, so the code and size are read just
            // before it.
            if (Le32(file, data - 8) != chunkId || Le32(file, data - 4) != size)
                return where + ", chunk " + std::to_string(i) + ": the entry does not point at its data";
        }
        *chunks += static_cast<int>(count);
    }
    return "";
}

qint64 FindChunk(const QByteArray& file, const char fcc[4], qint64 from)
{
    // A plain byte search, not a structural walk: it can also match the four bytes inside frame
    // data. It answers -1 when there is no match.
    return file.indexOf(QByteArray(fcc, 4), from);
}

QStringList FolderEntries(const QString& folder)
{
    // Hidden and system entries are included, so a leftover hidden temporary file shows up. The
    // list is sorted so comparisons with literal lists do not depend on directory order.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

std::vector<int> DecodedFrameNumbers(const std::string& file, int width, int height)
{
    QString errors;
    const QByteArray raw = RunDecode(QString::fromStdString(file),
                                     {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24"}, &errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    // bgr24 output has no row padding, so a frame is exactly width × height × 3 bytes. A trailing
    // partial frame is ignored.
    const qsizetype frameBytes = qsizetype{width} * height * 3;
    std::vector<int> numbers;
    for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(raw.constData() + at);
        const auto n = vfw::DecodeFrameNumber(vfw::ImageView{data, width, height, width * 3, false});
        // A frame whose number cannot be read is recorded as -1, keeping the positions of the
        // others.
        numbers.push_back(n ? static_cast<int>(*n) : -1);
    }
    return numbers;
}

}  // namespace avitest
