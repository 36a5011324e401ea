// Chunk identifiers, record sizes and small helpers shared by the AVI writer and the AVI reader.
//
// An AVI file is a RIFF file: every chunk is a four-character code, a 32-bit little-endian size
// and that many bytes, padded to an even length. Files larger than the first RIFF part use the
// OpenDML extension: 'AVIX' continuation parts, per-part standard indexes ('ix00', 'ix01') and one
// super index ('indx') per stream in the header.
#pragma once

#include "platform/posix/unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <unistd.h>

namespace vfw {

// What went wrong in the last failed call of the AVI writer or the save-as copy.
enum class AviErrorKind {
    None,
    InvalidArgument,  // a format, a size or a path the file cannot be written with
    NotOpen,          // a write, flush or close without a successful Open
    OpenFailed,       // the file (or the temporary copy) could not be opened or created
    WriteFailed,      // a write, sync or truncate failed; sysErrno says why (ENOSPC, EFBIG, EIO ...)
    ReadFailed,       // reading the source of a copy failed
    IndexFull,        // the most index entries allowed for this recording have been written
    InvalidSource,    // the source of a copy is not an AVI file we can read
    Cancelled,        // the copy was cancelled
};

struct AviError {
    AviErrorKind kind = AviErrorKind::None;
    int sysErrno = 0;     // errno of the failing system call, 0 when the failure was not one
    std::string message;  // says what failed, in English, for logs and error callbacks

    // The disk (or the user's quota, or the file size limit) had no room for what was written.
    bool DiskFull() const { return sysErrno == ENOSPC || sysErrno == EDQUOT || sysErrno == EFBIG; }
};

namespace avi {

constexpr std::uint32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

constexpr std::uint32_t kRiff = FourCC('R', 'I', 'F', 'F');
constexpr std::uint32_t kList = FourCC('L', 'I', 'S', 'T');
constexpr std::uint32_t kJunk = FourCC('J', 'U', 'N', 'K');
constexpr std::uint32_t kAvi = FourCC('A', 'V', 'I', ' ');
constexpr std::uint32_t kAvix = FourCC('A', 'V', 'I', 'X');
constexpr std::uint32_t kHdrl = FourCC('h', 'd', 'r', 'l');
constexpr std::uint32_t kAvih = FourCC('a', 'v', 'i', 'h');
constexpr std::uint32_t kStrl = FourCC('s', 't', 'r', 'l');
constexpr std::uint32_t kStrh = FourCC('s', 't', 'r', 'h');
constexpr std::uint32_t kStrf = FourCC('s', 't', 'r', 'f');
constexpr std::uint32_t kIndx = FourCC('i', 'n', 'd', 'x');
constexpr std::uint32_t kOdml = FourCC('o', 'd', 'm', 'l');
constexpr std::uint32_t kDmlh = FourCC('d', 'm', 'l', 'h');
constexpr std::uint32_t kMovi = FourCC('m', 'o', 'v', 'i');
constexpr std::uint32_t kIdx1 = FourCC('i', 'd', 'x', '1');
constexpr std::uint32_t kVids = FourCC('v', 'i', 'd', 's');
constexpr std::uint32_t kAuds = FourCC('a', 'u', 'd', 's');
constexpr std::uint32_t kDib = FourCC('D', 'I', 'B', ' ');
constexpr std::uint32_t kVideoUncompressed = FourCC('0', '0', 'd', 'b');
constexpr std::uint32_t kVideoCompressed = FourCC('0', '0', 'd', 'c');
constexpr std::uint32_t kAudioChunk = FourCC('0', '1', 'w', 'b');
constexpr std::uint32_t kVideoStdIndex = FourCC('i', 'x', '0', '0');
constexpr std::uint32_t kAudioStdIndex = FourCC('i', 'x', '0', '1');

// avih dwFlags
constexpr std::uint32_t AVIF_HASINDEX = 0x00000010;
constexpr std::uint32_t AVIF_ISINTERLEAVED = 0x00000100;
constexpr std::uint32_t AVIF_WASCAPTUREFILE = 0x00010000;
// idx1 dwFlags
constexpr std::uint32_t AVIIF_KEYFRAME = 0x00000010;
// bIndexType of 'indx' and 'ix##'
constexpr std::uint8_t AVI_INDEX_OF_INDEXES = 0x00;
constexpr std::uint8_t AVI_INDEX_OF_CHUNKS = 0x01;
// High bit of a standard index entry's size: the chunk is not a key frame.
constexpr std::uint32_t kStdIndexDeltaFrame = 0x80000000u;

constexpr std::uint32_t kChunkHeaderSize = 8;
constexpr std::uint32_t kListHeaderSize = 12;  // 'LIST' or 'RIFF', size, list type
constexpr std::uint32_t kAvihSize = 56;
constexpr std::uint32_t kStrhSize = 56;
constexpr std::uint32_t kDmlhSize = 248;
constexpr std::uint32_t kIndexHeaderSize = 24;  // of both 'indx' and 'ix##', after the chunk header
constexpr std::uint32_t kSuperIndexEntrySize = 16;
constexpr std::uint32_t kStdIndexEntrySize = 8;
constexpr std::uint32_t kIdx1EntrySize = 16;

inline void Put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void Put64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint16_t Get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Chunks are stored with an even length.
constexpr std::uint64_t Padded(std::uint64_t size) { return size + (size & 1); }

using posix::UniqueFd;

}  // namespace avi
}  // namespace vfw
