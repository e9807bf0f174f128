// A disk file over a system file handle.
#pragma once

#include "host/files.h"
#include "runtime/EString.h"
#include "runtime/QORFileObject.h"

class ERawFile : public QORFileObject {
public:
    ERawFile() = default;
    ~ERawFile() override;

    QOR_DECLARE_CLASS(ERawFile, QORFileObject)

    // mode: QOR_FILE_ bits; with QOR_FILE_CREATE a new, empty file, else an existing
    // one. Closes any open file first. 0 on success, 1 on failure.
    QORRESULT Open(const char* path, int mode);
    // Takes a duplicate of `handle` with the access of mode's read and write bits; the
    // path becomes empty.
    // A file that does not exist yet, made with mode's access: 1, with ERROR_FILE_EXISTS as
    // the last error, when the name is taken (a symbolic link included).
    QORRESULT CreateNew(const char* path, int mode);
    // `path` opened as Open does, but taken beneath `directory`: neither ".." nor a symbolic
    // link may lead out of it, and an absolute path is refused. With createDirectories the
    // missing directories of `path` are made first, beneath it too.
    QORRESULT OpenBeneath(const char* directory, const char* path, int mode,
                          bool createDirectories);
    QORRESULT AttachDuplicateHandle(HANDLE handle, int mode);
    void Close();

    // An open readable file is opened again by path, so that the copy has its own
    // position; otherwise the copy shares this one's handle position.
    QORFileObject* Duplicate() override;
    unsigned Read(void* buffer, unsigned bytes) override;
    unsigned Write(const void* data, unsigned bytes) override;
    unsigned GetLength() override;
    unsigned Seek(int offset, int method) override;
    unsigned GetPosition() override;
    QORRESULT SetEndOfFile() override;
    std::uint64_t GetLargeLength() override;
    std::uint64_t SeekLarge(std::int64_t offset, int method) override;
    std::uint64_t GetLargePosition() override;
    // Resolved against this file's directory.
    QORFileObject* OpenRelativeFile(const char16_t* path, int mode) override;

    // Each non-null argument receives that time of the file in local time.
    QORRESULT GetFileTime(SYSTEMTIME* created, SYSTEMTIME* lastAccess, SYSTEMTIME* lastWrite);

    HANDLE GetFileHandle() const { return handle_; }
    // The full path given to Open; empty for an attached handle or a closed file.
    const char* GetFilePath() const { return path_.GetBuffer() ? path_.GetBuffer() : ""; }
    // The file-name part of that path.
    const char* GetFileName() const { return fileName_ ? fileName_ : GetFilePath(); }

private:
    QORRESULT OpenWith(const char* path, int mode, DWORD disposition);
    // Takes an opened handle, keeping the full path of `path`.
    void AdoptLocked(HANDLE handle, int mode, const char* path);
    void CloseLocked();

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    EString path_;
    const char* fileName_ = nullptr;
};

// The file as a disk file, or null when it is none (or null).
ERawFile* DynamicCastToERawFile(QORFileObject* file);
