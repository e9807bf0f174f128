// Random record trees written through the container, with seeks, truncations and
// duplicates along the way, checked against a model of what each record holds and then
// read back in random ways.
#include "codec/LBTFile.h"

#include "ContainerBytes.h"
#include "runtime/ERawFile.h"
#include "runtime/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

using codectest::ReadAll;

namespace {

// Few identifiers, so that searches meet records of the same name.
const char* const kIdentifiers[] = {"aaaaaaaa", "bbbbbbbb", "filedata", "DirEntry"};
// WriteBranch starts at depth 0 and makes a child at depth 3 a leaf, so records nest three deep at
// most.
constexpr int kDeepest = 3;

struct Node {
    std::string identifier;
    bool leaf = true;
    std::string data;           // a leaf's bytes
    std::vector<Node> children; // a branch's records
};

// Builds the expected bytes depth first. Each child gets its record header here, so the node's own
// header is left to the caller; for the root the result is the body behind the file header.
std::string Serialize(const Node& node) {
    if (node.leaf)
        return node.data;
    std::string out;
    for (const Node& child : node.children)
        out += codectest::Record(child.identifier, Serialize(child));
    return out;
}

// Seeks both ways: the 32-bit form for offsets it can carry.
std::uint64_t SeekEither(QORFileObject& file, std::int64_t offset, int origin, bool large) {
    return large ? file.SeekLarge(offset, origin) : file.Seek(int(offset), origin);
}

// What a record being written holds: the bytes, the position, the length the container
// has recorded so far, and how far the file really has bytes (a seek past the end of a
// disk file writes none).
struct LeafModel {
    // data.size() is the true length, while recorded and stored may lag behind it. Writing 5 bytes
    // into a new record gives position 5, stored 5 and recorded 0; seeking on to 10 makes
    // data.size() and recorded 10, with stored still 5.
    std::string data;
    std::uint64_t position = 0, recorded = 0, stored = 0;
};

class RandomWriter {
public:
    RandomWriter(LBTFile& container, std::mt19937& random) : c_(container), random_(random) {}

    // Fills the node while it writes the same records to the container. leaveLastOpen is passed
    // down through last children alone, so the records left open form one chain that Close has to
    // finish.
    void WriteBranch(Node& node, int depth, bool leaveLastOpen) {
        node.leaf = false;
        const int count = int(random_() % 4);
        std::uint64_t end = 0;
        for (int i = 0; i < count; ++i) {
            Node child;
            child.identifier = kIdentifiers[random_() % 4];
            ASSERT_EQ(c_.DescendRecord(child.identifier.c_str()), QOR_SUCCESS);
            const bool last = leaveLastOpen && i == count - 1;
            if (depth + 1 >= kDeepest || random_() % 2)
                WriteLeaf(child);
            else
                WriteBranch(child, depth + 1, last);
            if (!last) {
                ASSERT_EQ(c_.AscendRecord(), QOR_SUCCESS);
                // The position after an ascend counts inside the parent, with a 16-byte header and
                // the body for each child. Children of 3 and 0 bytes leave it at 19 and then at
                // 35.
                end += 16 + Serialize(child).size();
                ASSERT_EQ(c_.GetLargePosition(), end);
            }
            node.children.push_back(std::move(child));
        }
    }

    // Copies made along the way; they must leave the file alone when they go.
    void DropDuplicates() { duplicates_.clear(); }

private:
    void WriteLeaf(Node& node) {
        LeafModel m;
        for (int ops = int(random_() % 12); ops > 0; --ops) {
            // Of eight values, four write, two seek, one truncates and one duplicates. A duplicate
            // is skipped while stored lags, because it is checked against data and the file does
            // not hold all of that yet.
            const unsigned kind = random_() % 8;
            if (kind < 4)
                Write(m, 1 + random_() % 40);
            else if (kind < 6)
                Seek(m);
            else if (kind == 6)
                Truncate(m);
            else if (m.stored >= m.data.size())
                Duplicate(m);
            ASSERT_EQ(c_.GetLargePosition(), m.position);
            ASSERT_EQ(c_.GetLargeLength(), m.recorded) << "a writer's length catches up lazily";
        }
        // The record's last byte is written, so that the file holds all of it.
        if (m.stored < m.data.size()) {
            // After 5 bytes and a seek to 10, stored is 5 and data.size() is 10: this goes to 9,
            // and one byte written there makes the file hold all 10.
            ASSERT_EQ(c_.SeekLarge(-1, QOR_SEEK_END), m.data.size() - 1);
            m.position = m.data.size() - 1;
            Write(m, 1);
        }
        node.data = m.data;
    }

    // Leaves recorded alone, as the container's length waits for a seek. The position never
    // exceeds data.size(), so the resize adds just the tail that replace then fills.
    void Write(LeafModel& m, unsigned count) {
        std::string bytes(count, '\0');
        for (char& b : bytes)
            b = char(random_());
        ASSERT_EQ(c_.Write(bytes.data(), count), count);
        if (m.data.size() < m.position + count)
            m.data.resize(m.position + count);
        m.data.replace(m.position, count, bytes);
        m.position += count;
        m.stored = std::max(m.stored, m.position);
    }

    void Seek(LeafModel& m) {
        const int origin = int(random_() % 3);
        const std::int64_t span = std::int64_t(m.data.size()) + 20;
        const std::int64_t offset = std::int64_t(random_() % (2 * span)) - span;
        // The length catches up before the base is taken. After 5 bytes written with recorded
        // still 0, an offset of -1 from the end must give 4, not 0.
        m.recorded = std::max(m.recorded, m.position);
        const std::int64_t base = origin == QOR_SEEK_CURRENT ? std::int64_t(m.position)
                                  : origin == QOR_SEEK_END   ? std::int64_t(m.recorded)
                                                             : 0;
        // A target before the record stops at 0. One past the end stands and lengthens the record
        // with zero bytes, but writes none, so stored is left as it was.
        const std::uint64_t target = std::uint64_t(std::max<std::int64_t>(0, base + offset));
        ASSERT_EQ(SeekEither(c_, offset, origin, random_() % 2), target);
        m.recorded = std::max(m.recorded, target);
        if (m.data.size() < target)
            m.data.resize(target);
        m.position = target;
    }

    void Truncate(LeafModel& m) {
        ASSERT_EQ(c_.SetEndOfFile(), QOR_SUCCESS);
        m.data.resize(m.position);
        // The file now ends at the position, even if that lay past the bytes written so far, so
        // the lengths agree again.
        m.recorded = m.stored = m.position;
    }

    // The copy must report the true length although the writer's own may still lag. It is kept
    // until the writer has closed, so a copy that moved the writer's position would show up in
    // later checks.
    void Duplicate(const LeafModel& m) {
        std::unique_ptr<QORFileObject> copy(c_.Duplicate());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetLargePosition(), m.position);
        EXPECT_EQ(copy->GetLargeLength(), m.data.size()) << "what is written so far";
        copy->SeekLarge(0, QOR_SEEK_BEGIN);
        EXPECT_EQ(ReadAll(*copy), m.data);
        duplicates_.push_back(std::move(copy));
    }

    LBTFile& c_;
    std::mt19937& random_;
    std::vector<std::unique_ptr<QORFileObject>> duplicates_;
};

class RandomReader {
public:
    RandomReader(LBTFile& container, std::mt19937& random) : c_(container), random_(random) {}

    // i is the first child at or after the container's position and k the one the descend must
    // find. Ascending leaves the position behind child k, so skipped children are not met again.
    void ReadBranch(const Node& node) {
        const auto& children = node.children;
        for (std::size_t i = 0; i < children.size();) {
            std::size_t k = i;
            if (random_() % 2) {
                ASSERT_EQ(c_.DescendRecord(nullptr), QOR_SUCCESS);
            } else {
                // The first record of that name at or after the position.
                const std::string& wanted =
                    children[std::min(children.size() - 1, i + random_() % 3)].identifier;
                // Identifiers repeat, so the match may come before the child the name was taken
                // from: with names a, b, a and i at 0, choosing the third still finds the first.
                // The loop ends at the chosen child at the latest.
                while (children[k].identifier != wanted)
                    ++k;
                ASSERT_EQ(c_.DescendRecord(wanted.c_str()), QOR_SUCCESS);
            }
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(c_.GetRecordIdentifier()), 8),
                      children[k].identifier);
            if (children[k].leaf)
                ReadLeaf(children[k].data);
            else
                ReadBranch(children[k]);
            ASSERT_EQ(c_.AscendRecord(), QOR_SUCCESS);
            i = k + 1;
        }
        // With no child left, either kind of search fails and leaves the position at the end of
        // the branch.
        EXPECT_EQ(c_.DescendRecord(random_() % 2 ? nullptr : "zzzzzzzz"), QOR_FAILURE);
        EXPECT_EQ(c_.GetLargePosition(), c_.GetLargeLength());
    }

private:
    void ReadLeaf(const std::string& data) {
        ASSERT_EQ(c_.GetLargeLength(), data.size());
        std::uint64_t position = 0;
        for (int ops = int(random_() % 8); ops > 0; --ops) {
            const unsigned kind = random_() % 4;
            if (kind == 0) {
                std::unique_ptr<QORFileObject> copy(c_.Duplicate());
                ASSERT_NE(copy, nullptr);
                EXPECT_EQ(ReadAll(*copy), data.substr(position));
            } else if (kind == 1) {
                const std::int64_t offset = std::int64_t(random_() % (data.size() + 20)) - 10;
                // A reader's seek stops at both ends, where a writer's may lengthen the record.
                // With 5 bytes of data, offsets from -10 to 14 land between 0 and 5.
                position = std::uint64_t(std::clamp<std::int64_t>(offset, 0, data.size()));
                ASSERT_EQ(SeekEither(c_, offset, QOR_SEEK_BEGIN, random_() % 2), position);
            } else {
                std::string buffer(random_() % 50, '\0');
                const unsigned got = c_.Read(buffer.data(), unsigned(buffer.size()));
                // substr clips at the end of the data, so this checks the count too: with 5 bytes,
                // position 3 and a buffer of 10, got must be 2.
                ASSERT_EQ(buffer.substr(0, got), data.substr(position, buffer.size()));
                position += got;
            }
            ASSERT_EQ(c_.GetLargePosition(), position);
        }
        c_.SeekLarge(0, QOR_SEEK_BEGIN);
        EXPECT_EQ(ReadAll(c_), data);
    }

    LBTFile& c_;
    std::mt19937& random_;
};

struct HeaderChoice {
    std::uint32_t fileType;
    const char* title;
    const char* stored;
};
const HeaderChoice kHeaders[] = {
    {0x02000400, nullptr, "HKOMA-Archive file"},
    {0xFFFFFFFF, "Murlane Script Context", "Murlane Script Context"},
    {0x12345678, "A title of forty-one characters at least", "A title of forty-one characters "},
};

// Writes a random tree over `file`; returns the bytes the file must hold.
std::string WriteRandomContainer(QORFileObject& file, Node& root, std::mt19937& random) {
    const HeaderChoice& choice = kHeaders[random() % 3];
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, choice.fileType, choice.title);
    LBTFile container;
    EXPECT_EQ(container.Open(&file, &header), QOR_SUCCESS);
    RandomWriter writer(container, random);
    writer.WriteBranch(root, 0, random() % 2);
    // Close writes back the lengths of records left open. The duplicates go after it, so a copy
    // that touched the file on its way out would spoil the bytes the caller compares.
    container.Close();
    writer.DropDuplicates();
    return codectest::Container(Serialize(root), choice.fileType, choice.stored);
}

void ReadBack(QORFileObject& file, const Node& root, std::mt19937& random) {
    LBTFile container;
    ASSERT_EQ(container.Open(&file, nullptr), QOR_SUCCESS);
    RandomReader reader(container, random);
    reader.ReadBranch(root);
}

} // namespace

TEST(LBTFileRandom, TreesWrittenToMemoryReadBackAsWritten) {
    std::mt19937 random(2101);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EMemoryFile file;
        file.Create(0);
        Node root;
        const std::string expected = WriteRandomContainer(file, root, random);
        ASSERT_EQ(codectest::Contents(file), expected);
        // Open looks for the header at the file's current position, so the file goes back to its
        // start first.
        file.Seek(0, QOR_SEEK_BEGIN);
        ReadBack(file, root, random);
        if (HasFatalFailure())
            return;
    }
}

TEST(LBTFileRandom, TreesWrittenToDiskReadBackAsWritten) {
    std::mt19937 random(2102);
    kmwtest::TemporaryFolder folder;
    // One path serves all rounds, so creating the file must drop what a longer round left there,
    // or the comparison would meet old bytes at the end.
    const std::string path = folder.Path("random.lbt");
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ERawFile file;
        // Shared, so that the container's copies open the file again with their own
        // positions; a file nobody may share only lends copies its handle.
        ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE |
                                              QOR_FILE_SHARE_READ | QOR_FILE_SHARE_WRITE),
                  QOR_SUCCESS);
        Node root;
        const std::string expected = WriteRandomContainer(file, root, random);
        file.Close();
        std::ifstream in(path, std::ios::binary);
        ASSERT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
        ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_READ | QOR_FILE_SHARE_READ), QOR_SUCCESS);
        ReadBack(file, root, random);
        if (HasFatalFailure())
            return;
    }
}
