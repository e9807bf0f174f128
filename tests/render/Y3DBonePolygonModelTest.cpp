/*
 * Exercises a polygon model bent by weighted bones: the arithmetic of bending, the bone and cloth
 * records in model files, and the callbacks of cloth simulations. Bending tests commit vertexes,
 * attach bones with a range and weights, call TransformAccordingAsBone and read the result from
 * the source lists. File tests start from stored fixtures, check the loaded tree and the saved
 * bytes, then damage or extend the bytes and expect a refusal. The cloth test puts counting
 * objects in place of real simulations.
 */
#include "codec/DamagedCopies.h"
#include "render/ModelFileTestSupport.h"
#include "render/VectorRoutines.h"
#include "render/Y3DBonePolygonModel.h"
#include "runtime/QORHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Y3DBoneJoint = Y3DBonePolygonModel::Y3DBoneJoint;
using Y3DClothMorph = Y3DBonePolygonModel::Y3DClothMorph;
using modeltest::Fixture;
using modeltest::LoadBytes;
using modeltest::Text;

namespace {

class Y3DBoneModel : public ::testing::Test {
protected:
    void SetUp() override { SelectVectorRoutines(); }

    // The vertexes as a builder leaves them: written to the transformed list and committed.
    void SetVertexes(std::initializer_list<Y3DFloatVector4> vertexes) {
        // A fatal assertion leaves only this helper, not the test that called it.
        ASSERT_EQ(model_.AllocateVertexes(unsigned(vertexes.size())), QOR_SUCCESS);
        std::copy(vertexes.begin(), vertexes.end(), model_.GetVertexes());
        model_.CommitVertexes(0, unsigned(vertexes.size()));
    }

    // A root bone over vertexes [first, first + weights) with those weights.
    Y3DBoneJoint* AddBone(std::uint32_t first, std::initializer_list<float> weights) {
        auto* bone = new Y3DBoneJoint;
        // The range comes first because Weights is the array that belongs to it, with one float
        // per vertex. The check is non-fatal since a function that returns a value cannot hold a
        // fatal assertion.
        EXPECT_EQ(bone->SetVertexRange(first, std::uint32_t(weights.size())), 0);
        std::copy(weights.begin(), weights.end(), bone->Vertexes.Weights);
        model_.Bones.Add(bone);
        return bone;
    }

    // Bent positions land in the source list, so this reads results after a transform and the
    // committed input before it.
    const Y3DFloatVector4& Vertex(unsigned i) const { return model_.GetSourceVertexes()[i]; }

    Y3DBonePolygonModel model_;
};

// Compares with an absolute tolerance and ignores w.
void ExpectNear(const Y3DFloatVector4& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

} // namespace

// A weight moves the vertex that part of the way to its bone transform; at or above the
// bit pattern of 0.999755859375 it takes the transform whole.
TEST_F(Y3DBoneModel, WeightsMoveVertexesPartOfTheWay) {
    // The vertex starts at the origin and the bone moves it by 10, so x is 10 times the weight
    // until the weight counts as full. 0.9998 is above the limit and gives 10, 0.9997 is below it
    // and gives 9.997. A weight of 2 gives 10 and not 20, while -0.5 moves the vertex backwards
    // and must not pass as full despite its set sign bit.
    const struct {
        float weight;
        bool full;
        float x;
    } cases[] = {{1.0f, true, 10},    {0.0f, false, 0},         {0.5f, false, 5},
                 {0.9998f, true, 10}, {0.9997f, false, 9.997f}, {-0.5f, false, -5},
                 {2.0f, true, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        EXPECT_EQ(Y3DBonePolygonModel::IsFullWeight(c.weight), c.full);
        Y3DBonePolygonModel& model = model_;
        // Clears the vertexes and bone of the previous case, so just one bone acts in each round.
        model.DeleteModel();
        SetVertexes({{0, 0, 0, 0}});
        AddBone(0, {c.weight})->Translation = {10, 0, 0};
        model.TransformAccordingAsBone();
        ExpectNear(Vertex(0), c.x, 0, 0);
    }
}

// Weights {1, 0, 0.5}: two runs are transformed, the vertex between them is not touched.
TEST_F(Y3DBoneModel, AZeroWeightSplitsTheRuns) {
    SetVertexes({{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}});
    Y3DBoneJoint* bone = AddBone(0, {1.0f, 0.0f, 0.5f});
    bone->Translation = {10, 0, 0};
    model_.TransformAccordingAsBone();
    ExpectNear(Vertex(0), 10, 0, 0);
    ExpectNear(Vertex(1), 1, 0, 0);
    // The whole transform takes the vertex from 2 to 12, and half of the way is 2 + 0.5 * 10 = 7.
    ExpectNear(Vertex(2), 7, 0, 0);
    // Work holds the fully transformed positions before weighting, so the last entry is 12 rather
    // than 7. The middle entry would be 11 if its vertex had been transformed; 0 shows that it was
    // skipped.
    ExpectNear(bone->Vertexes.Work[0], 10, 0, 0);
    ExpectNear(bone->Vertexes.Work[1], 0, 0, 0);
    ExpectNear(bone->Vertexes.Work[2], 12, 0, 0);
}

// Vertexes turn about the pivot and move; normals only turn. Rigid ranges and full weights
// agree.
TEST_F(Y3DBoneModel, BonesTurnAboutTheirPivot) {
    for (bool rigid : {true, false}) {
        SCOPED_TRACE(rigid ? "rigid" : "weighted");
        model_.DeleteModel();
        SetVertexes({{2, 0, 0, 0}});
        ASSERT_EQ(model_.AllocateNormals(1), QOR_SUCCESS);
        model_.GetNormals()[0] = {1, 0, 0, 0};
        model_.CommitNormals(0, 1);
        Y3DBoneJoint* bone = AddBone(0, {1.0f});
        // The weight stays 1 in both rounds, so only the flag changes and the results must match.
        bone->Vertexes.Rigid = rigid;
        ASSERT_EQ(bone->SetNormalRange(0, 1), 0);
        bone->Normals.Weights[0] = 1.0f;
        bone->Normals.Rigid = rigid;
        bone->Pivot = {1, 0, 0};
        bone->RevolveOnZ(90);
        bone->Translation = {0, 0, 1};
        model_.TransformAccordingAsBone();
        // Relative to the pivot the vertex is (1, 0, 0). A quarter turn makes it (0, 1, 0), adding
        // the pivot back gives (1, 1, 0), and the translation lifts it to (1, 1, 1). The normal
        // ignores pivot and translation.
        ExpectNear(Vertex(0), 1, 1, 1);
        ExpectNear(model_.GetSourceNormals()[0], 0, 1, 0);
    }
}

// A child bone bends first, and with its own transform: bones are never composed.
TEST_F(Y3DBoneModel, ChildrenBendFirstWithTheirOwnTransform) {
    SetVertexes({{1, 0, 0, 0}});
    Y3DBoneJoint* parent = AddBone(0, {1.0f});
    parent->RevolveOnZ(90);
    auto* child = new Y3DBoneJoint;
    ASSERT_EQ(child->SetVertexRange(0, 1), 0);
    child->Vertexes.Weights[0] = 1.0f;
    child->Translation = {1, 0, 0};
    // The tree is linked by hand in both directions: Parent upwards and SubJoints downwards.
    child->Parent = parent;
    parent->SubJoints.Add(child);
    model_.TransformAccordingAsBone();
    // The child moves (1, 0, 0) to (2, 0, 0) and the parent turns that to (0, 2, 0). In the
    // opposite order the result would be (1, 1, 0).
    ExpectNear(Vertex(0), 0, 2, 0);
    EXPECT_EQ(child->CommittedTranslation.x, 1.0);
}

// The list shrank under the bone: bending writes nothing outside it.
TEST_F(Y3DBoneModel, ARangeBeyondTheListIsLeftAlone) {
    SetVertexes({{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
    // The bone covers vertexes 1 and 2. After the list shrinks to two, its range ends one past the
    // end.
    AddBone(1, {1.0f, 1.0f})->Translation = {10, 0, 0};
    ASSERT_EQ(model_.AllocateVertexes(2), QOR_SUCCESS);
    model_.TransformAccordingAsBone();
    ExpectNear(Vertex(0), 1, 0, 0);
    // Vertex 1 is still in the list but stays at 2 as well: the range is skipped whole rather than
    // cut to fit.
    ExpectNear(Vertex(1), 2, 0, 0);
}

TEST_F(Y3DBoneModel, BendingTwiceEqualsBendingOnce) {
    SetVertexes({{1, 2, 3, 0}, {4, 5, 6, 0}});
    Y3DBoneJoint* bone = AddBone(0, {1.0f, 0.25f});
    bone->RevolveOnX(30);
    bone->Translation = {0, 1, 0};
    model_.TransformAccordingAsBone();
    // Copied out, because the second transform writes to the same source list.
    const std::vector<Y3DFloatVector4> once(model_.GetSourceVertexes(),
                                            model_.GetSourceVertexes() + 2);
    model_.TransformAccordingAsBone();
    EXPECT_EQ(std::memcmp(once.data(), model_.GetSourceVertexes(), 2 * 16), 0);
    // The bone list still differs from the bent result. Bending must start from unbent positions,
    // or a second call would move the vertexes again.
    EXPECT_NE(std::memcmp(once.data(), model_.GetBoneVertexes(), 2 * 16), 0);
}

// ---- files

TEST_F(Y3DBoneModel, AFileWithoutBonesLoadsAndSavesWithout) {
    const std::string bytes = Fixture("mesh.model");
    ASSERT_EQ(Text(LoadBytes(model_, bytes)), "");
    EXPECT_EQ(model_.Bones.GetCount(), 0u);
    EXPECT_EQ(model_.ClothMorphs.GetCount(), 0u);
    // Overwrites the source lists to show that a transform rebuilds them from the unbent copies
    // even when there is no bone.
    model_.GetSourceVertexes()[2] = {9, 9, 9, 0};
    model_.GetSourceNormals()[1] = {9, 9, 9, 0};
    model_.TransformAccordingAsBone();
    ExpectNear(Vertex(2), 1, 1, 0);
    ExpectNear(model_.GetSourceNormals()[1], 0, 0, -1);
    // The bytes match the input exactly, so empty bone and cloth lists add no records to the file.
    EXPECT_EQ(modelfuzz::Saved(model_), bytes);
}

TEST_F(Y3DBoneModel, BoneAndClothRecordsRoundTrip) {
    const std::string bytes = Fixture("bone.model");
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(Text(LoadBytes(model_, bytes)), "");
    ASSERT_EQ(model_.Bones.GetCount(), 2u);
    const Y3DBoneJoint* hip = model_.Bones.GetAt(0);
    EXPECT_EQ(std::u16string(hip->Name.GetBuffer()), u"hip");
    EXPECT_EQ(hip->Vertexes.Count, 2u);
    EXPECT_EQ(hip->Vertexes.Weights[1], 0.5f);
    EXPECT_FALSE(hip->Vertexes.Rigid);
    // One bone carries separate flags for its vertexes and its normals, and here they differ.
    EXPECT_TRUE(hip->Normals.Rigid);
    ASSERT_EQ(hip->SubJoints.GetCount(), 1u);
    // SubJoints hands out the base joint type, so the bone fields need a cast.
    const auto* leg = static_cast<const Y3DBoneJoint*>(hip->SubJoints.GetAt(0));
    // The loader has to restore the link to the parent along with the child list.
    EXPECT_EQ(leg->Parent, hip);
    EXPECT_EQ(leg->Pivot.x, 1.0f);
    EXPECT_EQ(leg->Vertexes.First, 2u);
    EXPECT_TRUE(leg->Vertexes.Rigid);
    EXPECT_TRUE(leg->Normals.Rigid);
    EXPECT_EQ(model_.Bones.GetAt(1)->Normals.Count, 2u);

    ASSERT_EQ(model_.ClothMorphs.GetCount(), 1u);
    const Y3DClothMorph* cape = model_.ClothMorphs.GetAt(0);
    ASSERT_EQ(cape->Entries.GetCount(), 2u);
    const Y3DClothEntry* entry = cape->GetEntry(1);
    EXPECT_EQ(entry->Kind, 1u);
    EXPECT_EQ(entry->Value, 9u);
    EXPECT_EQ(entry->Words[2], 6u);
    EXPECT_EQ(entry->Parameters[31], 63);
    // A loaded entry has no buffer and no simulation until the program attaches them.
    EXPECT_EQ(entry->WorkBuffer, nullptr);
    EXPECT_EQ(entry->Simulation, nullptr);

    EXPECT_EQ(modelfuzz::Saved(model_), bytes);
}

TEST_F(Y3DBoneModel, DamagedBoneFilesFailWithACodeOrTheirMessages) {
    // Damage may leave a file that still loads, so success is accepted. Any result other than the
    // two plain codes must be one of the loader's known messages.
    auto walk = [](const std::string& bytes) {
        const QORRESULT result = modelfuzz::LoadAnyModel(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (result != QOR_SUCCESS && result != QOR_FAILURE) {
            EXPECT_EQ(modeltest::LoadMessages().count(Text(result)), 1u) << Text(result);
        }
    };
    const std::string bytes = Fixture("bone.model");
    codectest::ForEachTruncation(bytes, walk);
    codectest::ForEachMutation(bytes, walk);
}

// Counts beyond what the record holds and ranges beyond the model's lists are refused.
TEST_F(Y3DBoneModel, RecordsThatOverreachAreRefused) {
    const std::string good = Fixture("bone.model");
    // A record starts with an eight-byte tag and an eight-byte length, so its body begins 16 bytes
    // after the tag.
    const std::size_t bones = good.find("bonjoint") + 16;
    const std::size_t cloth = good.find("clothmsh") + 16;
    // If a tag is not found, find returns npos, and adding 16 wraps round to 15. The check
    // therefore catches a missing record before its offset is used.
    ASSERT_GT(bones, 16u);
    ASSERT_GT(cloth, 16u);
    const struct {
        const char* field;
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"root count", bones, 0x10000000},        {"name length", bones + 4, 0xFFFFFFFF},
        {"first vertex", bones + 26, 3},          {"first normal", bones + 42, 4},
        {"normal count", bones + 46, 0x40000000}, {"child count", bones + 54, 0xFFFFFFFF},
        {"morph count", cloth, 0xFFFFFFFF},       {"entry count", cloth + 16, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::string bad = good;
        // Each case starts from the intact bytes and changes one four-byte field, so a refusal can
        // be traced to that field. The first vertex, for example, becomes 3, and the two vertexes
        // of that bone would then end at 5.
        std::memcpy(bad.data() + c.at, &c.value, 4);
        Y3DBonePolygonModel model;
        EXPECT_EQ(LoadBytes(model, bad), QOR_FAILURE);
    }
}

// A model record after the bones would move the lists under their ranges.
TEST_F(Y3DBoneModel, AModelRecordAfterTheBonesIsRefused) {
    std::string bytes = Fixture("bone.model");
    const std::size_t at = bytes.find("model   ");
    std::uint64_t length;
    // The length counts the body alone, so copying the record takes 16 more bytes for its header.
    std::memcpy(&length, bytes.data() + at + 8, 8);
    bytes += bytes.substr(at, 16 + length);
    // The container's own length, at the end of its header.
    std::uint64_t whole;
    // Without the larger total, the appended record would lie outside the length that the
    // container states.
    std::memcpy(&whole, bytes.data() + 56, 8);
    whole += 16 + length;
    std::memcpy(bytes.data() + 56, &whole, 8);
    EXPECT_EQ(LoadBytes(model_, bytes), QOR_FAILURE);
}

TEST_F(Y3DBoneModel, BoneTreesDeeperThanTheLimitAreRefused) {
    for (unsigned depth : {Y3D_BONE_MAX_DEPTH, Y3D_BONE_MAX_DEPTH + 1}) {
        SCOPED_TRACE(depth);
        Y3DBonePolygonModel chain;
        Y3DModelJoint* tip = new Y3DBoneJoint;
        chain.Bones.Add(static_cast<Y3DBoneJoint*>(tip));
        // The root counts as depth 1, so the loop adds depth - 1 children and builds a chain of
        // exactly that depth. The limit itself must load and one level more must fail.
        for (unsigned i = 1; i < depth; ++i) {
            auto* child = new Y3DBoneJoint;
            tip->SubJoints.Add(child);
            tip = child;
        }
        const std::string bytes = modelfuzz::Saved(chain);
        Y3DBonePolygonModel loaded;
        EXPECT_EQ(LoadBytes(loaded, bytes), depth > Y3D_BONE_MAX_DEPTH ? QOR_FAILURE : QOR_SUCCESS);
    }
}

TEST_F(Y3DBoneModel, ShortWritesAreReported) {
    ASSERT_EQ(LoadBytes(model_, Fixture("bone.model")), QOR_SUCCESS);
    const std::size_t whole = modelfuzz::Saved(model_).size();
    const std::size_t models = Fixture("mesh.model").size();
    // The room runs from eight bytes below the size of mesh.model up to one byte less than the
    // full output, so every save here runs out of space, the last by a single byte.
    for (std::size_t room = models - 8; room < whole; ++room) {
        SCOPED_TRACE(room);
        modeltest::FullMemoryFile file{unsigned(room)};
        EXPECT_NE(model_.SaveModel(&file), QOR_SUCCESS);
    }
}

// ---- cloth

namespace {

struct Recorder {
    // This must stay the first member. The callbacks receive a pointer to the table and cast it
    // back to the Recorder, which works only while both share one address.
    Y3DClothSimulation table;
    int updates = 0;
    int releases = 0;
    void** workBuffer = nullptr;
    int steps = 0;
};

void RecordRelease(Y3DClothSimulation* object) {
    ++reinterpret_cast<Recorder*>(object)->releases;
}

void RecordUpdate(Y3DClothSimulation* object, void** workBuffer, int steps) {
    auto* recorder = reinterpret_cast<Recorder*>(object);
    ++recorder->updates;
    recorder->workBuffer = workBuffer;
    recorder->steps = steps;
}

} // namespace

// Only entries of kind 0 are updated and released; release frees every work buffer.
TEST_F(Y3DBoneModel, ClothSimulationsAreUpdatedAndReleased) {
    // The table of own has a release function but no update function; it is attached to the morph
    // itself, and the other two belong to entries.
    Recorder own{{RecordRelease, nullptr}}, simulated{{RecordRelease, RecordUpdate}},
        other{{RecordRelease, RecordUpdate}};
    auto* morph = new Y3DClothMorph;
    morph->Simulation = &own.table;
    morph->SecondWord = 5;
    ASSERT_EQ(
        morph->AddEntry(
            {Y3D_CLOTH_SIMULATED, 0, qorHeapAllocate(nullptr, 32, 0), &simulated.table, {}, {}}),
        0);
    ASSERT_EQ(morph->AddEntry({1, 0, qorHeapAllocate(nullptr, 32, 0), &other.table, {}, {}}), 0);
    model_.ClothMorphs.Add(morph);

    model_.TransformAccordingAsBone();
    EXPECT_EQ(simulated.updates, 1);
    // The callback gets the address of the entry's own field, not a copy of the pointer, so a
    // simulation can replace the buffer.
    EXPECT_EQ(simulated.workBuffer, &morph->GetEntry(0)->WorkBuffer);
    // One transform of the model advances the simulation by one step.
    EXPECT_EQ(simulated.steps, 1);
    EXPECT_EQ(other.updates, 0);

    // The recorders are locals and disappear before model_ does, so the morph has to let go of
    // them within the test.
    morph->Release();
    EXPECT_EQ(own.releases, 1);
    EXPECT_EQ(simulated.releases, 1);
    EXPECT_EQ(other.releases, 0);
    EXPECT_EQ(morph->Simulation, nullptr);
    // The entries remain after the release, but their pointers are cleared, so a later release
    // finds nothing to free twice.
    EXPECT_EQ(morph->GetEntry(0)->Simulation, nullptr);
    // The work buffer is freed for the other kind too, although its simulation was neither updated
    // nor released.
    EXPECT_EQ(morph->GetEntry(1)->WorkBuffer, nullptr);
    EXPECT_EQ(morph->SecondWord, 0u);
}
