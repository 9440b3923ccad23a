// Components: objects with an owner that frees them, and free notification, by which a component
// that refers to another one learns that the other is going away.
#pragma once

#include <string>
#include <vector>

#include "ko/platform/EnumSet.h"
#include "ko/platform/Persistent.h"

namespace ko {

enum TOperation { opInsert, opRemove };
enum TComponentStateFlag { csLoading, csDesigning, csDestroying };
using TComponentState = TSet<TComponentStateFlag>;

/// A component is owned by its Owner (which deletes it) or by whoever created it without one.
/// Components are neither copied nor moved: other components keep raw pointers to them, which
/// they clear in Notification(component, opRemove).
class TComponent : public TPersistent {
public:
    /// Makes the component; with an owner, the owner takes ownership at once.
    explicit TComponent(TComponent* AOwner);
    /// Tells every component registered for free notification, frees the owned components, and
    /// leaves the owner. A derived class that must reach owned components while it is still
    /// whole calls DestroyComponents() from its own destructor.
    ~TComponent() override;

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    /// The owned component at Index; raises EListError outside 0..ComponentCount()-1.
    TComponent* Components(int Index) const;

    const std::string& Name() const { return name_; }
    void SetName(const std::string& AName) { name_ = AName; }

    const TComponentState& ComponentState() const { return state_; }
    /// Marks the component as being edited in a designer (csDesigning).
    void SetDesigning(bool ADesigning);

    /// Takes AComponent into this component's ownership (leaving its previous owner).
    void InsertComponent(TComponent* AComponent);
    /// Releases AComponent from this component's ownership without freeing it.
    void RemoveComponent(TComponent* AComponent);
    /// Frees every owned component, last first.
    void DestroyComponents();

    /// Asks that AComponent's Notification(this, opRemove) runs when this component goes; both
    /// directions are registered, so either may go first.
    /// Links made and dropped on several threads at once are safe: a component shared by
    /// clients on many threads is linked by all of them.
    void FreeNotification(TComponent* AComponent);
    /// Withdraws a FreeNotification request.
    void RemoveFreeNotification(TComponent* AComponent);

protected:
    /// Told of components inserted into or removed from the owner, and of components registered
    /// with FreeNotification that are going away. The base does nothing.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
    void NotifyAll(TComponent* AComponent, TOperation Operation);

    TComponent* owner_ = nullptr;
    std::string name_;
    TComponentState state_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
};

}  // namespace ko
