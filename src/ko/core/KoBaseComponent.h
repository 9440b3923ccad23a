// The component bases of the stack: every component sets its defaults in SetUpComponent, so a
// component made with or without an owner ends in the same state.
#pragma once

#include "ko/platform/Component.h"

namespace ko {

/// Construction convention: each class of the stack defines its own protected, non-virtual
/// SetUpComponent() that sets the defaults of the fields it declares, and calls it from its own
/// constructor. Base constructors run first, so by the time a constructor returns the whole
/// chain has run, base part first, exactly once.
class TKoInitializerComponent : public TComponent {
public:
    explicit TKoInitializerComponent(TComponent* AOwner);

    /// Whether the component is being edited in a designer.
    bool InDesigner() const { return ComponentState().Contains(csDesigning); }

protected:
    void SetUpComponent() {}
};

/// The common base of the stack's components.
class TKoBaseComponent : public TKoInitializerComponent {
public:
    explicit TKoBaseComponent(TComponent* AOwner) : TKoInitializerComponent(AOwner) {}
};

}  // namespace ko
