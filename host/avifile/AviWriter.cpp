/*
 * Builds an AVI file from uncompressed bitmap frames by driving FFmpeg's muxer. The calls run in a
 * fixed order: Create, then AddStream and SetFormat for the streams, then Write. The first Write
 * goes through Start, which writes the header and so settles the streams and their formats. Each
 * stream keeps its own next position, and Write fills skipped positions with empty packets. A
 * failed start is remembered in failed_, which stops later writes and the trailer.
 */
#include "AviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>

namespace host::avifile {
namespace {

// Pictures beyond this many pixels are refused.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;
// Packet sizes and the byte count given to Write are signed 32-bit values, so a larger frame could
// not be passed on.
constexpr std::uint64_t kMaxFrameBytes = 0x7FFFFFFF;
constexpr std::uint32_t kHeaderBytes = sizeof(BITMAPINFOHEADER);
constexpr DWORD kUncompressed = 0;
// Extradata ending in this tells the muxer the rows are bottom-up (positive height).
constexpr char kBottomUp[] = "BottomUp";

bool SupportedDepth(WORD bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Depths 1, 4 and 8 share the default case; SetFormat has already refused what SupportedDepth does
// not list.
AVPixelFormat PixelFormatOf(WORD bits) {
    switch (bits) {
    case 16:
        return AV_PIX_FMT_RGB555LE;
    case 24:
        return AV_PIX_FMT_BGR24;
    case 32:
        return AV_PIX_FMT_BGRA;
    default:
        return AV_PIX_FMT_PAL8;
    }
}

} // namespace

struct AviWriter::Stream {
    AVStream* stream = nullptr;
    AVRational sampleTime{1, 1}; // seconds a sample: scale / rate
    std::int64_t next = 0;       // the first position not written yet
    std::uint64_t frameBytes = 0;
    bool formatSet = false;
};

std::unique_ptr<AviWriter> AviWriter::Create(const std::string& path) {
    std::unique_ptr<AviWriter> writer(new AviWriter);
    if (avformat_alloc_output_context2(&writer->output_, nullptr, "avi", nullptr) < 0)
        return nullptr;
    std::string url = "file:" + path;
    for (char& c : url)
        if (c == '\\')
            c = '/';
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int result =
        avio_open2(&writer->output_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    // avio_open2 leaves the options it did not use in the dictionary, so it is freed whether the
    // open succeeded or not.
    av_dict_free(&options);
    return result < 0 ? nullptr : std::move(writer);
}

AviWriter::~AviWriter() {
    if (!output_)
        return;
    // Streams without samples still get a header here. With no streams at all, neither header nor
    // trailer is written.
    if (!started_ && !streams_.empty())
        Start();
    if (started_ && !failed_)
        av_write_trailer(output_);
    avio_closep(&output_->pb);
    avformat_free_context(output_);
}

HRESULT AviWriter::AddStream(const AVISTREAMINFOA& info, int* index) {
    if (info.fccType != streamtypeVIDEO)
        return AVIERR_UNSUPPORTED;
    // AVRational holds ints, hence the upper bounds on scale and rate.
    if (started_ || info.dwScale == 0 || info.dwRate == 0 || info.dwScale > 0x7FFFFFFF ||
        info.dwRate > 0x7FFFFFFF)
        return AVIERR_BADPARAM;
    auto stream = std::make_unique<Stream>();
    stream->stream = avformat_new_stream(output_, nullptr);
    if (!stream->stream)
        return AVIERR_MEMORY;
    stream->sampleTime = AVRational{int(info.dwScale), int(info.dwRate)};
    stream->stream->time_base = stream->sampleTime;
    stream->stream->avg_frame_rate = av_inv_q(stream->sampleTime);
    *index = static_cast<int>(streams_.size());
    streams_.push_back(std::move(stream));
    return AVIERR_OK;
}

HRESULT AviWriter::SetFormat(int index, const void* format, LONG size) {
    if (index < 0 || std::size_t(index) >= streams_.size() || !format || size < LONG(kHeaderBytes))
        return AVIERR_BADPARAM;
    Stream& s = *streams_[index];
    if (started_ || s.formatSet)
        return AVIERR_UNSUPPORTED;
    BITMAPINFOHEADER header;
    std::memcpy(&header, format, kHeaderBytes);
    // Widened before abs, since the lowest 32-bit height has no positive counterpart in 32 bits.
    const std::int64_t width = header.biWidth, height = std::abs(std::int64_t{header.biHeight});
    if (header.biSize != kHeaderBytes || header.biCompression != kUncompressed || width <= 0 ||
        height == 0 || width * height > kMaxPixels || !SupportedDepth(header.biBitCount))
        return AVIERR_BADFORMAT;
    const std::uint64_t colours = header.biBitCount <= 8 ? 1u << header.biBitCount : 0;
    // Zero means a full table and larger claims are cut to it: at 8 bits, 0 gives 256 entries, 10
    // gives 10 and 300 gives 256.
    const std::uint64_t tableEntries =
        std::min<std::uint64_t>(header.biClrUsed ? header.biClrUsed : colours, colours);
    if (kHeaderBytes + 4 * tableEntries > std::uint64_t(size))
        return AVIERR_BADFORMAT;
    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
    // so 16 bytes.
    s.frameBytes = (std::uint64_t(width) * header.biBitCount + 31) / 32 * 4 * std::uint64_t(height);
    if (s.frameBytes > kMaxFrameBytes)
        return AVIERR_BADFORMAT;

    AVCodecParameters* par = s.stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->codec_tag = 0;
    par->width = int(width);
    par->height = int(height);
    par->bits_per_coded_sample = header.biBitCount;
    par->format = PixelFormatOf(header.biBitCount);
    // The colour table, padded to the depth's entries, and the bottom-up mark.
    const std::size_t tableBytes = 4 * colours;
    // sizeof counts the closing zero, so the mark takes nine bytes.
    const std::size_t markBytes = header.biHeight > 0 ? sizeof kBottomUp : 0;
    if (tableBytes + markBytes > 0) {
        // Zeroed memory leaves the colours missing from a short table black. The stream's
        // parameters own the block and free it with the context.
        par->extradata = static_cast<std::uint8_t*>(
            av_mallocz(tableBytes + markBytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return AVIERR_MEMORY;
        par->extradata_size = int(tableBytes + markBytes);
        std::memcpy(par->extradata, static_cast<const std::uint8_t*>(format) + kHeaderBytes,
                    4 * tableEntries);
        std::memcpy(par->extradata + tableBytes, kBottomUp, markBytes);
    }
    s.formatSet = true;
    return AVIERR_OK;
}

bool AviWriter::Start() {
    // Set before anything can fail, so the header is tried only once. A single stream without a
    // format fails the whole file.
    started_ = true;
    for (const auto& s : streams_)
        failed_ |= !s->formatSet;
    failed_ = failed_ || avformat_write_header(output_, nullptr) < 0;
    return !failed_;
}

HRESULT AviWriter::WriteSample(Stream& s, std::int64_t position, const void* data, LONG bytes,
                               bool key) {
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return AVIERR_MEMORY;
    // The packet only borrows the caller's bytes: with no buffer reference set, av_packet_free
    // leaves them alone.
    packet->data = static_cast<std::uint8_t*>(const_cast<void*>(data));
    packet->size = bytes;
    packet->stream_index = s.stream->index;
    // The muxer may change the stream's time base when it writes the header, so positions are
    // converted: 3 at 1/25 becomes 6 at 1/50.
    packet->pts = packet->dts = av_rescale_q(position, s.sampleTime, s.stream->time_base);
    packet->duration = av_rescale_q(1, s.sampleTime, s.stream->time_base);
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    const int result = av_write_frame(output_, packet);
    av_packet_free(&packet);
    return result < 0 ? AVIERR_FILEOPEN : AVIERR_OK;
}

HRESULT AviWriter::Write(int index, LONG start, const void* data, LONG bytes, DWORD flags) {
    if (index < 0 || std::size_t(index) >= streams_.size())
        return AVIERR_BADPARAM;
    Stream& s = *streams_[index];
    // Positions must rise within a stream, and since next starts at 0 this also refuses negative
    // ones.
    if (!s.formatSet || !data || bytes < 0 || std::uint64_t(bytes) != s.frameBytes ||
        start < s.next)
        return AVIERR_BADPARAM;
    if (!started_ && !Start())
        return AVIERR_FILEOPEN;
    if (failed_)
        return AVIERR_FILEOPEN;
    static const std::uint8_t kNothing = 0;
    // With next at 2 and start at 5, empty packets go to 2, 3 and 4. If one fails, next stays at
    // that position.
    for (; s.next < start; ++s.next)
        if (HRESULT result = WriteSample(s, s.next, &kNothing, 0, false); result != AVIERR_OK)
            return result;
    const HRESULT result = WriteSample(s, start, data, bytes, flags & AVIIF_KEYFRAME);
    if (result == AVIERR_OK)
        s.next = start + 1;
    return result;
}

} // namespace host::avifile
