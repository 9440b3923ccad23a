// The base exception of the whole code base and the few failures the general class library
// raises itself (conversions, assignment, lists, streams).
#pragma once

#include <exception>
#include <string>

namespace ko {

/// Base of every exception raised by this code base. Carries one message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    ~Exception() override = default;

    /// The message text, exactly as given.
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    /// The class name a caller sees, e.g. "EConvertError"; every subclass answers its own.
    virtual std::string ClassName() const { return "Exception"; }

private:
    std::string message_;
};

/// Declares an exception class deriving from Parent, inheriting its constructors and answering
/// its own name from ClassName().
#define KO_PLATFORM_EXCEPTION(Name, Parent)                      \
    class Name : public Parent {                                 \
    public:                                                      \
        using Parent::Parent;                                    \
        std::string ClassName() const override { return #Name; } \
    }

/// A text that is not a number, or a date or time that does not exist.
KO_PLATFORM_EXCEPTION(EConvertError, Exception);
/// An assignment between two objects of kinds that cannot be copied into each other.
KO_PLATFORM_EXCEPTION(EAssignError, EConvertError);
/// A list index outside the list.
KO_PLATFORM_EXCEPTION(EListError, Exception);
/// Base of the stream failures.
KO_PLATFORM_EXCEPTION(EStreamError, Exception);
KO_PLATFORM_EXCEPTION(EReadError, EStreamError);
KO_PLATFORM_EXCEPTION(EWriteError, EStreamError);
KO_PLATFORM_EXCEPTION(EFOpenError, EStreamError);
KO_PLATFORM_EXCEPTION(EFCreateError, EStreamError);
/// Integer arithmetic whose result leaves the range of its type.
KO_PLATFORM_EXCEPTION(EIntOverflow, Exception);

}  // namespace ko
