/*
 * Puts one lock around each operation of the byte queue, so that a reader and a writer on
 * different threads don't interleave within a call.
 */
#include "runtime/EStreamFileBuffer.h"

#include <algorithm>
#include <cstdint>

QORFileObject* EStreamFileBuffer::Duplicate() {
    return new EStreamFileBuffer;
}

unsigned EStreamFileBuffer::Read(void* buffer, unsigned bytes) {
    QORScopedLock guard(lock_);
    return EStreamBuffer::Read(buffer, bytes);
}

unsigned EStreamFileBuffer::Write(const void* data, unsigned bytes) {
    QORScopedLock guard(lock_);
    return EStreamBuffer::Write(data, bytes);
}

unsigned EStreamFileBuffer::GetLength() {
    QORScopedLock guard(lock_);
    return EStreamBuffer::GetLength();
}

unsigned EStreamFileBuffer::Seek(int offset, int method) {
    QORScopedLock guard(lock_);
    std::int64_t count = offset;
    if (method == QOR_SEEK_END)
        count += EStreamBuffer::GetLength();
    unsigned char scratch[4096];
    // Bytes are dropped by reading them into scratch, under one lock for the whole run; an empty
    // queue ends it early.
    while (count > 0 && EStreamBuffer::GetLength() > 0)
        count -=
            EStreamBuffer::Read(scratch, unsigned(std::min<std::int64_t>(count, sizeof scratch)));
    return 0;
}
