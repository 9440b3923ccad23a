/*
 * Checks run-time class names, copying between objects of different classes, and class references
 * that create objects. Assign on the target hands over to the source's AssignTo when the target
 * cannot read the source, and the base AssignTo raises the error that names both classes.
 */
#include "ko/platform/Persistent.h"

#include <gtest/gtest.h>

#include "ko/platform/EnumSet.h"

namespace ko {

// Declared outside the unnamed namespace so that its name is tested with ko as the only namespace
// around it; for TInner the enclosing class has to be stripped as well.
class TOuter {
public:
    class TInner {};
};
enum TTestMode { tmPlain };

namespace {

class TShape : public TPersistent {
public:
    int size = 0;
};

class TSquare : public TShape {
public:
    explicit TSquare(int Size = 0) { size = Size; }
};

// Knows how to copy itself into a TShape, but a TShape does not know how to read it.
class TCircle : public TPersistent {
public:
    int radius = 0;

protected:
    // Handles a TShape or a class derived from it; other targets go to the base, which raises
    // EAssignError.
    void AssignTo(TPersistent* Dest) const override {
        if (auto* shape = dynamic_cast<TShape*>(Dest)) {
            shape->size = radius * 2;
            return;
        }
        TPersistent::AssignTo(Dest);
    }
};

// Only the outer qualifiers go: the template argument in TSet<ko::TTestMode> keeps its namespace.
// The string's name is cut to 12 characters because its template arguments are spelled differently
// between standard libraries.
TEST(PersistentTest, ClassNameOfStripsTheNamespace) {
    struct {
        std::string actual, expected;
    } cases[] = {
        {ClassNameOf(typeid(TShape)), "TShape"},  // anonymous namespace inside ko
        {ClassNameOf(typeid(TOuter)), "TOuter"},
        {ClassNameOf(typeid(TOuter::TInner)), "TInner"},
        {ClassNameOf(typeid(int)), "int"},
        {ClassNameOf(typeid(std::string)).substr(0, 12), "basic_string"},
        {ClassNameOf(typeid(TSet<TTestMode>)), "TSet<ko::TTestMode>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(PersistentTest, ClassNameIsTheDynamicClass) {
    TSquare square;
    const TPersistent& object = square;
    EXPECT_EQ(object.ClassName(), "TSquare");
}

TEST(PersistentTest, UnknownPairingRaisesAssignError) {
    TShape shape;
    TSquare square;
    try {
        square.Assign(&shape);
        FAIL() << "no exception";
    } catch (const EAssignError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TShape to a TSquare.");
    }
    // With a null source there is no class to name, so the message says nil.
    try {
        shape.Assign(nullptr);
        FAIL() << "no exception";
    } catch (const EAssignError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a nil to a TShape.");
    }
}

TEST(PersistentTest, AssignFallsBackToTheSourcesAssignTo) {
    TCircle circle;
    circle.radius = 3;
    TSquare square;
    // TSquare cannot read a TCircle, so the circle writes itself into the square: radius 3 gives
    // size 6.
    square.Assign(&circle);
    EXPECT_EQ(square.size, 6);

    TCircle other;
    try {
        // Even the same class fails here, because TCircle's AssignTo only knows TShape targets.
        other.Assign(&circle);
        FAIL() << "no exception";
    } catch (const EAssignError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TCircle to a TCircle.");
    }
}

TEST(PersistentTest, ClassReferenceCreatesItsClass) {
    using TShapeClass = TClassRef<TShape, int>;
    TShapeClass squareClass = TShapeClass::Of<TSquare>();
    EXPECT_EQ(squareClass.ClassName(), "TSquare");
    // The argument 7 reaches the TSquare constructor, though the result is held as a TShape.
    std::unique_ptr<TShape> shape = squareClass.Create(7);
    EXPECT_EQ(shape->ClassName(), "TSquare");
    EXPECT_EQ(shape->size, 7);
    EXPECT_TRUE(squareClass == TShapeClass::Of<TSquare>());

    TShapeClass empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty);
    EXPECT_FALSE(empty == squareClass);
    // An empty reference has no class to create, so Create raises instead of returning null.
    EXPECT_THROW(empty.Create(1), Exception);
}

}  // namespace
}  // namespace ko
