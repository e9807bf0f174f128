// Random directory trees written through the archive in every encoding, under keys of every
// length the scramble treats differently, read back file by file whole, streamed in random
// pieces and by path.
#include "codec/HKOMAArchive.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// MakeTree picks from this table with random() % 4, so its length and that modulus must change
// together.
constexpr std::uint32_t kEncodings[] = {HKOMA_ENCODING_RAW, HKOMA_ENCODING_CODE,
                                        HKOMA_ENCODING_BSHF_CRYPT, HKOMA_ENCODING_CRYPT};

// What was written, kept in memory as the expected answer: Check compares the archive's name,
// size, encoding and contents with it.
struct File {
    std::string name;
    std::uint32_t encoding;
    Bytes data;
};

// A vector may hold the type still being defined here, which gives the tree its recursion. The
// root's name stays empty; a subdirectory is named by the MakeTree call that adds it.
struct Directory {
    std::string name;
    std::vector<File> files;
    std::vector<Directory> directories;
};

// Three kinds of content that compress differently: noise, words taken at a jittered stride of 7,
// and blocks of 512 bytes that start with 300 zeros and end in values 0 to 3. The - 1 keeps the
// string's closing null out of the text.
Bytes Content(std::mt19937& random, std::size_t size) {
    Bytes bytes(size);
    const unsigned kind = random() % 3;
    static const char words[] = "the left eye and the right eye of a stereo pair\n";
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = kind == 0   ? std::uint8_t(random())
                   : kind == 1 ? std::uint8_t(words[(i * 7 + random() % 3) % (sizeof words - 1)])
                               : std::uint8_t(i % 512 < 300 ? 0 : random() % 4);
    return bytes;
}

// Out of ten draws on average, two give 0 to 2 bytes, seven up to 5999, and one 20000 to 119999.
// Empty files are therefore part of the test.
std::size_t Size(std::mt19937& random) {
    const unsigned pick = random() % 10;
    return pick < 2 ? random() % 3 : pick < 9 ? random() % 6000 : 20000 + random() % 100000;
}

// Names unique ignoring case, in mixed case.
std::string Name(std::mt19937& random, unsigned index) {
    // The number alone makes the name unique, and the underscore ends it, so e1_ and e12_ stay
    // apart whatever letters follow. The loop counts down through 0 and so adds one to six
    // letters.
    std::string name = "e" + std::to_string(index) + "_";
    for (int i = random() % 6; i >= 0; --i)
        name += char((random() % 2 ? 'a' : 'A') + random() % 26);
    return name;
}

// The index is shared by reference through the whole recursion, so names differ across the tree
// and not just within one directory. Subdirectories stop at depth 3.
Directory MakeTree(std::mt19937& random, int depth, unsigned& index) {
    Directory directory;
    for (unsigned n = random() % 5; n > 0; --n)
        directory.files.push_back(
            {Name(random, index++), kEncodings[random() % 4], Content(random, Size(random))});
    for (unsigned n = depth < 3 ? random() % 3 : 0; n > 0; --n) {
        directory.directories.push_back(MakeTree(random, depth + 1, index));
        directory.directories.back().name = Name(random, index++);
    }
    return directory;
}

// Files and subdirectories share one listing, which is why Check expects the entry count to be the
// sum of both.
void ListOf(const Directory& directory, HKOMAArchive::EFileEntryList& list) {
    for (const File& file : directory.files)
        list.AddEntry(file.name.c_str(), 0, file.encoding);
    for (const Directory& sub : directory.directories)
        list.AddEntry(sub.name.c_str(), HKOMA_ATTRIBUTE_DIRECTORY, 0);
}

// The archive must already stand in this directory, opened with its listing. It returns void
// because gtest's ASSERT macros leave the function with a plain return.
void Write(HKOMAArchive& archive, const Directory& directory, const char* key,
           std::mt19937& random) {
    for (const File& file : directory.files) {
        ASSERT_EQ(archive.DescendFile(file.name.c_str(), key, 0), QOR_SUCCESS);
        // Pieces run from 1 to 40000 bytes, cut to what remains. An empty file skips the loop and
        // is entered and left without a Write.
        for (std::size_t at = 0; at < file.data.size();) {
            const auto piece =
                unsigned(std::min<std::size_t>(file.data.size() - at, 1 + random() % 40000));
            ASSERT_EQ(archive.Write(file.data.data() + at, piece), piece);
            at += piece;
        }
        ASSERT_EQ(archive.AscendFile(), QOR_SUCCESS);
    }
    for (const Directory& sub : directory.directories) {
        HKOMAArchive::EFileEntryList list;
        ListOf(sub, list);
        ASSERT_EQ(archive.DescendDirectory(sub.name.c_str(), &list), QOR_SUCCESS);
        Write(archive, sub, key, random);
        ASSERT_EQ(archive.AscendDirectory(), QOR_SUCCESS);
    }
}

// Asks for at least one byte each time, since a count of zero is taken as the end, and for at most
// the buffer's 50000.
Bytes ReadOpenEntry(HKOMAArchive& archive, std::mt19937& random) {
    Bytes out;
    std::vector<std::uint8_t> buffer(50000);
    while (unsigned got = archive.Read(buffer.data(), 1 + random() % 50000))
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    return out;
}

// Expects the archive to stand in this directory and leaves it there again, so the recursion can
// go on to the next sibling. The path only labels failures.
void Check(HKOMAArchive& archive, const Directory& directory, const std::string& path,
           const char* key, std::mt19937& random) {
    ASSERT_EQ(archive.GetCurrentDirectory()->GetCount(),
              directory.files.size() + directory.directories.size());
    for (const File& file : directory.files) {
        SCOPED_TRACE(path + file.name);
        const HKOMAArchive::EFileEntry* entry =
            archive.GetCurrentDirectory()->FindEntry(file.name.c_str());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Size, file.data.size());
        EXPECT_EQ(entry->Encoding, file.encoding);
        ASSERT_EQ(archive.DescendFile(file.name.c_str(), key, 0), QOR_SUCCESS);
        EXPECT_TRUE(ReadOpenEntry(archive, random) == file.data);
        // Opened again as a stream while the whole read is still open, with no AscendFile between.
        // The AscendFile after it matters: a streamed entry reports a wrong check value only
        // there.
        ASSERT_EQ(archive.DescendFile(file.name.c_str(), key, 1), QOR_SUCCESS);
        EXPECT_TRUE(ReadOpenEntry(archive, random) == file.data);
        EXPECT_EQ(archive.AscendFile(), QOR_SUCCESS);
    }
    for (const Directory& sub : directory.directories) {
        ASSERT_EQ(archive.DescendDirectory(sub.name.c_str(), nullptr), QOR_SUCCESS);
        Check(archive, sub, path + sub.name + "\\", key, random);
        ASSERT_EQ(archive.AscendDirectory(), QOR_SUCCESS);
    }
}

// Every file once more by its path, from wherever the previous one left the archive.
void OpenByPath(HKOMAArchive& archive, const Directory& directory, const std::string& path,
                const char* key) {
    for (const File& file : directory.files) {
        SCOPED_TRACE(path + file.name);
        // Contents were compared in Check, so the length is enough here; mode 0 still decodes the
        // whole entry before it returns success.
        ASSERT_EQ(archive.OpenFile((path + file.name).c_str(), key, 0), QOR_SUCCESS);
        EXPECT_EQ(archive.GetLargeLength(), file.data.size());
    }
    for (const Directory& sub : directory.directories)
        OpenByPath(archive, sub, path + sub.name + "\\", key);
}

TEST(HKOMAArchiveSlow, RandomTreesComeBackFileByFileUnderKeysOfEveryLength) {
    std::mt19937 random(102);
    const std::string keys[] = {"", "k", std::string(31, 'q'), std::string(32, 'r'),
                                std::string(100, 's')};
    for (std::size_t t = 0; t < std::size(keys); ++t) {
        SCOPED_TRACE("key of " + std::to_string(keys[t].size()) + " characters");
        unsigned index = 0;
        Directory tree = MakeTree(random, 0, index);
        // One file of 1 MiB, in the first round only. Its name cannot clash with a generated one,
        // since those begin with e.
        if (t == 0)
            tree.files.push_back({"large", HKOMA_ENCODING_CRYPT, Content(random, 1u << 20)});
        const char* key = keys[t].c_str();
        EMemoryFile file;
        file.Create(0);
        HKOMAArchive writer;
        HKOMAArchive::EFileEntryList list;
        ListOf(tree, list);
        ASSERT_EQ(writer.Open(&file, &list), QOR_SUCCESS);
        Write(writer, tree, key, random);
        writer.Close();

        // Taken after Close, so the reader has only the finished bytes to go by. The vector is
        // declared before the file and the reader and so outlives both.
        Bytes bytes(static_cast<std::uint8_t*>(file.GetBuffer()),
                    static_cast<std::uint8_t*>(file.GetBuffer()) + file.GetLength());
        EMemoryFile stored;
        stored.Attach(bytes.data(), unsigned(bytes.size()));
        HKOMAArchive reader;
        ASSERT_EQ(reader.Open(&stored, nullptr), QOR_SUCCESS);
        Check(reader, tree, "\\", key, random);
        OpenByPath(reader, tree, "\\", key);
    }
}

} // namespace
