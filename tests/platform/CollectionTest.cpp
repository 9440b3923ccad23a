/*
 * Checks how a collection owns its items: adding, deleting, moving between collections, copying,
 * and the hooks that run on the way. The item type counts its living instances in one global,
 * which the fixture zeroes before a test and expects to be zero again afterwards, so a leaked or
 * doubly freed item fails the test that caused it. Collections create their items through the item
 * class they are constructed with, and a logging subclass records the hook calls in order.
 */
#include "ko/platform/Collection.h"

#include <gtest/gtest.h>

namespace ko {
namespace {

int liveItems = 0;

class TNamedItem : public TCollectionItem {
public:
    explicit TNamedItem(TCollection* ACollection) : TCollectionItem(ACollection) { ++liveItems; }
    ~TNamedItem() override { --liveItems; }

    // A source of another type, or null, fails the cast and is left to the base class.
    void Assign(const TPersistent* Source) override {
        if (auto* item = dynamic_cast<const TNamedItem*>(Source)) {
            name = item->name;
            return;
        }
        TCollectionItem::Assign(Source);
    }

    std::string name;
};

// Records the hooks as they run.
class TLoggingCollection : public TCollection {
public:
    TLoggingCollection() : TCollection(TCollectionItemClass::Of<TNamedItem>()) {}
    // Clears here because hooks called from the base destructor would no longer reach this class,
    // and the log would already be gone.
    ~TLoggingCollection() override { Clear(); }
    std::vector<std::string> log;

protected:
    void Added(TCollectionItem* Item) override { log.push_back(Entry('+', Item)); }
    void Removing(TCollectionItem* Item) override { log.push_back(Entry('-', Item)); }

private:
    // The item with ID 3 gives "+3" when added and "-3" when removed. When an item is deleted
    // directly, Removing runs after its derived destructor, so only base members such as ID may be
    // read.
    static std::string Entry(char Sign, const TCollectionItem* Item) {
        std::string entry(1, Sign);
        entry += std::to_string(Item->ID());
        return entry;
    }
};

class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override { liveItems = 0; }
    // Runs after the test body has returned, when its local collections have already been
    // destroyed.
    void TearDown() override { EXPECT_EQ(liveItems, 0); }

    // The cast holds only for a collection whose item class is TNamedItem.
    static TNamedItem* AddNamed(TCollection& Collection, const std::string& Name) {
        auto* item = static_cast<TNamedItem*>(Collection.Add());
        item->name = Name;
        return item;
    }
};

TEST_F(CollectionTest, AddedItemsKnowTheirCollection) {
    TCollection collection(TCollectionItemClass::Of<TNamedItem>());
    TNamedItem* a = AddNamed(collection, "a");
    TNamedItem* b = AddNamed(collection, "b");
    EXPECT_EQ(collection.ItemClass().ClassName(), "TNamedItem");
    EXPECT_EQ(a->Collection(), &collection);
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(collection.Items(0), a);
    EXPECT_NE(a->ID(), b->ID());
    EXPECT_EQ(liveItems, 2);
}

TEST_F(CollectionTest, ItemFreedDirectlyLeavesTheCollection) {
    TCollection collection(TCollectionItemClass::Of<TNamedItem>());
    TNamedItem* a = AddNamed(collection, "a");
    TNamedItem* b = AddNamed(collection, "b");
    // The item's destructor takes it out of the collection, and b moves from index 1 to 0.
    delete a;
    ASSERT_EQ(collection.Count(), 1);
    EXPECT_EQ(collection.Items(0), b);
    EXPECT_EQ(b->Index(), 0);
}

TEST_F(CollectionTest, DeleteClearAndDestructorFreeItems) {
    auto* collection = new TCollection(TCollectionItemClass::Of<TNamedItem>());
    for (int i = 0; i < 4; ++i) collection->Add();
    // Four items less one leaves 3; Clear frees those, and the two added afterwards are left for
    // the collection's destructor.
    collection->Delete(1);
    EXPECT_EQ(liveItems, 3);
    collection->Clear();
    EXPECT_EQ(liveItems, 0);
    collection->Add();
    collection->Add();
    delete collection;
    EXPECT_EQ(liveItems, 0);
}

TEST_F(CollectionTest, IdsStayUniqueAfterDeletes) {
    TCollection collection(TCollectionItemClass::Of<TNamedItem>());
    int first = collection.Add()->ID();
    // The collection is empty again here, so an ID taken from the count or the index would repeat
    // the first one.
    collection.Delete(0);
    int second = collection.Add()->ID();
    int third = collection.Add()->ID();
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
}

TEST_F(CollectionTest, SetCollectionMovesTheItem) {
    TCollection from(TCollectionItemClass::Of<TNamedItem>());
    TCollection to(TCollectionItemClass::Of<TNamedItem>());
    TNamedItem* item = AddNamed(from, "moved");
    item->SetCollection(&to);
    EXPECT_EQ(from.Count(), 0);
    ASSERT_EQ(to.Count(), 1);
    EXPECT_EQ(item->Collection(), &to);

    item->SetCollection(nullptr);
    EXPECT_EQ(to.Count(), 0);
    EXPECT_EQ(item->Index(), -1);
    delete item;  // in no collection: the caller owns it
}

TEST_F(CollectionTest, IndexOutsideRaisesListError) {
    TCollection collection(TCollectionItemClass::Of<TNamedItem>());
    collection.Add();
    // With one item only index 0 is valid: -1 lies just below the range, 1 just past its end, and
    // 5 well beyond.
    for (int index : {-1, 1, 5}) {
        try {
            collection.Items(index);
            ADD_FAILURE() << index;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
        EXPECT_THROW(collection.Delete(index), EListError);
    }
    // The failed deletes must not have removed the valid item.
    EXPECT_EQ(collection.Count(), 1);
}

TEST_F(CollectionTest, AssignCopiesItemsWithAssign) {
    TCollection source(TCollectionItemClass::Of<TNamedItem>());
    AddNamed(source, "x");
    AddNamed(source, "y");
    TCollection dest(TCollectionItemClass::Of<TNamedItem>());
    AddNamed(dest, "old");
    // Assign replaces the contents: "old" goes, and two new items take their names through
    // TNamedItem::Assign.
    dest.Assign(&source);
    ASSERT_EQ(dest.Count(), 2);
    EXPECT_EQ(static_cast<TNamedItem*>(dest.Items(0))->name, "x");
    EXPECT_EQ(static_cast<TNamedItem*>(dest.Items(1))->name, "y");
    EXPECT_NE(dest.Items(0), source.Items(0));
    // Assigning to itself must not empty the collection before its items are copied.
    dest.Assign(&dest);
    EXPECT_EQ(dest.Count(), 2);

    // An item is not a collection, so it cannot be a source. It belongs to no collection, so
    // nothing else tries to free this local.
    TNamedItem loose(nullptr);
    EXPECT_THROW(dest.Assign(&loose), EAssignError);
}

TEST_F(CollectionTest, HooksRunOnAddAndRemove) {
    auto* collection = new TLoggingCollection;
    TCollectionItem* a = collection->Add();
    TCollectionItem* b = collection->Add();
    std::string aId = std::to_string(a->ID()), bId = std::to_string(b->ID());
    delete a;
    // Copied because the log dies with the collection, whose own deletion then removes b.
    std::vector<std::string> log = collection->log;
    EXPECT_EQ(log, (std::vector<std::string>{"+" + aId, "+" + bId, "-" + aId}));
    delete collection;
}

}  // namespace
}  // namespace ko
