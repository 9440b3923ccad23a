// An owned collection of items; each item knows its collection and leaves it when freed.
#pragma once

#include <vector>

#include "ko/platform/Persistent.h"

namespace ko {

class TCollection;

class TCollectionItem : public TPersistent {
public:
    /// Makes the item and adds it to ACollection (which then owns it), when one is given.
    explicit TCollectionItem(TCollection* ACollection);
    /// Leaves the collection.
    ~TCollectionItem() override;

    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return collection_; }
    /// Moves the item into another collection (nullptr: the caller owns it then).
    void SetCollection(TCollection* ACollection);
    /// Position in the collection, -1 when in none.
    int Index() const;
    /// A number unique within the collection, given when the item was added.
    int ID() const { return id_; }

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
    int id_ = 0;
};

using TCollectionItemClass = TClassRef<TCollectionItem, TCollection*>;

class TCollection : public TPersistent {
public:
    explicit TCollection(TCollectionItemClass ItemClass);
    /// Frees every item.
    ~TCollection() override;

    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    /// A new item of the item class, appended.
    TCollectionItem* Add();
    int Count() const { return static_cast<int>(items_.size()); }
    /// The item at Index; raises EListError outside the collection.
    TCollectionItem* Items(int Index) const;
    /// Frees the item at Index.
    void Delete(int Index);
    /// Frees every item.
    void Clear();
    const TCollectionItemClass& ItemClass() const { return itemClass_; }

    /// Replaces the items by copies of Source's items (each copied with Assign).
    void Assign(const TPersistent* Source) override;

protected:
    /// Told after an item was added and before one is removed; the base does nothing.
    virtual void Added(TCollectionItem* Item);
    virtual void Removing(TCollectionItem* Item);

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* Item);
    void RemoveItem(TCollectionItem* Item);

    TCollectionItemClass itemClass_;
    std::vector<TCollectionItem*> items_;
    int nextId_ = 0;
};

}  // namespace ko
