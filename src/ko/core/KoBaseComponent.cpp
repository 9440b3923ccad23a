// The component bases of the stack.
#include "ko/core/KoBaseComponent.h"

namespace ko {

TKoInitializerComponent::TKoInitializerComponent(TComponent* AOwner) : TComponent(AOwner) {
    SetUpComponent();
}

}  // namespace ko
