// The File's text lines and raw values. Lines are gathered from a read-ahead block, which
// is given back to the file (Settle) before anything else moves its position.
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Moves lines and raw values between the script's objects and the open file. ReadLine gathers
// bytes from the read-ahead block, strips the line end, decodes the text and stores it by the
// destination's type; WriteLine goes the other way through WriteText and Put. ReadData and
// WriteData pick a transfer by the object's type code, and ReadRaw drains the block before asking
// the file, so lines and raw reads can be mixed. Reads call Flush first to get held writes into
// the file, and Put gives unread bytes back before it writes.
constexpr unsigned kReadAheadBytes = 16384;
// Copies between Files and reads into Strings go in pieces of this size.
constexpr unsigned kCopyPiece = 65536;
constexpr char kBadConversion[] = "不正な型変換です。";
constexpr char16_t kLineEnd[] = u"\r\n";

// Integer and Real transfers: what a size asks of each.
unsigned IntegerBytes(std::int64_t size) {
    // Zero and negative sizes mean 4 bytes, and larger sizes stop at 8: 0 gives 4, 3 gives 3, 12
    // gives 8.
    return size < 1 ? 4 : size > 8 ? 8 : unsigned(size);
}
unsigned RealBytes(std::int64_t size) {
    // Sizes 1 to 3 fit no floating-point form, and callers take the 0 as a refusal. Sizes 4 to 7
    // mean a float; the rest, zero and negatives included, a double.
    if (size >= 1 && size <= 3)
        return 0;
    return size >= 4 && size <= 7 ? 4 : 8;
}

void AppendDecimal(EWideString* out, std::uint64_t magnitude) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615. Digits come out lowest
    // first and are appended in reverse; the do loop lets zero give one digit.
    char16_t digits[20];
    int count = 0;
    do {
        digits[count++] = char16_t(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (count)
        out->AppendChar(digits[--count]);
}

void AppendInteger(EWideString* out, std::int64_t value) {
    if (value < 0)
        out->AppendChar(u'-');
    // Negating in unsigned arithmetic also covers the smallest value, whose magnitude
    // 9223372036854775808 has no signed 64-bit form.
    AppendDecimal(out, value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value));
}

} // namespace

void FormatFileReal(EWideString* out, double value) {
    constexpr double kScale = 1e9;
    constexpr std::int64_t kScaleInteger = 1000000000;
    // Negative zero is let through without a sign.
    if (std::signbit(value) && value != 0.0) {
        out->AppendChar(u'-');
        value = -value;
    }
    const double scaled = value * kScale + 0.5;
    // Written as a negated "less than" so that NaN lands here too. The limit applies after scaling
    // by 1e9, so values from about 9.2e9 up give "0.0"; 1e10, for instance, scales to 1e19.
    if (!(scaled < 9223372036854775808.0)) {
        *out += u"0.0";
        return;
    }
    // Taken from the rounded number so that a carry reaches it: 0.9999999999 scales to about
    // 1000000000.4 with the half added, giving 1 and no fraction.
    const std::int64_t integerPart = std::int64_t(scaled) / kScaleInteger;
    AppendDecimal(out, std::uint64_t(integerPart));
    out->AppendChar(u'.');
    std::int64_t fraction = std::int64_t(std::floor(kScale * (value - double(integerPart)) + 0.5));
    // Stops once nothing is left, so trailing zeros are not written: 1.5 has fraction 500000000
    // and gives "1.5", 0.05 gives "0.05", and 2.0 ends at its point as "2.".
    for (std::int64_t place = kScaleInteger / 10; fraction > 0 && place > 0; place /= 10) {
        out->AppendChar(char16_t(u'0' + fraction / place));
        fraction %= place;
    }
}

unsigned ZUNFile::ReadRaw(void* buffer, unsigned bytes) {
    // With 10 bytes unread and 25 asked for, 10 come from the block and 15 from the file. The
    // block is not refilled here, and a smaller result means the file gave less than asked.
    unsigned done = std::min(bytes, aheadEnd_ - aheadStart_);
    if (done) {
        std::memcpy(buffer, readAhead_.get() + aheadStart_, done);
        aheadStart_ += done;
    }
    if (done < bytes)
        done += currentFile_->Read(static_cast<unsigned char*>(buffer) + done, bytes - done);
    return done;
}

// The bytes up to the next line feed (a whole 0x000A unit in UTF-16), which is consumed;
// at the end of the file whatever is left.
bool ZUNFile::GatherLine(std::string* line) {
    const bool units = encoding == kEncodingUtf16;
    if (!readAhead_)
        readAhead_.reset(new unsigned char[kReadAheadBytes]);
    for (;;) {
        // A line may run over several blocks; what was gathered stays in the line while the next
        // block is read.
        if (aheadStart_ == aheadEnd_) {
            aheadStart_ = 0;
            aheadEnd_ = currentFile_->Read(readAhead_.get(), kReadAheadBytes);
            if (!aheadEnd_)
                return true;
        }
        const char* piece = reinterpret_cast<const char*>(readAhead_.get()) + aheadStart_;
        const unsigned count = aheadEnd_ - aheadStart_;
        if (!units) {
            const void* feed = std::memchr(piece, 0x0A, count);
            const unsigned taken = feed ? unsigned(static_cast<const char*>(feed) - piece) : count;
            line->append(piece, taken);
            // Steps over the line feed without storing it: for "ab", a feed and "cd", two bytes
            // are taken and the start moves by three.
            aheadStart_ += feed ? taken + 1 : taken;
            if (feed)
                return true;
            continue;
        }
        for (unsigned i = 0; i < count; ++i) {
            line->push_back(piece[i]);
            const std::size_t size = line->size();
            // Pairs are counted from the start of the line, not of the block, so a unit split
            // between two blocks is still recognised. The even size matters: the bytes 41 0A 00 42
            // are two units, and the 0A 00 across them is no line end.
            if (size % 2 == 0 && (*line)[size - 2] == 0x0A && (*line)[size - 1] == 0) {
                line->resize(size - 2);
                aheadStart_ += i + 1;
                return true;
            }
        }
        aheadStart_ = aheadEnd_;
    }
}

QORRESULT ZUNFile::ReadLine(ZUNObject* destination) {
    if (!CanRead())
        return QOR_FAILURE;
    // Flush and not Settle: giving the unread block back would make every line read it from the
    // file again.
    Flush();
    std::string line;
    GatherLine(&line);
    const bool units = encoding == kEncodingUtf16;
    // The feed is already gone, so a carriage return left at the end belonged to the line end.
    // Elsewhere in the line it is kept.
    if (units && line.size() >= 2 && line[line.size() - 2] == 0x0D && line.back() == 0)
        line.resize(line.size() - 2);
    else if (!units && !line.empty() && line.back() == 0x0D)
        line.pop_back();
    EWideString text;
    // By now the line is consumed, so a failed decoding, like an unsuitable destination below,
    // still leaves the position after it.
    if (QORRESULT result = DecodeText(text, line.data(), unsigned(line.size()), encoding))
        return result;
    const char16_t* units16 = text.GetBuffer() ? text.GetBuffer() : u"";
    if (ZUNString* string = DynamicCastToString(destination)) {
        string->text = units16;
    } else if (ZUNInteger* integer = DynamicCastToInteger(destination)) {
        EStreamWideString parser(units16);
        // The parsed number is narrowed to a signed 32-bit value before it is stored in the 64-bit
        // Integer.
        integer->Store(std::int64_t(std::int32_t(parser.NextInteger())));
    } else if (ZUNReal* real = DynamicCastToReal(destination)) {
        EStreamWideString parser(units16);
        real->value = parser.NextRealNumber();
    } else {
        // The message travels as a pointer in the result, so callers must tell it apart from the
        // plain 0 and 1.
        return reinterpret_cast<QORRESULT>(kBadConversion);
    }
    return QOR_SUCCESS;
}

// The text written: UTF-16 units as they are, else the encoding's bytes; at most `limit`
// bytes when it is positive.
std::uint64_t ZUNFile::WriteText(const EWideString& text, std::int64_t limit) {
    const char* bytes = nullptr;
    std::uint64_t count = 0;
    EString encoded;
    if (encoding == kEncodingUtf16) {
        bytes = reinterpret_cast<const char*>(text.GetBuffer());
        count = std::uint64_t(text.GetLength()) * sizeof(char16_t);
    } else {
        if (EncodeText(encoded, text, encoding) != QOR_SUCCESS)
            return 0;
        bytes = encoded.GetBuffer();
        count = encoded.GetLength();
    }
    // The limit counts encoded bytes, not characters: "abc" in UTF-16 with a limit of 4 writes
    // "ab".
    if (limit > 0)
        count = std::min<std::uint64_t>(count, std::uint64_t(limit));
    if (!count || !bytes)
        return 0;
    return Put(bytes, unsigned(count));
}

std::uint64_t ZUNFile::WriteLine(ZUNObject* source) {
    if (!CanWrite() || !source)
        return 0;
    EWideString text;
    if (ZUNString* string = DynamicCastToString(source)) {
        text = string->text.GetBuffer() ? string->text.GetBuffer() : u"";
    } else if (ZUNInteger* integer = DynamicCastToInteger(source)) {
        AppendInteger(&text, integer->value);
    } else if (ZUNReal* real = DynamicCastToReal(source)) {
        FormatFileReal(&text, real->value);
    } else if (ZUNPointerReference* pointer = DynamicCastToPointerReference(source)) {
        // The element type decides the form: floating-point elements are written like a Real, the
        // others like an Integer. A failed conversion writes nothing, not even a line end.
        const std::int32_t type = pointer->elementType;
        if (type == typeReal || type == typeFloat || type == typeDouble) {
            double value = 0;
            if (pointer->ConvertToReal(&value))
                return 0;
            FormatFileReal(&text, value);
        } else {
            std::int64_t value = 0;
            if (pointer->ConvertToInteger(&value))
                return 0;
            AppendInteger(&text, value);
        }
    } else {
        return 0;
    }
    // Added before encoding, so the line end takes the file's encoding as well: "12" in UTF-16
    // comes to 8 bytes.
    text += kLineEnd;
    return WriteText(text, 0);
}

// Writes to the target directly, bypassing the buffers of any File that owns it, so that File must
// be settled beforehand. A request for 150000 bytes goes as 65536, 65536 and 18928.
std::uint64_t ZUNFile::CopyTo(QORFileObject* target, std::uint64_t size) {
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kCopyPiece]);
    std::uint64_t total = 0;
    while (total < size) {
        const unsigned asked = unsigned(std::min<std::uint64_t>(kCopyPiece, size - total));
        const unsigned read = ReadRaw(piece.get(), asked);
        const unsigned written = read ? target->Write(piece.get(), read) : 0;
        total += written;
        // A short read means the source is exhausted, a short write that the target takes no more;
        // the total counts what was written.
        if (read < asked || written < read)
            break;
    }
    return total;
}

namespace {

// A File's transfers with another File: the other's open file and the right it needs.
ZUNFile* OtherFile(ZUNObject* object, int right) {
    ZUNFile* other = DynamicCastToFile(object);
    // GetCurrentFile also settles the other File, which CopyTo relies on in either direction.
    return other && other->GetCurrentFile() && (other->GetOpenFlags() & right) ? other : nullptr;
}

} // namespace

std::uint64_t ZUNFile::ReadData(ZUNObject* object, std::int64_t size) {
    if (!CanRead() || !object)
        return 0;
    Flush();
    switch (object->typeCode) {
    case typePointer: {
        // The memory lock takes a 32-bit size, so a larger request is refused whole instead of
        // being cut.
        if (size <= 0 || size > std::int64_t(UINT32_MAX))
            return 0;
        void* memory = object->LockMemory(0, std::uint32_t(size), 1);
        if (!memory)
            return 0;
        // A short read still goes on to the unlock, which must get the same range and mode as the
        // lock.
        const unsigned done = ReadRaw(memory, unsigned(size));
        object->UnlockMemory(0, std::uint32_t(size), memory, 1);
        return done;
    }
    case typeInteger: {
        ZUNInteger* integer = DynamicCastToInteger(object);
        unsigned char bytes[8] = {};
        const unsigned done = ReadRaw(bytes, IntegerBytes(size));
        std::uint64_t value = 0;
        // Lowest byte first, with the bytes not read left at zero and no sign extension: 34 12
        // with size 2 gives 4660, and FF FF gives 65535, not -1.
        for (unsigned i = 0; i < 8; ++i)
            value |= std::uint64_t(bytes[i]) << (8 * i);
        if (integer)
            integer->Store(std::int64_t(value));
        return done;
    }
    case typeReal: {
        ZUNReal* real = DynamicCastToReal(object);
        const unsigned wanted = RealBytes(size);
        if (!wanted || !real)
            return 0;
        unsigned char bytes[8] = {};
        const unsigned done = ReadRaw(bytes, wanted);
        if (wanted == 4) {
            float single = 0;
            std::memcpy(&single, bytes, 4);
            real->value = single;
        } else {
            double whole = 0;
            std::memcpy(&whole, bytes, 8);
            real->value = whole;
        }
        return done;
    }
    case typeString: {
        ZUNString* string = DynamicCastToString(object);
        if (!string || size <= 0)
            return 0;
        const bool units = encoding == kEncodingUtf16;
        // An odd size is rounded up to whole UTF-16 units: 5 asks for 6 bytes.
        const std::uint64_t wanted =
            units ? (std::uint64_t(size) + 1) / 2 * 2 : std::uint64_t(size);
        // Grown with what arrives, so a large size asks for nothing the file cannot give.
        std::string bytes;
        while (bytes.size() < wanted) {
            const unsigned piece =
                unsigned(std::min<std::uint64_t>(kCopyPiece, wanted - bytes.size()));
            const std::size_t before = bytes.size();
            bytes.resize(before + piece);
            const unsigned done = ReadRaw(bytes.data() + before, piece);
            bytes.resize(before + done);
            if (done < piece)
                break;
        }
        if (units) {
            // A file ending in half a unit has it completed with a zero byte, so the copy below
            // deals in whole units.
            if (bytes.size() % 2)
                bytes.push_back(0);
            string->text = u"";
            string->text.AllocString(unsigned(bytes.size() / 2) + 1);
            if (char16_t* target = string->text.GetBuffer()) {
                std::memcpy(target, bytes.data(), bytes.size());
                // The copy fills the buffer behind the string's back, so its length must be set by
                // hand; the extra unit allocated above leaves room for a terminator.
                string->text.SetLength(int(bytes.size() / 2));
            }
        } else {
            EWideString text;
            DecodeText(text, bytes.data(), unsigned(bytes.size()), encoding);
            string->text = text.GetBuffer() ? text.GetBuffer() : u"";
        }
        return bytes.size();
    }
    default: {
        ZUNFile* other = OtherFile(object, QOR_FILE_WRITE);
        // A File cannot be its own target, and the size must be positive; other objects that are
        // not Files transfer nothing.
        return other && other != this && size > 0 ? CopyTo(other->GetCurrentFile(), size) : 0;
    }
    }
}

std::uint64_t ZUNFile::WriteData(ZUNObject* object, std::int64_t size) {
    if (!CanWrite() || !object)
        return 0;
    switch (object->typeCode) {
    case typePointer: {
        if (size <= 0 || size > std::int64_t(UINT32_MAX))
            return 0;
        void* memory = object->LockMemory(0, std::uint32_t(size), 0);
        if (!memory)
            return 0;
        // Put either writes the bytes or copies them into held_, so the memory can be unlocked
        // straight afterwards.
        const unsigned done = Put(memory, unsigned(size));
        object->UnlockMemory(0, std::uint32_t(size), memory, 0);
        return done;
    }
    case typeInteger: {
        ZUNInteger* integer = DynamicCastToInteger(object);
        if (!integer)
            return 0;
        unsigned char bytes[8];
        // Lowest byte first, the order ReadData expects. A smaller size drops the high bytes:
        // 0x12345 with size 2 writes 45 23.
        for (unsigned i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(std::uint64_t(integer->value) >> (8 * i));
        return Put(bytes, IntegerBytes(size));
    }
    case typeReal: {
        ZUNReal* real = DynamicCastToReal(object);
        const unsigned wanted = RealBytes(size);
        if (!wanted || !real)
            return 0;
        unsigned char bytes[8];
        if (wanted == 4) {
            // Sizes 4 to 7 store the value as a float, losing the precision a double would keep.
            const float single = float(real->value);
            std::memcpy(bytes, &single, 4);
        } else {
            std::memcpy(bytes, &real->value, 8);
        }
        return Put(bytes, wanted);
    }
    case typeString: {
        ZUNString* string = DynamicCastToString(object);
        // Writes the text without a line end; a size of zero or less means all of it.
        return string ? WriteText(string->text, size) : 0;
    }
    default: {
        ZUNFile* other = OtherFile(object, QOR_FILE_READ);
        if (!other || other == this || size <= 0)
            return 0;
        // CopyTo writes into currentFile_ past Put, so held bytes must reach the file first and
        // unread ones be given back, or the copy would land in the wrong place.
        Settle();
        return other->CopyTo(currentFile_, size);
    }
    }
}
