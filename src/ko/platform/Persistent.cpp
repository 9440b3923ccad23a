#include "ko/platform/Persistent.h"

#include <cxxabi.h>

#include <cstdlib>

namespace ko {

namespace {

std::string Demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

std::string NameOrNil(const TPersistent* Object) {
    return Object ? Object->ClassName() : std::string("nil");
}

}  // namespace

std::string ClassNameOf(const std::type_info& type) {
    std::string name = Demangle(type.name());
    // Only the qualification in front of the class itself goes; template arguments stay as
    // the demangler wrote them.
    std::size_t templateStart = name.find('<');
    std::size_t lastScope = name.rfind("::", templateStart);
    if (lastScope != std::string::npos) name.erase(0, lastScope + 2);
    return name;
}

void TPersistent::Assign(const TPersistent* Source) {
    if (Source)
        Source->AssignTo(this);
    else
        AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) const {
    throw EAssignError("Cannot assign a " + ClassName() + " to a " + NameOrNil(Dest) + ".");
}

void TPersistent::AssignError(const TPersistent* Source) const {
    throw EAssignError("Cannot assign a " + NameOrNil(Source) + " to a " + ClassName() + ".");
}

}  // namespace ko
