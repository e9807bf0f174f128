// A first-in first-out byte queue seen as a file: what is written is read back once, in
// order.
#pragma once

#include "runtime/EStreamBuffer.h"
#include "runtime/QORFileObject.h"

class EStreamFileBuffer : public QORFileObject, public EStreamBuffer {
public:
    EStreamFileBuffer() { attributes_ = QOR_FILE_READ | QOR_FILE_WRITE; }

    // An EStreamBuffer name yields the second base.
    QOR_DECLARE_CLASS_OF_TWO(EStreamFileBuffer, QORFileObject, EStreamBuffer)

    // A new, empty queue.
    QORFileObject* Duplicate() override;
    unsigned Read(void* buffer, unsigned bytes) override;
    unsigned Write(const void* data, unsigned bytes) override;
    unsigned GetLength() override;
    // Drops `offset` bytes from the head (method 2 adds the queued length first; 0 and 1
    // both drop `offset`); a count below 0 drops nothing. Always 0.
    unsigned Seek(int offset, int method) override;
    unsigned GetPosition() override { return 0; }
    QORRESULT SetEndOfFile() override { return QOR_FAILURE; }
};
