#include "script/library/ZUNScriptLibrary.h"

#include "script/library/file/ZUNFile.h"
#include "script/library/input/ZUNInputFilter.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/library/model/ZUNParticleModel.h"
#include "script/library/model/ZUNPolygonModel.h"
#include "script/library/model/ZUNRenderSprite.h"
#include "script/library/resource/ZUNResource.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/library/sprite/ZUNMessageSprite.h"
#include "script/library/sprite/ZUNMovieSprite.h"
#include "script/library/sprite/ZUNParticleSprite.h"
#include "script/library/sprite/ZUNResourceManager.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/sprite/ZUNSuperSprite.h"
#include "script/library/install/ZUNSetup.h"
#include "script/library/thread/ZUNThread.h"
#include "script/library/thread/ZUNThreadEvent.h"
#include "script/library/window/ZUNWindow.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/environment/ZUNLibraryClasses.h"
#include "script/runtime/program/ZUNObjectRelease.h"

#include <mutex>

namespace {

struct LibraryClassRow {
    const char16_t* name;
    ZUNLibraryClassConstructor constructor;
};

// Each class adds its row as it is built; a type without one stays absent.
constexpr LibraryClassRow kClasses[] = {
    // Resources and filters.
    {u"Resource", &ZUNResource::Create},
    {u"ToneFilter", &ZUNToneFilter::Create},
    // Sprites and skins.
    {u"Sprite", &ZUNSprite::Create},
    {u"ResourceManager", &ZUNResourceManager::Create},
    {u"MessageSprite", &ZUNMessageSprite::Create},
    {u"SuperSprite", &ZUNSuperSprite::Create},
    {u"MovieSprite", &ZUNMovieSprite::Create},
    {u"ParticleSprite", &ZUNParticleSprite::Create},
    // 3-D objects.
    {u"ModelJoint", &ZUNModelJoint::Create},
    {u"PolygonModel", &ZUNPolygonModel::Create},
    {u"RenderSprite", &ZUNRenderSprite::Create},
    {u"ParticleModel", &ZUNParticleModel::Create},
    // Files and threads.
    {u"File", &ZUNFile::Create},
    {u"Thread", &ZUNThread::Create},
    {u"ThreadEvent", &ZUNThreadEvent::Create},
    {u"ThreadMutex", &ZUNThreadMutex::Create},
    // Windows.
    {u"Window", &ZUNWindow::Create},
    {u"InputFilter", &ZUNInputFilter::Create},
    // The installer.
    {u"Setup", &ZUNSetup::Create},
    {nullptr, nullptr},
};

// The member names of the library's classes, each list's place its handler index; built
// once, since other threads may be reading them afterwards.
const ZUNMemberNameRow kMemberRows[] = {
    // Resources and filters.
    {&ZUNResource::g_MemberTable, ZUNResource::g_MemberNames},
    {&ZUNToneFilter::g_MemberTable, ZUNToneFilter::g_MemberNames},
    // Sprites and skins.
    {&ZUNSprite::g_MemberTable, ZUNSprite::g_MemberNames},
    {&ZUNResourceManager::g_MemberTable, ZUNResourceManager::g_MemberNames},
    {&ZUNMessageSprite::g_MemberTable, ZUNMessageSprite::g_MemberNames},
    {&ZUNSuperSprite::g_MemberTable, ZUNSuperSprite::g_MemberNames},
    {&ZUNMovieSprite::g_MemberTable, ZUNMovieSprite::g_MemberNames},
    {&ZUNParticleSprite::g_MemberTable, ZUNParticleSprite::g_MemberNames},
    // 3-D objects.
    {&ZUNModelJoint::g_MemberTable, ZUNModelJoint::g_MemberNames},
    {&ZUNPolygonModel::g_MemberTable, ZUNPolygonModel::g_MemberNames},
    {&ZUNRenderSprite::g_MemberTable, ZUNRenderSprite::g_MemberNames},
    {&ZUNParticleModel::g_MemberTable, ZUNParticleModel::g_MemberNames},
    // Files and threads.
    {&ZUNFile::g_MemberTable, ZUNFile::g_MemberNames},
    {&ZUNThread::g_MemberTable, ZUNThread::g_MemberNames},
    {&ZUNThreadEvent::g_MemberTable, ZUNThreadEvent::g_MemberNames},
    // The mutex registers the event's names again, in a table of its own.
    {&ZUNThreadMutex::g_MemberTable, ZUNThreadMutex::g_MemberNames},
    // Windows.
    {&ZUNWindow::g_MemberTable, ZUNWindow::g_MemberNames},
    {&ZUNInputFilter::g_MemberTable, ZUNInputFilter::g_MemberNames},
    // The installer.
    {&ZUNSetup::g_MemberTable, ZUNSetup::g_MemberNames},
    {nullptr, nullptr},
};

} // namespace

void InstallScriptLibrary() {
    for (const LibraryClassRow& row : kClasses)
        if (row.name)
            RegisterLibraryClass(row.name, row.constructor);
    static std::once_flag built;
    std::call_once(built, [] { BuildMemberNameTables(kMemberRows); });
    // Window threads call back into a program's objects under the first window's lock.
    SetObjectReleaseLock({zunsprite::FullWindowLock::Lock, zunsprite::FullWindowLock::Unlock});
}
