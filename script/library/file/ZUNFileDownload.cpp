// Downloads into a File: the runtime's internet file at the bottom of the File's stack,
// filled by its own thread while the script reads what has come.
#include "script/library/file/ZUNFile.h"

#include "runtime/EInternetSession.h"
#include "runtime/EString.h"
#include "runtime/ESyncStreamFile.h"
#include "script/runtime/machine/ZUNEnvironment.h"

#include <cstring>

namespace {

// Starting a download closes whatever the File held and pushes a new internet file, so it lies at
// index 0 of the stack. The progress queries and the cancel look it up there again on every call,
// by a cast on the class name, and keep no state of their own. A File with no internet file at the
// bottom is no error to them: lengths come back as -1, the download counts as finished and not
// failed, and a cancel does nothing.
constexpr char kRequestHeaders[] = "User-Agent: MurlaneScript";
// An existing connection, binary transfer.
constexpr unsigned kDownloadFlags = 0x20000002;
// Created and written, and read too: the stream reads back what it has moved out to it.
constexpr int kLocalFileFlags = QOR_FILE_CREATE | QOR_FILE_WRITE | QOR_FILE_READ;
constexpr int kStatusOk = 200;
constexpr unsigned kNoLimit = 0xFFFFFFFF;

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The static_cast checks nothing, so T and name must denote the same class. A null bottom, from an
// empty stack, gives null.
template <class T> T* CastBottom(QORFileObject* bottom, const char* name) {
    return bottom ? static_cast<T*>(bottom->DynamicCast(name)) : nullptr;
}

} // namespace

QORRESULT ZUNFile::BeginDownload(const char16_t* url, const char16_t* localName,
                                 ZUNEnvironment* environment) {
    CloseAll();
    if (!environment)
        return QOR_FAILURE;
    QORFileObject* local = nullptr;
    if (localName && *localName) {
        const EString narrow(localName);
        local = environment->OpenFile(narrow.GetBuffer() ? narrow.GetBuffer() : "",
                                      kLocalFileFlags);
        if (!local)
            return QOR_FAILURE;
    }
    const EString address(url ? url : u"");
    const char* text = address.GetBuffer() ? address.GetBuffer() : "";
    if (!StartsWith(text, "http://") && !StartsWith(text, "https://")) {
        // Until Open is called the local file still belongs to this function.
        delete local;
        return QOR_FAILURE;
    }
    environment->GetInternetSession();
    auto* download = new EInternetHttpFile;
    // The internet file owns the local file from the open on, whatever its outcome.
    if (download->Open(environment->internetSession, text, local, kRequestHeaders,
                       unsigned(std::strlen(kRequestHeaders)), kDownloadFlags) != QOR_SUCCESS) {
        delete download;
        return QOR_FAILURE;
    }
    Push(download);
    // With no write flag here, WriteDump refuses a File that holds a download.
    openFlags = QOR_FILE_READ;
    return QOR_SUCCESS;
}

namespace {

QORFileObject* Bottom(const EObjArray<QORFileObject>& stack) {
    return stack.GetCount() ? stack.GetAt(0) : nullptr;
}

} // namespace

std::int64_t ZUNFile::GetDownloadedLength() {
    auto* stream = CastBottom<ESyncStreamFile>(Bottom(fileStack_), "ESyncStreamFile");
    return stream ? std::int64_t(stream->GetWrittenLength()) : -1;
}

std::int64_t ZUNFile::GetExpectedLength() {
    auto* http = CastBottom<EInternetHttpFile>(Bottom(fileStack_), "EInternetHttpFile");
    int length = 0;
    if (!http || http->QueryContentLength(&length) != QOR_SUCCESS)
        return -1;
    return length;
}

bool ZUNFile::IsDownloadFinished() {
    auto* internet = CastBottom<EInternetFile>(Bottom(fileStack_), "EInternetFile");
    // The zero wait makes this a poll that does not hold up the script.
    return !internet || internet->WaitDownload(0, false) == 0;
}

bool ZUNFile::HasDownloadFailed() {
    auto* http = CastBottom<EInternetHttpFile>(Bottom(fileStack_), "EInternetHttpFile");
    // A download still running has not failed yet, so the tests below see final values.
    if (!http || http->WaitDownload(0, false) != 0)
        return false;
    int status = 0;
    if (http->QueryStatusCode(&status) != QOR_SUCCESS || status != kStatusOk)
        return true;
    if (http->HasFailed())
        return true;
    int length = 0;
    // A short transfer counts as failed: 400 bytes written of an announced 1000 gives true. If no
    // length can be queried, the status and HasFailed alone decide.
    return http->QueryContentLength(&length) == QOR_SUCCESS &&
           std::int64_t(http->GetWrittenLength()) < length;
}

void ZUNFile::CancelDownload() {
    if (auto* internet = CastBottom<EInternetFile>(Bottom(fileStack_), "EInternetFile"))
        internet->CancelDownloading(kNoLimit, false);
}
