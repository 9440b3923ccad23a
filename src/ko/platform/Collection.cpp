/*
 * Keeps the link between an item and its owning collection in step from both ends. An item's
 * construction, move and destruction all go through SetCollection, which calls RemoveItem and
 * InsertItem, the only places that change items_. Delete and Clear therefore just free items and
 * let the destructor unlink them.
 */
#include "ko/platform/Collection.h"

#include <algorithm>

#include "ko/platform/SysUtils.h"

namespace ko {

TCollectionItem::TCollectionItem(TCollection* ACollection) {
    SetCollection(ACollection);
}

TCollectionItem::~TCollectionItem() {
    SetCollection(nullptr);
}

void TCollectionItem::SetCollection(TCollection* ACollection) {
    if (ACollection == collection_) return;
    // Leaving comes first because RemoveItem sets collection_ to null, which would wipe out the
    // new link if it ran after InsertItem.
    if (collection_) collection_->RemoveItem(this);
    if (ACollection) ACollection->InsertItem(this);
}

int TCollectionItem::Index() const {
    if (!collection_) return -1;
    const auto& items = collection_->items_;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

TCollection::TCollection(TCollectionItemClass ItemClass) : itemClass_(std::move(ItemClass)) {}

TCollection::~TCollection() {
    Clear();
}

TCollectionItem* TCollection::Add() {
    std::unique_ptr<TCollectionItem> item = itemClass_.Create(this);
    // An item class whose constructor did not join the collection still ends up in it.
    if (item->Collection() != this) item->SetCollection(this);
    return item.release();
}

TCollectionItem* TCollection::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError(Format("List index out of bounds (%d)", Index));
    return items_[static_cast<std::size_t>(Index)];
}

void TCollection::Delete(int Index) {
    delete Items(Index);
}

void TCollection::Clear() {
    // Each item takes itself out of items_ as it is freed.
    while (!items_.empty()) delete items_.back();
}

void TCollection::Assign(const TPersistent* Source) {
    auto* source = dynamic_cast<const TCollection*>(Source);
    if (!source) {
        TPersistent::Assign(Source);
        return;
    }
    // Clear would empty the source as well if a collection were assigned to itself.
    if (source == this) return;
    Clear();
    for (const TCollectionItem* item : source->items_) Add()->Assign(item);
}

void TCollection::Added(TCollectionItem*) {}

void TCollection::Removing(TCollectionItem*) {}

void TCollection::InsertItem(TCollectionItem* Item) {
    items_.push_back(Item);
    Item->collection_ = this;
    // Numbers are not reused: after items 0, 1 and 2 are cleared, the next one gets 3.
    Item->id_ = nextId_++;
    Added(Item);
}

void TCollection::RemoveItem(TCollectionItem* Item) {
    // Runs while the item is still listed, so an override can still read its Index.
    Removing(Item);
    items_.erase(std::remove(items_.begin(), items_.end(), Item), items_.end());
    Item->collection_ = nullptr;
}

}  // namespace ko
