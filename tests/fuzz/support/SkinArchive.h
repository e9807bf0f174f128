// Skin archives made in memory by the library's own archive writer: the fuzz target of
// skins and the sprite tests share it.
#pragma once

#include "codec/HKOMAArchive.h"
#include "image/DAVImage.h"
#include "runtime/EMemoryFile.h"

#include <string>
#include <utility>
#include <vector>

namespace skinarchive {

using ArchiveFiles = std::vector<std::pair<std::string, std::string>>;

// An archive whose root holds the files, stored raw; empty when it cannot be written.
inline std::string MakeArchive(const ArchiveFiles& files) {
    EMemoryFile file;
    file.Create(0);
    HKOMAArchive archive;
    HKOMAArchive::EFileEntryList list;
    for (const auto& [name, bytes] : files)
        list.AddEntry(name.c_str(), 0, HKOMA_ENCODING_RAW);
    if (archive.Open(&file, &list) != QOR_SUCCESS)
        return {};
    for (const auto& [name, bytes] : files) {
        if (archive.DescendFile(name.c_str(), nullptr, 0) != QOR_SUCCESS ||
            archive.Write(bytes.data(), unsigned(bytes.size())) != bytes.size() ||
            archive.AscendFile() != QOR_SUCCESS)
            return {};
    }
    archive.Close();
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// The bytes an image object saves as the maker's file (animations with every frame).
inline std::string SavedImage(DAVImage& image) {
    EMemoryFile file;
    file.Create(0);
    auto* animation = static_cast<DAVAnimation*>(image.DynamicCast("DAVAnimation"));
    const QORRESULT result = animation && animation->GetFrameCount() > 1
                                 ? animation->SaveAnimationFile(&file, 0, 0, nullptr)
                                 : image.SaveImageFile(&file, 0, 0, nullptr);
    if (result != QOR_SUCCESS)
        return {};
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

} // namespace skinarchive
