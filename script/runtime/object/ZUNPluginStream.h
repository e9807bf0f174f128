// Files handed to plug-ins as stream records, and the file object that runs the host's own
// file operations over a record a plug-in hands back.
#pragma once

#include "runtime/QORFileObject.h"
#include "script/runtime/object/ZUNPluginInterface.h"

// Fills a record that lends the file for one call, with the host's stream functions. Such
// a record lives where its maker put it (a stack frame): its Release only ends the loan,
// deleting neither the file nor the record.
void InitPluginStream(ZUNPluginStream* record, QORFileObject* file);
// A record on the global heap, freed by its Release; null when memory runs out.
ZUNPluginStream* CreatePluginStream(QORFileObject* file, bool ownsFile);
// After a call that lent `lent` through a record on the host's stack: deletes the file the
// record now claims to own, unless that is the lent file, which stays its owner's.
void ReleaseClaimedStreamFile(ZUNPluginStream* record, QORFileObject* lent);

class ZUNPluginStreamFile : public QORFileObject {
public:
    // The record is not owned and never released here.
    explicit ZUNPluginStreamFile(ZUNPluginStream* stream);

    QOR_DECLARE_CLASS(ZUNPluginStreamFile, QORFileObject)

    QORFileObject* Duplicate() override;
    unsigned Read(void* buffer, unsigned bytes) override;
    unsigned Write(const void* data, unsigned bytes) override;
    unsigned GetLength() override;
    unsigned Seek(int offset, int method) override;
    unsigned GetPosition() override;
    QORRESULT SetEndOfFile() override;

private:
    ZUNPluginStream* stream_;
};
