// Windows icon and cursor files: image blocks in the icon-image form (an information
// header whose height counts the colour bitmap and the mask, the colour table, the colour
// bits and the mask bits) collected and written with their directory.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/QORFileObject.h"
#include "runtime/QORResult.h"

#include <cstdint>

constexpr std::uint16_t IconFileTypeIcon = 1;
constexpr std::uint16_t IconFileTypeCursor = 2;
// Bytes of one directory entry in the file.
constexpr unsigned IconDirectoryEntryBytes = 16;
// Bytes of the information header that starts every image block.
constexpr unsigned IconImageHeaderBytes = 40;

class EWin32IconFile : public QORObject {
    QOR_DECLARE_CLASS(EWin32IconFile, QORObject)

public:
    EWin32IconFile() = default;
    ~EWin32IconFile() override;
    EWin32IconFile(const EWin32IconFile&) = delete;
    EWin32IconFile& operator=(const EWin32IconFile&) = delete;

    // Keeps a copy of the block. The directory entry's 16 bytes are taken as given, or,
    // without them, derived from the block's header (1 when the block has none). 0 or 1.
    QORRESULT AddImage(const void* bytes, unsigned length, const void* entry);
    // The header, the directory and the blocks; null (0) or a message.
    QORRESULT WriteFile(QORFileObject* file, std::uint16_t type);

    unsigned GetImageCount() const { return images_.GetCount(); }

private:
    // One image block: its own copy of the bytes.
    class EImage : public QORObject {
        QOR_DECLARE_CLASS(EImage, QORObject)

    public:
        EStreamBuffer buffer;
        const std::uint8_t* bytes = nullptr;
        unsigned length = 0;
    };
    class EEntry : public QORObject {
        QOR_DECLARE_CLASS(EEntry, QORObject)

    public:
        std::uint8_t bytes[IconDirectoryEntryBytes] = {};
    };

    EObjArray<EImage> images_;
    EObjArray<EEntry> entries_;
};
