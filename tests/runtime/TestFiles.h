// Small file objects for tests: a memory file that counts its reads and can refuse
// bytes, and a temporary folder.
#pragma once

#include "runtime/EMemoryFile.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kmwtest {

// Passes every operation to a memory file; counts reads and takes at most
// `writeLimit` bytes a write.
class ProbeFile : public QORFileObject {
public:
    ProbeFile() { inner_.Create(0); }
    QORFileObject* Duplicate() override { return inner_.Duplicate(); }
    unsigned Read(void* buffer, unsigned bytes) override {
        ++reads;
        return inner_.Read(buffer, bytes);
    }
    unsigned Write(const void* data, unsigned bytes) override {
        return inner_.Write(data, bytes < writeLimit ? bytes : writeLimit);
    }
    unsigned GetLength() override { return inner_.GetLength(); }
    unsigned Seek(int offset, int method) override { return inner_.Seek(offset, method); }
    unsigned GetPosition() override { return inner_.GetPosition(); }

    EMemoryFile& Inner() { return inner_; }
    std::string Content() {
        return std::string(static_cast<const char*>(inner_.GetBuffer()), inner_.GetLength());
    }

    int reads = 0;
    unsigned writeLimit = ~0u;

private:
    EMemoryFile inner_;
};

class TemporaryFolder {
public:
    TemporaryFolder() {
        char pattern[] = "/tmp/kmw-test-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
    }
    ~TemporaryFolder() {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace kmwtest
