// The base of every library object: type identification by class name, and a place on
// the global library heap.
#pragma once

#include <cstddef>

// True when `name` is `className`, compared case-sensitively; a null name matches only
// an empty class name.
bool QORIsClassName(const char* name, const char* className);

class QORObject {
public:
    virtual ~QORObject() = default;
    virtual const char* GetClassName() const;
    // Non-zero when `name` is this class's name or a base's.
    virtual int IsKindOf(const char* name) const;
    // This object seen as the named class, or null.
    virtual void* DynamicCast(const char* name);

    // A failed allocation yields null and no object, never an exception.
    static void* operator new(std::size_t size) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void* block) noexcept;
    static void operator delete(void*, void*) noexcept {}
};

// The three identification overrides of a class with one library base.
#define QOR_DECLARE_CLASS(Class, Base)                                                             \
public:                                                                                            \
    const char* GetClassName() const override {                                                    \
        return #Class;                                                                             \
    }                                                                                              \
    int IsKindOf(const char* name) const override {                                                \
        return QORIsClassName(name, #Class) ? 1 : Base::IsKindOf(name);                            \
    }                                                                                              \
    void* DynamicCast(const char* name) override {                                                 \
        return QORIsClassName(name, #Class) ? static_cast<Class*>(this) : Base::DynamicCast(name); \
    }

// The same for a class with two library bases: a name is looked up in the first base's
// classes, then in the second's.
#define QOR_DECLARE_CLASS_OF_TWO(Class, First, Second)                                             \
public:                                                                                            \
    const char* GetClassName() const override {                                                    \
        return #Class;                                                                             \
    }                                                                                              \
    int IsKindOf(const char* name) const override {                                                \
        return QORIsClassName(name, #Class) || First::IsKindOf(name) || Second::IsKindOf(name);    \
    }                                                                                              \
    void* DynamicCast(const char* name) override {                                                 \
        if (QORIsClassName(name, #Class))                                                          \
            return static_cast<Class*>(this);                                                      \
        void* first = First::DynamicCast(name);                                                    \
        return first ? first : Second::DynamicCast(name);                                          \
    }

// Owns one library object, or none, and deletes it when it goes.
class EObjPtr : public QORObject {
    QOR_DECLARE_CLASS(EObjPtr, QORObject)

public:
    explicit EObjPtr(QORObject* object = nullptr) : object_(object) {}
    ~EObjPtr() override { delete object_; }
    EObjPtr(const EObjPtr&) = delete;
    EObjPtr& operator=(const EObjPtr&) = delete;

    QORObject* Get() const { return object_; }
    QORObject* operator->() const { return object_; }
    // Deletes the object held so far and takes `object`.
    void Attach(QORObject* object);
    // Gives the object up without deleting it.
    QORObject* Detach();

private:
    QORObject* object_;
};
