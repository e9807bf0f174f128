// The file lists of the installer: the install plan (which files go into which destination
// directories, and which directories are archives) and the install log (what an install
// made), both one tree of "setup", "directory" and "file" elements. The Setup object keeps
// one of each under the name ZUNSetup::EFileList.
#pragma once

#include "runtime/EDescription.h"
#include "runtime/QORResult.h"

#include <cstdint>

class QORFileObject;

class ZUNSetupFileList : public EDescription {
public:
    const char* GetClassName() const override { return kClassName; }
    int IsKindOf(const char* name) const override {
        return QORIsClassName(name, kClassName) ? 1 : EDescription::IsKindOf(name);
    }
    void* DynamicCast(const char* name) override {
        return QORIsClassName(name, kClassName) ? static_cast<ZUNSetupFileList*>(this)
                                                : EDescription::DynamicCast(name);
    }
    static constexpr const char* kClassName = "ZUNSetup::EFileList";

    // Archive trees nest at most this deep into a plan; deeper directories are skipped.
    static constexpr int kMaxArchiveDepth = 256;

    // The directory element of `path`: the deepest existing one whose path is a prefix of
    // it (up to a separator or the end, ASCII case ignored), with the missing rest added
    // below it. Null only when an element cannot be made.
    EDescription* FindOrAddDirectory(const char16_t* path);
    // The directory marked as an archive written with `encoding` (and `password` as the
    // key of its entries when given). 0 or 1.
    QORRESULT AddArchiveDirectory(const char16_t* path, const char* password,
                                  std::uint32_t encoding);
    // The "file" of `source` in the directory: one of the same entry name is taken over
    // (its path replaced), else one is added. Null when the directory cannot be made.
    EDescription* AddFile(const char16_t* directory, const char16_t* source);
    // Every file below the disk folder `source`, sub-folders as nested directories. Symbolic
    // links to folders are not followed. 0, or 1 when the directory cannot be made.
    QORRESULT AddDirectoryTree(const char16_t* directory, const char16_t* source);
    // Every entry of the archive file, its sub-directories as nested directories, each file
    // as "archive#entry path" (with `password` when given). Entries whose names are not
    // plain names are skipped. 0, or 1 when the directory or the archive cannot be opened.
    QORRESULT AddArchiveTree(const char16_t* directory, const char16_t* archive,
                             const char* password);
    // The bytes of every file of the plan that can be found. 1 when the list is empty of
    // any "setup" (total untouched).
    QORRESULT MeasureSize(std::uint64_t* total);

    // Replaces the list by the document read from the file's position to its end. 0, or 1
    // when the bytes are not a whole document with a "setup" element (the list as it was).
    QORRESULT ReadLog(QORFileObject* file);
    // The list as a UTF-8 document with its declaration. 0, or the writer's failure.
    QORRESULT WriteLog(QORFileObject* file);

    // The archive encoding a script's flags ask for: bit 0 compressed, bit 1 scrambled.
    static std::uint32_t EncodingFromFlags(int flags);
    // The text after the last "#", "/" or "\" (all of it when there is none).
    static EWideString GetPathEntryName(const char16_t* path);
    // The text up to and including the last "#", "/" or "\" (empty when there is none).
    static EWideString GetPathEntryDirectory(const char16_t* path);
    // A name an archive may put into a plan: not empty, no separator, ":" or zero, and
    // neither "." nor "..".
    static bool IsPlainEntryName(const EString& name);

private:
    EDescription* SetupElement(bool create);
    void EnumerateArchive(const EWideString& directory, class HKOMAArchive& archive,
                          EWideString prefix, const char* password, int depth);
    void AddFolder(const EWideString& directory, const EWideString& source);
};
