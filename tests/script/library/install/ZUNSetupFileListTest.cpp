// The installer's file lists: directories found and added by path, files keyed by entry
// name, disk and archive trees (an archive's unsafe names kept out), sizes, and the log
// written, read by an independent XML reader, read back, and refused when it does not read.
#include "script/library/install/ZUNSetupFileList.h"

#include "codec/HKOMAArchive.h"
#include "runtime/EMemoryFile.h"
#include "runtime/ERawFile.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each 16-bit unit is encoded by itself in one to three bytes, so the text must stay within the
// Basic Multilingual Plane. For example 画 (U+753B) becomes E7 94 BB. A null pointer gives "".
std::string Utf8(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) {
        const unsigned c = *text;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8(const EWideString& text) { return Utf8(text.GetBuffer()); }

// One line an element: its depth, tag and attributes in name order.
void Dump(const EDescription& element, int depth, std::string& out) {
    out += std::to_string(depth) + " " + Utf8(element.GetTag());
    // The attributes are taken in index order, which has to be name order for the result to match
    // the sorted output of ReadByPython.
    for (unsigned i = 0; i < element.GetAttributeCount(); ++i) {
        const EStrTag* name = element.GetAttributeAt(i);
        out += " " + Utf8(*name) + "=" +
               Utf8(const_cast<EDescription&>(element).GetAttrString(name->GetBuffer(), u""));
    }
    out += "\n";
    for (unsigned i = 0; i < element.GetContentCount(); ++i)
        Dump(*element.GetContentAt(i), depth + 1, out);
}

// The tree below the list itself, which has no tag.
std::string Dump(const ZUNSetupFileList& list) {
    // Starts at the list's children with depth 0, so the setup element is the first line and a
    // list without one gives "".
    std::string out;
    for (unsigned i = 0; i < list.GetContentCount(); ++i)
        Dump(*list.GetContentAt(i), 0, out);
    return out;
}

// Uses EXPECT because ASSERT needs a function that returns void. The bytes are copied out by
// length before the memory file goes away.
std::string Written(ZUNSetupFileList& list) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), QOR_SUCCESS);
    EXPECT_EQ(list.WriteLog(&file), QOR_SUCCESS);
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// Hands the result back unchecked, since some tests need the read to succeed and others need it to
// fail.
QORRESULT ReadFrom(ZUNSetupFileList& list, const std::string& bytes) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), QOR_SUCCESS);
    file.Write(bytes.data(), unsigned(bytes.size()));
    file.Seek(0, QOR_SEEK_BEGIN);
    return list.ReadLog(&file);
}

// The temporary stream closes at the end of the statement, so the whole file is on disk when the
// function returns.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ZUNSetupFileList, DirectoriesAreFoundByPrefixUpToASeparatorAndAddedBelowIt) {
    ZUNSetupFileList list;
    EDescription* app = list.FindOrAddDirectory(u"C:\\App");
    // Matches the first directory although the case differs, and only the remainder without its
    // final separator, "Data", is stored below it.
    EDescription* data = list.FindOrAddDirectory(u"c:\\app\\Data\\");
    ASSERT_TRUE(app && data);
    EXPECT_EQ(data->GetParent(), app);
    EXPECT_EQ(list.FindOrAddDirectory(u"C:\\APP\\DATA"), data);
    EXPECT_EQ(list.FindOrAddDirectory(u"C:\\App/"), app);
    // "C:\App" is a prefix of this path too, but the next character is "X" and not a separator, so
    // the new element becomes a sibling and not a child.
    EDescription* appX = list.FindOrAddDirectory(u"C:\\AppX");
    EXPECT_EQ(appX->GetParent(), app->GetParent());
    // Several components at once stay one element; a final "/" stays, one "\" goes.
    list.FindOrAddDirectory(u"C:\\App\\a\\b");
    list.FindOrAddDirectory(u"rel/");
    list.FindOrAddDirectory(u"dir\\\\");
    EXPECT_EQ(Dump(list), "0 setup\n"
                          "1 directory path=C:\\App\n"
                          "2 directory path=Data\n"
                          "2 directory path=a\\b\n"
                          "1 directory path=C:\\AppX\n"
                          "1 directory path=rel/\n"
                          "1 directory path=dir\\\n");
    EXPECT_EQ(list.GetClassName(), std::string("ZUNSetup::EFileList"));
    EXPECT_TRUE(list.IsKindOf("ZUNSetup::EFileList") && list.IsKindOf("EDescription"));
    EXPECT_EQ(list.DynamicCast("EDescription"), static_cast<EDescription*>(&list));
}

TEST(ZUNSetupFileList, FilesAreKeyedByEntryNameIgnoringCase) {
    ZUNSetupFileList list;
    EDescription* first = list.AddFile(u"C:\\App", u"D:\\src\\README.txt");
    // Set by hand to show that later calls for the same entry change the path and keep the other
    // attributes.
    first->SetAttrString(u"password", u"kept");
    EXPECT_EQ(list.AddFile(u"C:\\App", u"E:\\readme.TXT"), first);
    // The entry name is again readme.txt, so this third path also lands in the first element. Five
    // AddFile calls leave three files.
    list.AddFile(u"C:\\App", u"pack.arc#docs\\readme.txt");
    list.AddFile(u"C:\\App", u"pack.arc#img/a.png");
    list.AddFile(u"C:\\App", u"plain");
    EXPECT_EQ(Dump(list), "0 setup\n"
                          "1 directory path=C:\\App\n"
                          "2 file password=kept path=pack.arc#docs\\readme.txt\n"
                          "2 file path=pack.arc#img/a.png\n"
                          "2 file path=plain\n");
    EXPECT_EQ(Utf8(ZUNSetupFileList::GetPathEntryName(u"data.arc#img\\a.png")), "a.png");
    // With no separator after it, the "#" itself ends the directory part. GetPathEntryDirectory
    // below keeps the final separator, and gives "" when there is none.
    EXPECT_EQ(Utf8(ZUNSetupFileList::GetPathEntryName(u"pack.arc#a")), "a");
    EXPECT_EQ(Utf8(ZUNSetupFileList::GetPathEntryDirectory(u"data.arc#img\\a.png")),
              "data.arc#img\\");
    EXPECT_EQ(Utf8(ZUNSetupFileList::GetPathEntryDirectory(u"plain")), "");
}

TEST(ZUNSetupFileList, ArchiveDirectoriesTakeTheirEncodingAndKey) {
    ZUNSetupFileList list;
    const int flags[] = {0, 1, 2, 3};
    // Bit 0 gives 0x80000010 and bit 1 gives 0x40000000; flags 3 gives both joined by OR,
    // 0xC0000010.
    const std::uint32_t encodings[] = {0, 0x80000010u, 0x40000000u, 0xC0000010u};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ZUNSetupFileList::EncodingFromFlags(flags[i]), encodings[i]);
    EXPECT_EQ(list.AddArchiveDirectory(u"C:\\App\\data.arc", "key", 0xC0000010u), QOR_SUCCESS);
    EXPECT_EQ(list.AddArchiveDirectory(u"C:\\App\\raw.arc", nullptr, 0), QOR_SUCCESS);
    EDescription* setup = list.GetContentAt(0);
    ASSERT_EQ(setup->GetContentCount(), 2u);
    EDescription* data = setup->GetContentAt(0);
    EDescription* raw = setup->GetContentAt(1);
    EXPECT_EQ(Utf8(data->GetAttrString(u"path", u"")), "C:\\App\\data.arc");
    EXPECT_EQ(data->GetAttrInteger(u"archive", 0), 1);
    // The attribute is a signed integer and this value is above 2^31 - 1, so it is cast back to
    // unsigned before comparing.
    EXPECT_EQ(std::uint32_t(data->GetAttrInteger(u"encoding_type", 0)), 0xC0000010u);
    EXPECT_EQ(Utf8(data->GetAttrString(u"password", u"")), "key");
    EXPECT_EQ(raw->GetAttrInteger(u"archive", 0), 1);
    // The default of -1 shows that the attribute is present with the value 0; a default of 0 would
    // also pass if it were absent.
    EXPECT_EQ(raw->GetAttrInteger(u"encoding_type", -1), 0);
    // A null key leaves the attribute out altogether rather than storing an empty one.
    EXPECT_EQ(raw->FindAttribute(u"password"), -1);
}

// An archive on disk: each name either a file holding its own name, or (ending in "/")
// a directory holding the listed names of the next level.
struct ArchiveEntry {
    const char* name;
    // This list alone decides the kind: non-empty makes a directory, empty makes a file, so an
    // empty directory cannot be described. A vector of the type still being defined is allowed
    // from C++17 on.
    std::vector<ArchiveEntry> entries;
};

void WriteLevel(HKOMAArchive& archive, const std::vector<ArchiveEntry>& entries) {
    for (const ArchiveEntry& entry : entries) {
        if (!entry.entries.empty()) {
            // A directory's names and attributes are handed over when it is entered, before any of
            // its contents are written, just as Open takes those of the top level.
            HKOMAArchive::EFileEntryList list;
            for (const ArchiveEntry& inner : entry.entries)
                list.AddEntry(inner.name,
                              inner.entries.empty() ? 0 : HKOMA_ATTRIBUTE_DIRECTORY, 0);
            ASSERT_EQ(archive.DescendDirectory(entry.name, &list), QOR_SUCCESS) << entry.name;
            // Each Descend is paired with an Ascend at the same level. A failed ASSERT inside the
            // recursion ends only that level, and the callers above go on.
            WriteLevel(archive, entry.entries);
            ASSERT_EQ(archive.AscendDirectory(), QOR_SUCCESS);
        } else {
            ASSERT_EQ(archive.DescendFile(entry.name, nullptr, 0), QOR_SUCCESS) << entry.name;
            // The content is the name without its final zero, so "a.txt" takes 5 bytes; the size
            // test counts on this.
            archive.Write(entry.name, unsigned(std::strlen(entry.name)));
            ASSERT_EQ(archive.AscendFile(), QOR_SUCCESS);
        }
    }
}

void WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries) {
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_WRITE | QOR_FILE_READ),
              QOR_SUCCESS);
    HKOMAArchive archive;
    HKOMAArchive::EFileEntryList list;
    for (const ArchiveEntry& entry : entries)
        list.AddEntry(entry.name, entry.entries.empty() ? 0 : HKOMA_ATTRIBUTE_DIRECTORY, 0);
    ASSERT_EQ(archive.Open(&file, &list), QOR_SUCCESS);
    WriteLevel(archive, entries);
    // Closes the archive while the file under it is still open.
    archive.Close();
}

TEST(ZUNSetupFileList, AnArchiveTreeAddsItsFilesWithTheKeyAndItsDirectoriesNested) {
    kmwtest::TemporaryFolder folder;
    const std::string pack = folder.Path() + "/pack.arc";
    WriteArchive(pack, {{"a.txt", {}}, {"img", {{"b.png", {}}}}});
    const EWideString packPath(pack.c_str());
    ZUNSetupFileList list;
    ASSERT_EQ(list.AddArchiveTree(u"C:\\App", packPath.GetBuffer(), "key"), QOR_SUCCESS);
    // The key goes on each file and not on the directory elements. Below the "#" the levels are
    // joined with a backslash, while "img" becomes a nested directory element.
    EXPECT_EQ(Dump(list), "0 setup\n"
                          "1 directory path=C:\\App\n"
                          "2 file password=key path=" + pack + "#a.txt\n"
                          "2 directory path=img\n"
                          "3 file password=key path=" + pack + "#img\\b.png\n");
    // The archive's sizes: "a.txt" and "b.png" hold their names; a missing entry adds 0.
    list.AddFile(u"C:\\App", (packPath + u"#img\\none.png").GetBuffer());
    // Starts at 99 so that the expected 10 (5 + 5 + 0) shows the total is set and not added to.
    std::uint64_t total = 99;
    EXPECT_EQ(list.MeasureSize(&total), QOR_SUCCESS);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(list.AddArchiveTree(u"C:\\App", u"/nonexistent/pack.arc", nullptr), QOR_FAILURE);
}

TEST(ZUNSetupFileList, NamesThatAreNotPlainNeverLeaveAnArchiveForThePlan) {
    kmwtest::TemporaryFolder folder;
    const std::string pack = folder.Path() + "/evil.arc";
    // Names that mean the folder itself or its parent, or that hold a drive colon or a separator,
    // would change where a joined path points. Each is dropped together with everything below it.
    WriteArchive(pack, {{"..", {{"up.txt", {}}}},
                        {"C:x", {{"drive.txt", {}}}},
                        {"a/b", {}},
                        {"c\\d", {{"deep.txt", {}}}},
                        {".", {{"here.txt", {}}}},
                        {"ok", {{"..", {}}, {"kept.txt", {}}}}});
    ZUNSetupFileList list;
    // Such names are skipped without failing the call. Inside "ok" the file named ".." goes while
    // kept.txt stays, so the rule holds for files and at inner levels too.
    ASSERT_EQ(list.AddArchiveTree(u"/home/u/App", EWideString(pack.c_str()).GetBuffer(), nullptr),
              QOR_SUCCESS);
    EXPECT_EQ(Dump(list), "0 setup\n"
                          "1 directory path=/home/u/App\n"
                          "2 directory path=ok\n"
                          "3 file path=" + pack + "#ok\\kept.txt\n");
}

TEST(ZUNSetupFileList, ADiskTreeAddsFilesAndNestedFoldersWithoutFollowingFolderLinks) {
    kmwtest::TemporaryFolder folder;
    const std::string src = folder.Path() + "/src";
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0700), 0);
    WriteFile(src + "/a.txt", "12345");
    WriteFile(src + "/sub/b.txt", "123");
    // A colon in a name keeps a disk file out of the list as well: it is absent from the expected
    // lines.
    WriteFile(src + "/x:y", "odd");
    // This link points back at the tree's own root, so following it would never end. The link to a
    // file made next is listed like a plain file.
    ASSERT_EQ(symlink(src.c_str(), (src + "/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink((src + "/a.txt").c_str(), (src + "/link.txt").c_str()), 0);
    ZUNSetupFileList list;
    // The contents of src go directly below "App"; src itself gets no element.
    ASSERT_EQ(list.AddDirectoryTree(u"App", EWideString(src.c_str()).GetBuffer()), QOR_SUCCESS);
    // The system's order is its own: compare as sets of lines.
    std::string dump = Dump(list);
    // Dump ends each line with a newline, so splitting at the newlines loses no last piece.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(dump.substr(at, end - at));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"0 setup", "1 directory path=App",
                                               "2 directory path=sub",
                                               "2 file path=" + src + "\\a.txt",
                                               "2 file path=" + src + "\\link.txt",
                                               "3 file path=" + src + "\\sub\\b.txt"}));
    std::uint64_t total = 0;
    EXPECT_EQ(list.MeasureSize(&total), QOR_SUCCESS);
    // a.txt and sub/b.txt make 5 + 3 = 8 bytes. What link.txt adds is left open, hence the lower
    // bound.
    EXPECT_GE(total, 8u);
    // A source folder that does not exist still counts as success, whereas AddArchiveTree fails
    // for a missing archive.
    EXPECT_EQ(list.AddDirectoryTree(u"Empty", u"/nonexistent"), QOR_SUCCESS);
}

TEST(ZUNSetupFileList, SizesOfAnEmptyPlanAndOfMissingFiles) {
    ZUNSetupFileList list;
    // The odd start value shows that a failed measure leaves the caller's total alone.
    std::uint64_t total = 77;
    EXPECT_EQ(list.MeasureSize(&total), QOR_FAILURE);
    EXPECT_EQ(total, 77u);
    EXPECT_EQ(list.GetContentCount(), 0u) << "a query makes no setup element";
    list.AddFile(u"App", u"/nonexistent/a.bin");
    list.AddFile(u"App", u"/nonexistent/pack.arc#b.bin");
    // Missing files and archives count as 0 and do not fail the measure; it failed above because
    // there was no setup element.
    EXPECT_EQ(list.MeasureSize(&total), QOR_SUCCESS);
    EXPECT_EQ(total, 0u);
}

// An element tree as Python's xml.etree reads the file, in Dump's form.
std::string ReadByPython(const std::string& folder, const std::string& log) {
    const std::string script = folder + "/dump.py";
    // The attributes are sorted to match Dump, and the lines are written as UTF-8 bytes so that
    // the locale's encoding plays no part.
    WriteFile(script, "import sys, xml.etree.ElementTree as ET\n"
                      "def dump(e, d):\n"
                      "    line = str(d) + ' ' + e.tag\n"
                      "    for k in sorted(e.attrib):\n"
                      "        line += ' ' + k + '=' + e.attrib[k]\n"
                      "    sys.stdout.buffer.write((line + '\\n').encode('utf-8'))\n"
                      "    for c in e:\n"
                      "        dump(c, d + 1)\n"
                      "dump(ET.parse(sys.argv[1]).getroot(), 0)\n");
    // The paths stand in single quotes for the shell, so they must not contain one.
    FILE* pipe = popen(("python3 '" + script + "' '" + log + "'").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t n = pipe ? std::fread(buffer, 1, sizeof buffer, pipe) : 0)
        out.append(buffer, n);
    if (pipe) {
        // Python exits with an error when the log does not parse, so malformed XML fails here and
        // not only in the comparison of the trees.
        EXPECT_EQ(pclose(pipe), 0);
    }
    return out;
}

ZUNSetupFileList SampleLog() {
    ZUNSetupFileList log;
    log.FindOrAddDirectory(u"/home/u/.local/share/App");
    log.AddFile(u"/home/u/.local/share/App", u"a.txt");
    // The name mixes characters outside ASCII with the ampersand, quotes and angle brackets that
    // XML must escape in an attribute.
    log.AddFile(u"/home/u/.local/share/App", u"画像 & \"引用\" <1>.png");
    // The directory added first is a prefix of this path, so data.arc is nested below it.
    log.AddFile(u"/home/u/.local/share/App\\data.arc", u"b.bin");
    log.AddFile(u"/home/u/Desktop", u"/home/u/Desktop/App.desktop");
    return log;
}

TEST(ZUNSetupFileList, AWrittenLogReadsTheSameInAnIndependentReaderAndBackToTheSameBytes) {
    kmwtest::TemporaryFolder folder;
    ZUNSetupFileList log = SampleLog();
    const std::string bytes = Written(log);
    // With a start position of 0, rfind can match only at the beginning, which makes this a test
    // for the prefix.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"", 0), 0u) << bytes;
    const std::string path = folder.Path() + "/install.log";
    WriteFile(path, bytes);
    const std::string tree = Dump(log);
    // Makes sure the awkward name is really in the tree, so the comparison below cannot pass with
    // it missing on both sides.
    ASSERT_NE(tree.find("画像 & \"引用\" <1>.png"), std::string::npos);
    EXPECT_EQ(ReadByPython(folder.Path(), path), tree);
    ZUNSetupFileList again;
    // Gives the list earlier content, which must be gone after the read: a log replaces the tree
    // and is not merged into it.
    again.FindOrAddDirectory(u"old");
    ASSERT_EQ(ReadFrom(again, bytes), QOR_SUCCESS);
    EXPECT_EQ(Dump(again), tree);
    // Writing what was read gives identical bytes, so nothing is lost or reordered on the way
    // through.
    EXPECT_EQ(Written(again), bytes);
}

TEST(ZUNSetupFileList, ALogThatDoesNotReadLeavesTheOldOne) {
    ZUNSetupFileList log = SampleLog();
    const std::string bytes = Written(log);
    const std::string before = Dump(log);
    // Cut halfway, cut before the first directory, not XML, empty, the wrong root element, a tag
    // left unclosed, and a long run of opening brackets.
    const std::string cases[] = {
        bytes.substr(0, bytes.size() / 2),
        bytes.substr(0, bytes.find("<directory")),
        "this is not a log",
        "",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<other/>\n",
        "<setup><directory path=\"a\"></setup>",
        std::string(300, '<'),
    };
    for (const std::string& bad : cases) {
        EXPECT_EQ(ReadFrom(log, bad), QOR_FAILURE) << bad;
        // The same list goes through all the cases, so it must keep its tree each time; a partly
        // read log may not show in it.
        EXPECT_EQ(Dump(log), before) << bad;
    }
    EXPECT_EQ(log.ReadLog(nullptr), QOR_FAILURE);
}

} // namespace
