// Assignable objects and class references: the two things the rest of the system builds its
// object model on.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "ko/platform/Exception.h"

namespace ko {

/// The class name of a type without its namespace, e.g. "TKoURI" for ko::TKoURI.
std::string ClassNameOf(const std::type_info& type);

/// An object whose state can be copied into another one by Assign.
class TPersistent {
public:
    TPersistent() = default;
    virtual ~TPersistent() = default;

    /// Copies Source into this object. The default asks Source to AssignTo this object; a pairing
    /// neither side knows raises EAssignError "Cannot assign a <source> to a <dest>.".
    virtual void Assign(const TPersistent* Source);

    /// The name of the object's dynamic class, e.g. "TKoBasicAuthentication".
    std::string ClassName() const { return ClassNameOf(typeid(*this)); }

protected:
    /// Copies this object into Dest; the default raises the assignment error.
    virtual void AssignTo(TPersistent* Dest) const;
    /// Raises EAssignError for copying Source into this object.
    [[noreturn]] void AssignError(const TPersistent* Source) const;

    TPersistent(const TPersistent&) = default;
    TPersistent& operator=(const TPersistent&) = default;
};

/// A class reference: a value that stands for a class derived from Base and creates instances
/// of it (the virtual constructor), e.g.
/// TClassRef<TKoAuthentication>::Of<TKoBasicAuthentication>().
template <class Base, class... Args>
class TClassRef {
public:
    TClassRef() = default;

    template <class T>
    static TClassRef Of() {
        return TClassRef(&Make<T>, ClassNameOf(typeid(T)));
    }

    /// A new instance of the referenced class; raises ko::Exception on an empty reference.
    std::unique_ptr<Base> Create(Args... args) const {
        if (!make_) throw Exception("Class reference is empty");
        return std::unique_ptr<Base>(make_(args...));
    }

    const std::string& ClassName() const { return name_; }
    bool IsEmpty() const { return make_ == nullptr; }
    explicit operator bool() const { return make_ != nullptr; }
    bool operator==(const TClassRef& other) const { return make_ == other.make_; }

private:
    using Factory = Base* (*)(Args...);
    TClassRef(Factory make, std::string name) : make_(make), name_(std::move(name)) {}

    template <class T>
    static Base* Make(Args... args) {
        return new T(args...);
    }

    Factory make_ = nullptr;
    std::string name_;
};

}  // namespace ko
