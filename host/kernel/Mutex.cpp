// Mutexes: owned by a thread, entered again by the owner as often as it likes, and
// abandoned when the owner ends holding them; the next wait that takes an abandoned mutex
// answers WAIT_ABANDONED_0.
#include "KernelObject.h"

#include "host/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace host {

namespace {

class Mutex;

// The mutexes a thread owns; the thread abandons them when it ends.
struct OwnedMutexes {
    std::vector<Mutex*> held;
    ~OwnedMutexes();
};

thread_local OwnedMutexes t_owned;

class Mutex final : public WaitableObject {
public:
    bool IsSignalledLocked() const override { return !owner_ || owner_ == &t_owned; }
    void ConsumeLocked() override {
        if (!owner_) {
            owner_ = &t_owned;
            AddRef(); // the owner's list holds it until it lets go
            t_owned.held.push_back(this);
        }
        ++depth_;
    }
    bool TakeAbandonedLocked() override { return std::exchange(abandoned_, false); }

    enum class Released { NotOwner, StillHeld, Free };
    Released ReleaseLocked() {
        if (owner_ != &t_owned)
            return Released::NotOwner;
        if (--depth_ > 0)
            return Released::StillHeld;
        LetGoLocked(false);
        return Released::Free;
    }
    void AbandonLocked() {
        depth_ = 0;
        LetGoLocked(true);
    }

private:
    void LetGoLocked(bool abandoned) {
        owner_ = nullptr;
        abandoned_ = abandoned;
        auto& held = t_owned.held;
        held.erase(std::remove(held.begin(), held.end(), this), held.end());
        WakeWaitersLocked();
    }

    const OwnedMutexes* owner_ = nullptr;
    long depth_ = 0;
    bool abandoned_ = false;
};

OwnedMutexes::~OwnedMutexes() {
    std::vector<Mutex*> gone;
    {
        std::lock_guard guard(WaitLock());
        gone = held;
        for (Mutex* mutex : gone)
            mutex->AbandonLocked();
    }
    for (Mutex* mutex : gone)
        mutex->Release();
}

// A mutex shared between processes by name: a lock file held with flock. flock locks
// belong to one open of the file, so a second creator in this process is refused as one
// in another process is, and the lock goes when its holder ends however it ends.
class NamedMutex final : public KernelObject {
public:
    explicit NamedMutex(int descriptor) : descriptor_(descriptor) {}
    ~NamedMutex() override {
        if (descriptor_ >= 0)
            close(descriptor_);
    }

private:
    int descriptor_;
};

// $XDG_RUNTIME_DIR, else the user's cache folder; empty when neither is known.
std::string LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return runtime;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache";
    return {};
}

// The name as one file-name component: letters, digits, "-" and "_" stand for themselves,
// every other byte is "%" and two hexadecimal digits. A name too long for one component
// keeps its start and ends in a 64-bit hash of the whole name.
std::string LockFileName(const char* name) {
    std::string escaped = "mutex-";
    for (const char* at = name; *at; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (std::isalnum(c) && c < 0x80) {
            escaped += static_cast<char>(c);
        } else if (c == '-' || c == '_') {
            escaped += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            escaped += '%';
            escaped += digits[c >> 4];
            escaped += digits[c & 0xF];
        }
    }
    constexpr std::size_t kLongest = 200;
    if (escaped.size() > kLongest) {
        std::uint64_t hash = 0xCBF29CE484222325ull;
        for (const char* at = name; *at; ++at)
            hash = (hash ^ static_cast<unsigned char>(*at)) * 0x100000001B3ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "#%016llX", static_cast<unsigned long long>(hash));
        escaped.resize(kLongest - std::strlen(tail));
        escaped += tail;
    }
    return escaped + ".lock";
}

HANDLE CreateNamedMutex(const char* name) {
    std::string folder = LockFolder();
    if (folder.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    mkdir(folder.c_str(), 0700); // the cache folder may not exist yet
    folder += "/Varok-soft";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    const std::string path = folder + "/" + LockFileName(name);
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        // Another holder has it: a handle that holds nothing, as Windows hands out the
        // existing mutex.
        HANDLE handle = RegisterObject(new NamedMutex(-1));
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    HANDLE handle = RegisterObject(new NamedMutex(descriptor));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

} // namespace

} // namespace host

using namespace host;

HANDLE CreateMutexA(void*, BOOL initialOwner, LPCSTR name) {
    if (name && *name)
        return CreateNamedMutex(name);
    auto* mutex = new Mutex;
    if (initialOwner) {
        std::lock_guard guard(WaitLock());
        mutex->ConsumeLocked();
    }
    return RegisterObject(mutex);
}

BOOL ReleaseMutex(HANDLE handle) {
    Mutex* mutex = AcquireObjectAs<Mutex>(handle);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Mutex::Released released;
    {
        std::lock_guard guard(WaitLock());
        released = mutex->ReleaseLocked();
    }
    // The owner's reference goes once the mutex is free.
    if (released == Mutex::Released::Free)
        mutex->Release();
    mutex->Release();
    if (released == Mutex::Released::NotOwner) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
