// AVI files read through FFmpeg. The AVI demuxer alone is used and only local files are
// reachable, whatever the file holds. Each frame reader has its own demuxer and decoder,
// so that readers of one file do not disturb each other. Decoders stop at the first
// damaged frame instead of hiding the damage.
#include "AviWriter.h"
#include "host/vfw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Pictures beyond this many pixels are refused before a frame buffer is made.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;
// The largest block FFmpeg may take at once for these files: a frame of the most pixels at
// four bytes, and a little for its padding. A header that asks for more fails the open.
constexpr std::size_t kMaxAllocation = std::size_t(kMaxPixels) * 4 + (1u << 20);
// A frame this far ahead of the decoded one is reached by seeking rather than decoding.
constexpr std::int64_t kSeekDistance = 32;

// Raised by AVIFileInit and lowered by AVIFileExit, which does not take it below zero.
std::atomic<int> g_initialised{0};

// unique_ptr calls this only for a non-null pointer. avformat_close_input clears the pointer it is
// given, which here is the local copy.
struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// The chunks before the frames (the headers, the stream descriptions, the text tags) within
// their lists and within the file. FFmpeg sizes its blocks for them by what they claim, so a
// few bytes claiming a gigabyte tag would cost a gigabyte; a file cut short in its frames
// still opens.
class HeaderWalk {
public:
    // If the seek or ftell fails, size_ is 0 or -1, and Fits then refuses the file as too short.
    explicit HeaderWalk(std::FILE* file) : file_(file) {
        if (std::fseek(file_, 0, SEEK_END) == 0)
            size_ = std::ftell(file_);
    }

    // Only the presence of the twelve outer bytes is checked; judging what they say is left to the
    // demuxer.
    bool Fits() {
        std::uint8_t riff[12];
        if (size_ < 12 || !ReadAt(0, riff, sizeof riff))
            return false;
        // The outer size may run past a file cut short; its chunks are held to the file.
        return WalkList(12, size_, 0);
    }

private:
    // Bounds the recursion of WalkList, so that deeply nested lists cannot use up the stack. The
    // outermost chunks are at depth 0, and a list met at depth 8 is refused.
    static constexpr int kMostDepth = 8;

    static std::uint32_t Le32(const std::uint8_t* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }

    // A short read counts as failure, so callers never look at bytes that were not filled in.
    bool ReadAt(long at, std::uint8_t* into, std::size_t count) {
        return std::fseek(file_, at, SEEK_SET) == 0 && std::fread(into, 1, count, file_) == count;
    }

    // False when a chunk ahead of the frames claims more than its list or the file holds.
    bool WalkList(long at, long end, int depth) {
        // Fewer than eight bytes cannot hold a chunk header, so such a remainder ends the list
        // without an error.
        while (end - at >= 8) {
            std::uint8_t head[12];
            if (!ReadAt(at, head, 8))
                return false;
            const long size = long(Le32(head + 4));
            const long body = at + 8;
            const bool isList = std::memcmp(head, "LIST", 4) == 0;
            // Tested before the size check, because the frame list of a file cut short claims more
            // than the file holds. The list type is read into the last four bytes of head.
            if (isList && size >= 4 && ReadAt(body, head + 8, 4) &&
                std::memcmp(head + 8, "movi", 4) == 0)
                return true; // the frames and whatever follows them are read as they come
            if (size > end - body || size > size_ - body)
                return false;
            // The walk inside a list starts after its four-byte type. A list too small to hold a
            // type is stepped over like a plain chunk.
            if (isList && size >= 4 &&
                (depth == kMostDepth || !WalkList(body + 4, body + size, depth + 1)))
                return false;
            // Chunks start at even offsets: a body at 20 with 5 bytes puts the next chunk at 26.
            // If the last pad byte is absent, at passes end by one and the loop stops.
            at = body + size + (size & 1);
        }
        return true;
    }

    std::FILE* file_;
    long size_ = 0;
};

// A file that cannot be opened counts as not fitting; unique_ptr does not call fclose on null.
bool HeadersFitFile(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    return file && HeaderWalk(file.get()).Fits();
}

// Used both for opening a file and for each frame reader, so both get the same checks. The header
// walk comes before FFmpeg sees the file, since it is FFmpeg's allocations that the walk guards.
FormatPtr OpenInput(const std::string& path) {
    static std::once_flag quiet;
    // Both settings are global to FFmpeg in this process, so they are made once, ahead of the
    // first open.
    std::call_once(quiet, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(kMaxAllocation);
    });
    std::string url = "file:" + path;
    for (char& c : url)
        if (c == '\\')
            c = '/';
    // substr(5) drops the "file:" prefix, which fopen does not understand, and keeps the converted
    // slashes.
    if (!HeadersFitFile(url.substr(5)))
        return nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* format = nullptr;
    const int result =
        avformat_open_input(&format, url.c_str(), av_find_input_format("avi"), &options);
    av_dict_free(&options);
    // On failure avformat_open_input has already freed the context, so there is nothing left to
    // close.
    return FormatPtr(result < 0 ? nullptr : format);
}

// The result is compared with the type asked for in AVIFileGetStream, so streams of other kinds
// can still be found under 'dats'.
DWORD StreamType(const AVStream* stream) {
    switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return streamtypeVIDEO;
    case AVMEDIA_TYPE_AUDIO:
        return streamtypeAUDIO;
    case AVMEDIA_TYPE_SUBTITLE:
        return streamtypeTEXT;
    default:
        return mmioFOURCC('d', 'a', 't', 's');
    }
}

// Prefers the frame count; otherwise takes the duration, which is in units of the stream's time
// base. An unknown duration is negative in FFmpeg and gives 0.
std::int64_t StreamLength(const AVStream* stream) {
    if (stream->nb_frames > 0)
        return stream->nb_frames;
    return stream->duration > 0 ? stream->duration : 0;
}

// Keeps 64-bit counts within what the API can return: 3000000000 becomes 2147483647 and negative
// values become 0.
LONG ClampToLong(std::int64_t value) {
    return value > 0x7FFFFFFF ? 0x7FFFFFFF : value < 0 ? 0 : static_cast<LONG>(value);
}

} // namespace

namespace {

// Files and streams live while references to them are held.
struct Counted {
    // Virtual because ReleaseCounted deletes files and streams through this base.
    virtual ~Counted() = default;
    // Starts at one, the reference of whoever created the object.
    std::atomic<ULONG> refs{1};
};

ULONG AddRefCounted(Counted* object) {
    return object ? ++object->refs : 0;
}

ULONG ReleaseCounted(Counted* object) {
    if (!object)
        return 0;
    // The decrement and its result are one atomic step, so only one thread can see zero and
    // delete. Reading refs again afterwards could touch an object already gone.
    const ULONG left = --object->refs;
    if (left == 0)
        delete object;
    return left;
}

} // namespace

// AVIFileOpenA sets exactly one of format and writer, and the other functions tell reading from
// writing by which one is present.
struct IAVIFile : Counted {
    std::string path;
    FormatPtr format;                                 // a file being read
    std::unique_ptr<host::avifile::AviWriter> writer; // a file being written
};

// Holds a reference to its file, so the file outlives the caller's own release of it. The index
// counts within the demuxer's streams when reading and the writer's streams when writing.
struct IAVIStream : Counted {
    IAVIStream(PAVIFILE f, int i) : file(f), index(i) { AddRefCounted(file); }
    ~IAVIStream() override { ReleaseCounted(file); }
    PAVIFILE file;
    int index;
    // Needs Readable() to be true, since a file being written has no format to look in.
    AVStream* Stream() const { return file->format->streams[index]; }
    bool Readable() const { return file->format != nullptr; }
};

// Steps through one video stream for AVIStreamGetFrame: SeekTo moves the demuxer, DecodeNext
// advances picture and pictureIndex together, and MakeDib converts picture into dib. It changes
// its state without a lock, so one reader must not be used by two threads at once.
struct IGetFrame {
    PAVISTREAM stream = nullptr;
    FormatPtr format;
    int index = 0;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr; // the last decoded frame
    // Decoding goes here first, so a failed or damaged frame leaves picture and pictureIndex as
    // they were.
    AVFrame* incoming = nullptr;
    SwsContext* scaler = nullptr;
    // -1 while nothing has been decoded since the open or the last seek.
    std::int64_t pictureIndex = -1;
    // The stream's first timestamp, taken off stamps and added for seeks, so that positions count
    // from zero.
    std::int64_t start = 0;
    // Set once the decoder has been told that no more packets follow; only SeekTo clears it.
    bool drained = false;
    WORD wantedBits = 0; // 0: the decoder's natural depth
    // AVIStreamGetFrame hands out a pointer into this buffer, valid until the next conversion or
    // until the reader is closed.
    std::vector<std::uint8_t> dib;

    // The FFmpeg calls accept null, so a reader abandoned halfway through AVIStreamGetFrameOpen
    // can be destroyed too. The demuxer is a member and closes after this body, once the codec is
    // gone.
    ~IGetFrame() {
        sws_freeContext(scaler);
        av_frame_free(&incoming);
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (stream)
            AVIStreamRelease(stream);
    }

    // Decodes the next frame of the stream into picture; false at the end or on damage.
    bool DecodeNext() {
        for (;;) {
            // Asks for output before feeding input, as one packet may yield no frame or several.
            const int received = avcodec_receive_frame(codec, incoming);
            if (received == 0) {
                if (incoming->decode_error_flags || (incoming->flags & AV_FRAME_FLAG_CORRUPT))
                    return false;
                const std::int64_t stamp = incoming->best_effort_timestamp;
                // With start 2, a stamp of 7 is position 5. A frame without a stamp is taken to
                // follow the previous one.
                pictureIndex = stamp != AV_NOPTS_VALUE ? stamp - start : pictureIndex + 1;
                // av_frame_move_ref overwrites its target without releasing it, so the old picture
                // must be dropped first or its buffers would leak.
                av_frame_unref(picture);
                av_frame_move_ref(picture, incoming);
                return true;
            }
            // EAGAIN means the decoder wants another packet. Anything else, or EAGAIN after
            // draining, ends the decoding.
            if (received != AVERROR(EAGAIN) || drained)
                return false;
            if (av_read_frame(format.get(), packet) < 0) {
                // A null packet makes the decoder give out the frames it still holds back, so the
                // loop goes on receiving. A read error is treated like the end of the file.
                avcodec_send_packet(codec, nullptr);
                drained = true;
                continue;
            }
            if (packet->stream_index != index) {
                av_packet_unref(packet);
                continue;
            }
            const int sent = avcodec_send_packet(codec, packet);
            // Released before the result is looked at, so the failure path does not leak it.
            av_packet_unref(packet);
            if (sent < 0)
                return false;
        }
    }

    bool SeekTo(std::int64_t position) {
        // The backward flag picks a key frame at or before the position, from which DecodeNext can
        // work forward to the exact frame.
        if (av_seek_frame(format.get(), index, position + start, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // Drops frames and references from the old place and lets a drained decoder take packets
        // again.
        avcodec_flush_buffers(codec);
        pictureIndex = -1;
        drained = false;
        return true;
    }

    WORD BitsFor(const AVFrame* frame) const {
        if (wantedBits)
            return wantedBits;
        const auto format = static_cast<AVPixelFormat>(frame->format);
        // Settled before the alpha test, so that palette pictures keep their 8 bits whatever flags
        // their format has. A format without a description falls to 24 bits.
        if (format == AV_PIX_FMT_PAL8 || format == AV_PIX_FMT_GRAY8)
            return 8;
        const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
        return description && (description->flags & AV_PIX_FMT_FLAG_ALPHA) ? 32 : 24;
    }

    // The picture as a packed DIB in dib; false when it cannot be converted.
    bool MakeDib() {
        // The decoder sets these sizes for each picture and they may differ from the header's, so
        // they are checked again before dib is sized.
        const std::int64_t width = picture->width, height = picture->height;
        if (width <= 0 || height <= 0 || width * height > kMaxPixels)
            return false;
        const WORD bits = BitsFor(picture);
        const auto format = static_cast<AVPixelFormat>(picture->format);
        const bool palette = bits == 8;
        if (palette && format != AV_PIX_FMT_PAL8 && format != AV_PIX_FMT_GRAY8)
            return false;
        // Rounded up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
        // words, so 12 bytes.
        const std::int64_t stride = (width * bits + 31) / 32 * 4;
        const std::size_t colours = palette ? 256 : 0;
        const std::size_t headerBytes = sizeof(BITMAPINFOHEADER) + 4 * colours;
        // Zero filling clears the padding at the row ends, which the copies below do not write.
        dib.assign(headerBytes + std::size_t(stride * height), 0);

        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biWidth = static_cast<LONG>(width);
        header.biHeight = static_cast<LONG>(height);
        header.biPlanes = 1;
        header.biBitCount = bits;
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(stride * height);
        header.biClrUsed = static_cast<DWORD>(colours);
        std::memcpy(dib.data(), &header, sizeof header);
        std::uint8_t* rows = dib.data() + headerBytes;
        // A positive biHeight means the bottom row comes first in memory: with height 3, picture
        // row 0 lies at 2 * stride and row 2 at 0.
        auto row = [&](std::int64_t y) { return rows + (height - 1 - y) * stride; };

        if (palette) {
            auto* table = reinterpret_cast<RGBQUAD*>(dib.data() + sizeof header);
            for (std::uint32_t i = 0; i < 256; ++i) {
                // Repeats a grey level in all three colours, so 128 becomes 0x808080. For PAL8 the
                // entry from the frame's second plane replaces it.
                std::uint32_t argb = i * 0x010101u;
                if (format == AV_PIX_FMT_PAL8)
                    std::memcpy(&argb, picture->data[1] + 4 * i, 4);
                // RGBQUAD stores blue first, and blue is the low byte of the ARGB value.
                table[i] = RGBQUAD{BYTE(argb), BYTE(argb >> 8), BYTE(argb >> 16), 0};
            }
            // Copied row by row because FFmpeg's line size may include padding and differ from
            // stride.
            for (std::int64_t y = 0; y < height; ++y)
                std::memcpy(row(y), picture->data[0] + y * picture->linesize[0],
                            std::size_t(width));
            return true;
        }
        // Reuses the scaler while sizes and formats stay the same; otherwise it frees the old one
        // and returns another, so the result must be stored back. Both sizes are equal, so the
        // picture is converted but not resized.
        scaler = sws_getCachedContext(scaler, int(width), int(height), format, int(width),
                                      int(height), bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            return false;
        // Bottom-up rows: start at the last row and step backwards.
        std::uint8_t* planes[4] = {row(0), nullptr, nullptr, nullptr};
        int strides[4] = {-static_cast<int>(stride), 0, 0, 0};
        // sws_scale returns the number of rows it wrote; fewer than the full height counts as
        // failure.
        return sws_scale(scaler, picture->data, picture->linesize, 0, int(height), planes,
                         strides) == int(height);
    }
};

void AVIFileInit() {
    ++g_initialised;
}

void AVIFileExit() {
    // A failed exchange reloads now, so the test for zero is repeated with the current count. An
    // exit without a matching init changes nothing.
    int now = g_initialised.load();
    while (now > 0 && !g_initialised.compare_exchange_weak(now, now - 1)) {
    }
}

HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, CLSID*) {
    if (!file)
        return AVIERR_BADPARAM;
    *file = nullptr;
    if (!path)
        return AVIERR_BADPARAM;
    // Tested before OF_WRITE, because callers may pass both when creating a file. Writing without
    // creating is refused below.
    if (mode & OF_CREATE) {
        auto writer = host::avifile::AviWriter::Create(path);
        if (!writer)
            return AVIERR_FILEOPEN;
        auto* created = new IAVIFile;
        created->path = path;
        created->writer = std::move(writer);
        *file = created;
        return AVIERR_OK;
    }
    if (mode & OF_WRITE)
        return AVIERR_UNSUPPORTED;
    FormatPtr format = OpenInput(path);
    if (!format)
        return AVIERR_FILEOPEN;
    auto* opened = new IAVIFile;
    opened->path = path;
    opened->format = std::move(format);
    *file = opened;
    return AVIERR_OK;
}

ULONG AVIFileAddRef(PAVIFILE file) {
    return AddRefCounted(file);
}

// For a file being written, the last release destroys the writer and so finishes the file. Stream
// handles hold references too, so that may happen only when the last of them is released.
ULONG AVIFileRelease(PAVIFILE file) {
    return ReleaseCounted(file);
}

HRESULT AVIFileInfoA(PAVIFILE file, AVIFILEINFOA* info, LONG size) {
    if (!file || !info || size < 0 || !file->format)
        return AVIERR_BADPARAM;
    AVIFILEINFOA out{};
    const AVFormatContext* format = file->format.get();
    out.dwStreams = format->nb_streams;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        // The longest stream counts, each measured in its own units.
        out.dwLength = std::max<DWORD>(out.dwLength, DWORD(ClampToLong(StreamLength(stream))));
        // A width still at zero means no video stream has supplied the size and rate yet, so the
        // first one with a width decides them.
        if (StreamType(stream) == streamtypeVIDEO && out.dwWidth == 0) {
            out.dwWidth = DWORD(std::max(stream->codecpar->width, 0));
            out.dwHeight = DWORD(std::max(stream->codecpar->height, 0));
            out.dwScale = DWORD(stream->time_base.num);
            out.dwRate = DWORD(stream->time_base.den);
        }
    }
    std::strcpy(out.szFileType, "AVI");
    // A caller with a smaller structure gets only the leading fields; with a larger one, the bytes
    // past ours stay untouched.
    std::memcpy(info, &out, std::min<std::size_t>(std::size_t(size), sizeof out));
    return AVIERR_OK;
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG param) {
    if (!stream)
        return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file || param < 0 || !file->format)
        return AVIERR_BADPARAM;
    const AVFormatContext* format = file->format.get();
    LONG seen = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        // Type 0 matches every stream, and param counts among the matches only: for video, audio,
        // audio, asking for audio with param 1 gives stream 2.
        if (type != 0 && StreamType(format->streams[i]) != type)
            continue;
        if (seen++ == param) {
            *stream = new IAVIStream(file, int(i));
            return AVIERR_OK;
        }
    }
    return AVIERR_NODATA;
}

HRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size) {
    if (!stream || !info || size < 0 || !stream->Readable())
        return AVIERR_BADPARAM;
    const AVStream* s = stream->Stream();
    AVISTREAMINFOA out{};
    out.fccType = StreamType(s);
    out.fccHandler = s->codecpar->codec_tag;
    // The time base is the length of a sample in seconds, so 1/25 gives scale 1 and rate 25.
    out.dwScale = DWORD(s->time_base.num);
    out.dwRate = DWORD(s->time_base.den);
    out.dwLength = DWORD(ClampToLong(StreamLength(s)));
    out.dwSampleSize = out.fccType == streamtypeVIDEO ? 0 : DWORD(s->codecpar->block_align);
    out.dwQuality = 0xFFFFFFFFu;
    out.rcFrame = RECT{0, 0, s->codecpar->width, s->codecpar->height};
    std::memcpy(info, &out, std::min<std::size_t>(std::size_t(size), sizeof out));
    return AVIERR_OK;
}

ULONG AVIStreamAddRef(PAVISTREAM stream) {
    return AddRefCounted(stream);
}

ULONG AVIStreamRelease(PAVISTREAM stream) {
    return ReleaseCounted(stream);
}

// Readers subtract the stream's first timestamp, so positions begin at zero whatever the file
// says.
LONG AVIStreamStart(PAVISTREAM) {
    return 0;
}

// The -1 for a missing or written stream also makes AVIStreamGetFrame refuse every position.
LONG AVIStreamLength(PAVISTREAM stream) {
    return stream && stream->Readable() ? ClampToLong(StreamLength(stream->Stream())) : -1;
}

LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample) {
    if (!stream || !stream->Readable())
        return -1;
    const AVRational base = stream->Stream()->time_base;
    if (base.num <= 0 || base.den <= 0)
        return -1;
    // Milliseconds, rounded to the nearest: sample 10 at 1001/30000 is 333.67, so 334. Negative
    // samples give 0.
    return ClampToLong(
        av_rescale_rnd(sample, std::int64_t{base.num} * 1000, base.den, AV_ROUND_NEAR_INF));
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted) {
    if (!stream || !stream->Readable() || StreamType(stream->Stream()) != streamtypeVIDEO)
        return nullptr;
    WORD bits = 0;
    // This value is a marker and not an address, so it must be tested before wanted is
    // dereferenced.
    if (wanted == AVIGETFRAMEF_BESTDISPLAYFMT) {
        bits = 32;
    } else if (wanted) {
        const AVCodecParameters* parameters = stream->Stream()->codecpar;
        // Nothing is resized, so the size must match the stream's; a height of 0 leaves it open.
        // Top-down formats, with a negative height, do not match.
        if (wanted->biCompression != BI_RGB ||
            (wanted->biBitCount != 24 && wanted->biBitCount != 32) ||
            wanted->biWidth != parameters->width ||
            (wanted->biHeight != parameters->height && wanted->biHeight != 0))
            return nullptr;
        bits = wanted->biBitCount;
    }

    // Owned here until the end, so each early return frees whatever was made so far.
    auto reader = std::make_unique<IGetFrame>();
    reader->format = OpenInput(stream->file->path);
    // The file is opened again by its path and may have changed meanwhile, so the index is checked
    // against the new demuxer.
    if (!reader->format || unsigned(stream->index) >= reader->format->nb_streams)
        return nullptr;
    reader->index = stream->index;
    const AVStream* s = reader->format->streams[reader->index];
    const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
    reader->codec = avcodec_alloc_context3(decoder);
    reader->packet = av_packet_alloc();
    reader->picture = av_frame_alloc();
    reader->incoming = av_frame_alloc();
    // A missing decoder is caught here together with failed allocations; avcodec_alloc_context3
    // accepts a null decoder.
    if (!decoder || !reader->codec || !reader->packet || !reader->picture || !reader->incoming ||
        avcodec_parameters_to_context(reader->codec, s->codecpar) < 0)
        return nullptr;
    // These settings must be in place before avcodec_open2. The flag makes decoders report errors
    // they would otherwise pass over.
    reader->codec->thread_count = 1;
    reader->codec->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(reader->codec, decoder, nullptr) < 0)
        return nullptr;
    reader->start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    reader->wantedBits = bits;
    // Taken only once nothing more can fail, and paired with setting stream, since the destructor
    // releases the reference whenever stream is set.
    AVIStreamAddRef(stream);
    reader->stream = stream;
    return reader.release();
}

LPVOID AVIStreamGetFrame(PGETFRAME frames, LONG position) {
    if (!frames || position < 0 || position >= AVIStreamLength(frames->stream))
        return nullptr;
    // Files without an index cannot seek: far frames are then decoded up to.
    const bool behind = frames->pictureIndex >= 0 && position < frames->pictureIndex;
    // From frame 10, position 42 is decoded up to and 43 is sought. A failed seek matters only
    // when going back, as the decoder can still run forward.
    if (behind || position > frames->pictureIndex + kSeekDistance)
        if (!frames->SeekTo(position) && behind)
            return nullptr;
    while (frames->pictureIndex < position)
        if (!frames->DecodeNext())
            return nullptr;
    return frames->MakeDib() ? frames->dib.data() : nullptr;
}

// Frees the last picture handed out as well; null is accepted, as delete ignores it.
HRESULT AVIStreamGetFrameClose(PGETFRAME frames) {
    delete frames;
    return AVIERR_OK;
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, AVISTREAMINFOA* info) {
    if (!stream)
        return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file || !info || !file->writer)
        return AVIERR_BADPARAM;
    int index = 0;
    const HRESULT result = file->writer->AddStream(*info, &index);
    if (result == AVIERR_OK)
        *stream = new IAVIStream(file, index);
    return result;
}

// The position argument is ignored: a stream has one format, set before the first sample of the
// file.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG, LPVOID format, LONG size) {
    if (!stream || !stream->file->writer)
        return AVIERR_BADPARAM;
    return stream->file->writer->SetFormat(stream->index, format, size);
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG bufferSize,
                       DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
    // Cleared ahead of the checks, so callers see zero after a refusal as well.
    if (samplesWritten)
        *samplesWritten = 0;
    if (bytesWritten)
        *bytesWritten = 0;
    // One frame is written per call, which lets the writer compare the buffer size with the exact
    // frame size.
    if (!stream || !stream->file->writer || samples != 1 || start < 0)
        return AVIERR_BADPARAM;
    const HRESULT result =
        stream->file->writer->Write(stream->index, start, buffer, bufferSize, flags);
    if (result == AVIERR_OK) {
        if (samplesWritten)
            *samplesWritten = 1;
        // Counts this frame's bytes only; the empty packets put in for skipped positions are not
        // reported.
        if (bytesWritten)
            *bytesWritten = bufferSize;
    }
    return result;
}
