// A saved PolygonModel record read through the context's object reader, against a base
// folder that holds one small bone model, so that a name in the record loads a model only
// from there; then rebuilt on commit, bent, dumped, written and read again.
#include "render/Y3DBonePolygonModel.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNScriptLibrary.h"
#include "script/library/model/ZUNPolygonModel.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"

#include "support/ScriptContextFuzz.h"
#include "support/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kMaxRecord = 1 << 14;

// Two vertexes and one bone over them, as the model writes it.
std::string BoneModel() {
    Y3DBonePolygonModel model;
    if (model.AllocateVertexes(2))
        std::abort();
    model.GetVertexes()[0] = {1, 0, 0, 0};
    model.GetVertexes()[1] = {0, 1, 0, 0};
    model.CommitVertexes(0, 2);
    auto* bone = new Y3DBonePolygonModel::Y3DBoneJoint;
    bone->Name = u"hip";
    if (bone->SetVertexRange(0, 2))
        std::abort();
    bone->Vertexes.Weights[0] = bone->Vertexes.Weights[1] = 1.0f;
    model.Bones.Add(bone);
    EMemoryFile file;
    if (file.Create(256) || model.SaveModel(&file))
        std::abort();
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

// The folder goes with the process.
struct Folder {
    Folder() {
        const std::string pattern = fuzzsupport::ScratchSubfolder("polygon-record");
        path = pattern;
        InitializeLibraryEnvironment(0, nullptr);
        InstallScriptLibrary();
        std::ofstream(path + "/a.model", std::ios::binary) << BoneModel();
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    if (size > kMaxRecord)
        return 0;
    ZUNEnvironment environment;
    environment.SetBaseDirectory(folder.path.c_str());
    kmwfuzz::ContextImage target;
    target.context.environment = &environment;
    ZUNContext& context = target.context;
    std::unique_ptr<ZUNObject> object =
        kmwfuzz::ReadObjectRecord(context, const_cast<uint8_t*>(data), unsigned(size));
    if (!object)
        return 0;
    auto* model = static_cast<ZUNPolygonModel*>(object->DynamicCast("ZUNPolygonModel"));
    if (model) {
        // The only model a name can reach has one bone.
        if (model->modelFileName.GetLength() && model->bones.GetCount() != 1)
            std::abort();
        model->CommitAllReference(&context);
        model->TransformBonesFromHandles();
    }
    kmwfuzz::RoundTripObjectRecordIn(folder.path.c_str(), data, size);
    return 0;
}
