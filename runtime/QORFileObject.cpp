/*
 * Supplies default answers for file kinds: 64-bit lengths and positions come from the 32-bit
 * virtuals, and relative opens pass down the chain of related files.
 */
#include "runtime/QORFileObject.h"

QORRESULT QORFileObject::SetEndOfFile() {
    return QOR_FAILURE;
}

std::uint64_t QORFileObject::GetLargeLength() {
    return GetLength();
}

std::uint64_t QORFileObject::SeekLarge(std::int64_t offset, int method) {
    return Seek(static_cast<int>(offset), method);
}

std::uint64_t QORFileObject::GetLargePosition() {
    return GetPosition();
}

QORFileObject* QORFileObject::OpenRelativeFile(const char16_t* path, int mode) {
    return relatedFile_ ? relatedFile_->OpenRelativeFile(path, mode) : nullptr;
}
