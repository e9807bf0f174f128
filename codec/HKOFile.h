// The reader of the maker's raster image, animation and sound file. Opening reads every
// header record into fields of its own and can stop inside the first key frame, so that a
// decode context laid over the file reads the frame's coded stream directly.
#pragma once

#include "codec/HKOFileHeader.h"
#include "codec/LBTFile.h"
#include "runtime/EWideString.h"

#include <cstdint>

// How far Open goes.
constexpr int HKO_OPEN_CONTAINER = 0;
constexpr int HKO_OPEN_HEADER = 1; // the header records read
constexpr int HKO_OPEN_STREAM = 2; // inside "Stream  "
constexpr int HKO_OPEN_FRAME = 3;  // inside the first "ImageFrm"

// Presence flags: which records the last Open read whole.
constexpr std::uint32_t HKO_HAS_FILE_HEADER = 0x01;
constexpr std::uint32_t HKO_HAS_PREVIEW_INFO = 0x02;
constexpr std::uint32_t HKO_HAS_IMAGE_INFO = 0x04;
constexpr std::uint32_t HKO_HAS_SOUND_INFO = 0x08;
constexpr std::uint32_t HKO_HAS_COPYRIGHT = 0x10;
constexpr std::uint32_t HKO_HAS_DESCRIPTION = 0x20;
constexpr std::uint32_t HKO_HAS_PALETTE = 0x40;
constexpr std::uint32_t HKO_HAS_SEQUENCE = 0x80;

class HKOFile : public LBTFile {
public:
    HKOFile() = default;
    ~HKOFile() override;
    HKOFile(const HKOFile&) = delete;
    HKOFile& operator=(const HKOFile&) = delete;

    QOR_DECLARE_CLASS(HKOFile, LBTFile)

    // Reads `file` (not owned) to the depth. Null on success; 1 or another small code when
    // the container cannot be opened or a needed record is missing; else a fixed message.
    // After a failure the owner closes or deletes the file.
    QORRESULT Open(QORFileObject* file, int depth);

    // The play-sequence entries; `count` receives their number, set even when the record
    // was cut short (presence bit HKO_HAS_SEQUENCE tells).
    const HKOSequenceEntry* GetSequenceTable(std::uint32_t* count) const {
        if (count)
            *count = SequenceCount;
        return Sequence;
    }

    // Read directly by the file's users.
    std::uint32_t PresenceFlags = 0;
    HKOFileHeader FileHeader{};
    HKOImageInfoHeader PreviewInfo{};
    HKOImageInfoHeader ImageInfo{};
    HKOSoundInfoHeader SoundInfo{};
    // Valid when HKO_HAS_PALETTE is set.
    std::uint32_t Palette[HKO_PALETTE_ENTRIES]{};
    // Replaced only when their records are present.
    EWideString Copyright;
    EWideString Description;
    std::uint32_t SequenceCount = 0;
    HKOSequenceEntry* Sequence = nullptr; // on the library heap

private:
    QORRESULT ReadFileHeader();
    void ReadHeaderRecords();
    void ReadHeaderRecord(const std::uint8_t* identifier);
    // Reads the whole record into `into` and sets `flag` when it came whole.
    void ReadFixed(void* into, unsigned size, std::uint32_t flag);
    void ReadSequence();
    void ReadText(EWideString& text);
    QORRESULT FindFirstFrame();
    void ReadPalette();
    void FreeSequence();
};
