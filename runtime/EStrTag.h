// A named tag: the name first, so that arrays of tags can be searched by name, then an
// owned library object.
#pragma once

#include "runtime/EWideString.h"

class EStrTag : public EWideString {
public:
    // The name is copied exactly (capacity = its length).
    EStrTag(const EWideString& name, QORObject* tagObject)
        : EWideString(name), tagObject_(tagObject) {}
    ~EStrTag() override { delete tagObject_; }
    EStrTag(const EStrTag&) = delete;
    EStrTag& operator=(const EStrTag&) = delete;

    QOR_DECLARE_CLASS(EStrTag, EWideString)

    QORObject* GetTagObject() const { return tagObject_; }
    // Deletes the previous tag object and takes the new one.
    void SetTagObject(QORObject* tagObject) {
        if (tagObject == tagObject_)
            return;
        delete tagObject_;
        tagObject_ = tagObject;
    }

private:
    QORObject* tagObject_;
};
