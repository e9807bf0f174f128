/*
 * Carries file operations across the plug-in boundary in both directions. FillRecord points a
 * record's function pointers at the Stream functions here, which turn each call back into one on
 * the QORFileObject in record->file; the two makers differ in where the record lives and which
 * Release they install. ZUNPluginStreamFile goes the other way, passing each file operation to
 * whatever functions its record holds.
 */
#include "script/runtime/object/ZUNPluginStream.h"

#include "runtime/ERawFile.h"
#include "runtime/QORHeap.h"

namespace {

// A null record and a record whose file was cleared by a release both give null, which the numeric
// stream functions answer with 0.
QORFileObject* FileOf(ZUNPluginStream* record) {
    return record ? static_cast<QORFileObject*>(record->file) : nullptr;
}

void DeleteOwnedFile(ZUNPluginStream* record) {
    if (record->ownsFile)
        delete FileOf(record);
    record->file = nullptr;
    record->ownsFile = 0;
}

// A record the host lent for one call ends its loan: the file stays its owner's and the
// record where it lives.
void ReleaseLentRecord(ZUNPluginStream* record) {
    if (!record)
        return;
    record->file = nullptr;
    record->ownsFile = 0;
}

void ReleaseHeapRecord(ZUNPluginStream* record) {
    if (!record)
        return;
    // The file goes first, because its pointer and ownership flag are read from the record freed
    // next.
    DeleteOwnedFile(record);
    qorHeapFree(nullptr, record, 0);
}

uint32_t StreamRead(ZUNPluginStream* record, void* buffer, uint32_t size) {
    QORFileObject* file = FileOf(record);
    return file ? file->Read(buffer, size) : 0;
}

uint32_t StreamWrite(ZUNPluginStream* record, const void* buffer, uint32_t size) {
    QORFileObject* file = FileOf(record);
    return file ? file->Write(buffer, size) : 0;
}

uint32_t StreamGetLength(ZUNPluginStream* record) {
    QORFileObject* file = FileOf(record);
    return file ? file->GetLength() : 0;
}

uint32_t StreamSeek(ZUNPluginStream* record, int32_t offset, int32_t origin) {
    QORFileObject* file = FileOf(record);
    return file ? file->Seek(offset, origin) : 0;
}

uint32_t StreamGetPosition(ZUNPluginStream* record) {
    QORFileObject* file = FileOf(record);
    return file ? file->GetPosition() : 0;
}

uint32_t StreamSetEndOfFile(ZUNPluginStream* record) {
    QORFileObject* file = FileOf(record);
    return file ? static_cast<uint32_t>(file->SetEndOfFile()) : 0;
}

const char* StreamGetFilePath(ZUNPluginStream* record) {
    ERawFile* file = DynamicCastToERawFile(FileOf(record));
    return file ? file->GetFilePath() : nullptr;
}

// Leaves Release unset: each maker must install the one that fits where its record lives.
void FillRecord(ZUNPluginStream* record, QORFileObject* file, bool ownsFile) {
    record->Read = &StreamRead;
    record->Write = &StreamWrite;
    record->GetLength = &StreamGetLength;
    record->Seek = &StreamSeek;
    record->GetPosition = &StreamGetPosition;
    record->SetEndOfFile = &StreamSetEndOfFile;
    record->GetFilePath = &StreamGetFilePath;
    record->file = file;
    record->ownsFile = ownsFile ? 1 : 0;
}

} // namespace

void InitPluginStream(ZUNPluginStream* record, QORFileObject* file) {
    FillRecord(record, file, false);
    record->Release = &ReleaseLentRecord;
}

ZUNPluginStream* CreatePluginStream(QORFileObject* file, bool ownsFile) {
    auto* record = static_cast<ZUNPluginStream*>(
        qorHeapAllocate(nullptr, sizeof(ZUNPluginStream), QOR_HEAP_ZERO_FILL));
    // On this path a file passed with ownsFile true is not deleted, so it is still the caller's to
    // free.
    if (!record)
        return nullptr;
    FillRecord(record, file, ownsFile);
    record->Release = &ReleaseHeapRecord;
    return record;
}

// A lent record that was released has a null file and deletes nothing here. The fields are not
// cleared after a delete, so call this once per record and don't use its file afterwards.
void ReleaseClaimedStreamFile(ZUNPluginStream* record, QORFileObject* lent) {
    if (record->file && record->ownsFile && record->file != lent)
        delete FileOf(record);
}

ZUNPluginStreamFile::ZUNPluginStreamFile(ZUNPluginStream* stream) : stream_(stream) {
    // The create bit lets a container be started over the record; readers ignore it.
    attributes_ = QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE;
}

// The duplicate shares the same record, so both objects act on one stream and its one position,
// and the record must outlive both.
QORFileObject* ZUNPluginStreamFile::Duplicate() {
    return new ZUNPluginStreamFile(stream_);
}

unsigned ZUNPluginStreamFile::Read(void* buffer, unsigned bytes) {
    return stream_->Read(stream_, buffer, bytes);
}

unsigned ZUNPluginStreamFile::Write(const void* data, unsigned bytes) {
    return stream_->Write(stream_, data, bytes);
}

unsigned ZUNPluginStreamFile::GetLength() {
    return stream_->GetLength(stream_);
}

unsigned ZUNPluginStreamFile::Seek(int offset, int method) {
    return stream_->Seek(stream_, offset, method);
}

unsigned ZUNPluginStreamFile::GetPosition() {
    return stream_->GetPosition(stream_);
}

// Reverses the cast in StreamSetEndOfFile, so a host file's result code comes back unchanged
// through the record.
QORRESULT ZUNPluginStreamFile::SetEndOfFile() {
    return static_cast<QORRESULT>(stream_->SetEndOfFile(stream_));
}
