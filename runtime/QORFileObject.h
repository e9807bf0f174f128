// The abstract file: the one stream through which the library reads and writes disk
// files, memory blocks, stream buffers and records inside container files alike.
#pragma once

#include "runtime/QORCriticalSection.h"
#include "runtime/QORResult.h"

#include <cstdint>

// Attribute and open-mode bits.
constexpr int QOR_FILE_CREATE = 0x01;
constexpr int QOR_FILE_READ = 0x02;
constexpr int QOR_FILE_WRITE = 0x04;
constexpr int QOR_FILE_SHARE_READ = 0x10;
constexpr int QOR_FILE_SHARE_WRITE = 0x20;

// Seek methods.
constexpr int QOR_SEEK_BEGIN = 0;
constexpr int QOR_SEEK_CURRENT = 1;
constexpr int QOR_SEEK_END = 2;

class QORFileObject : public QORObject {
public:
    QORFileObject() = default;
    QORFileObject(const QORFileObject&) = delete;
    QORFileObject& operator=(const QORFileObject&) = delete;

    QOR_DECLARE_CLASS(QORFileObject, QORObject)

    // A new, independent file object over the same content; null on failure.
    virtual QORFileObject* Duplicate() = 0;
    // Bytes transferred; 0 on failure.
    virtual unsigned Read(void* buffer, unsigned bytes) = 0;
    virtual unsigned Write(const void* data, unsigned bytes) = 0;
    virtual unsigned GetLength() = 0;
    // The new position; method is one of the QOR_SEEK_ values.
    virtual unsigned Seek(int offset, int method) = 0;
    virtual unsigned GetPosition() = 0;
    // Ends the file at the current position. Not supported here: 1.
    virtual QORRESULT SetEndOfFile();
    virtual std::uint64_t GetLargeLength();
    virtual std::uint64_t SeekLarge(std::int64_t offset, int method);
    virtual std::uint64_t GetLargePosition();
    // Opens a file named relative to this one; the caller owns it. Here: the related
    // file's answer, or null without one.
    virtual QORFileObject* OpenRelativeFile(const char16_t* path, int mode);

    // How the file is open (the QOR_FILE_ bits); 0 when closed.
    int GetAttributes() const { return attributes_; }
    // The file beneath a wrapping file, or null; not owned.
    QORFileObject* GetRelatedFile() const { return relatedFile_; }
    void SetRelatedFile(QORFileObject* file) { relatedFile_ = file; }

    // Every operation of the disk, memory and stream kinds holds this lock.
    void Lock() { lock_.Lock(); }
    void Unlock() { lock_.Unlock(); }

protected:
    QORCriticalSection lock_;
    int attributes_ = 0;
    QORFileObject* relatedFile_ = nullptr;
};
