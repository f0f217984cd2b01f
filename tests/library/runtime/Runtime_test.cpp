// The object runtime: dispatch, super sends, nil sends, reference counts, pools, reflection.
#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Shared by all tests here; fresh() empties it.
std::vector<std::string> journal;  // what the test classes did, in order

// The base class of most tests. Its methods are plain C++ functions that become messages only
// through the registration below.
struct Shape : NSObject {
    KALEON_OBJECT(Shape, NSObject);
    int sides;
    float size;
    char label[8];

    int Sides() { return sides; }
    float Scaled(float by) { return size * by; }
    const char* Name() { return "shape"; }
    // Logs before passing the message on, so a chain of deallocs is recorded from the subclass up
    // to the superclass.
    void dealloc() {
        journal.push_back("Shape dealloc");
        sendSuper<Shape>(this, dealloc_);
    }
    // A class method gets the receiving class as its argument. Square does not override it, yet a
    // send to Square sees "Square" and answers 4.
    static int Kind(Class self) { return std::string(class_getName(self)) == "Square" ? 4 : 0; }
    // Takes two arguments although its selector names four; the remaining ones are dropped by the
    // handler registration.
    void Notify(int value, id from) {
        journal.push_back("notify " + std::to_string(value) + (from ? " from" : ""));
    }
    void NotifyValueOnly(int value) { journal.push_back("value " + std::to_string(value)); }
    float Halve(float x) { return x / 2; }
    // Gives the dispatcher an exception to stop; its text has to show up in the printed line.
    int Throw() { throw std::runtime_error("out of range"); }
};

struct Square : Shape {
    KALEON_OBJECT(Square, Shape);
    double diagonal;

    int Sides() { return 4; }
    const char* Name() { return "square"; }
    // With size 2 and by 3 the superclass answers 6 and this answers 7. An ordinary send here
    // would come back to this same method without end.
    float Scaled(float by) { return sendSuper<Square>(this, *scaledMessage(), by) + 1; }
    void dealloc() {
        journal.push_back("Square dealloc");
        sendSuper<Square>(this, dealloc_);
    }
    // The message object is defined only after the class, so the method body above reaches it
    // through this function.
    static const Message<float(float)>* scaledMessage();
};

}  // namespace

KALEON_MESSAGE(Sides_, int(), "Sides");
KALEON_MESSAGE(Scaled_, float(float), "Scaled:");
KALEON_MESSAGE(Name_, const char*(), "Name");
KALEON_MESSAGE(Kind_, int(), "Kind");
KALEON_MESSAGE(Halve_, float(float), "Halve:");
KALEON_MESSAGE(Throw_, int(), "Throw");
KALEON_MESSAGE(Diagonal_, double(), "Diagonal");
// Neither Shape nor Square registers a method for it, which makes it the test of an unanswered
// send.
KALEON_MESSAGE(Unknown_, int(), "NoSuchMessage");

const Message<float(float)>* Square::scaledMessage() { return &Scaled_; }

// The order of these calls is the order in which reflection lists the variables, and a test below
// compares it.
KALEON_CLASS(Shape) {
    cls.ivar("sides", &Shape::sides)
        .ivar("size", &Shape::size)
        .ivar("label", &Shape::label)
        .method<&Shape::Sides>(Sides_)
        .method<&Shape::Scaled>(Scaled_)
        .method<&Shape::Name>(Name_)
        .method<&Shape::dealloc>(dealloc_)
        .method<&Shape::Halve>(Halve_)
        .method<&Shape::Throw>(Throw_)
        .classMethod<&Shape::Kind>(Kind_)
        .handler<&Shape::Notify>("Notify:From:Receiver:ER:")
        .handler<&Shape::NotifyValueOnly>("Value:From:Receiver:ER:");
}

// Adds no variable for the second "sides": the record points at the field inherited from Shape.
// The order of the methods here is compared by a reflection test too.
KALEON_CLASS(Square) {
    cls.ivar("diagonal", &Square::diagonal)
        .ivar("sides", &Square::sides)  // a second "sides" record, hiding the inherited one by name
        .method<&Square::Sides>(Sides_)
        .method<&Square::Name>(Name_)
        .method<&Square::Scaled>(Scaled_)
        .method<&Square::dealloc>(dealloc_);
}

namespace {

// Empties the journal before it makes the object, so a second call in one test also drops what was
// logged since the first. The caller owns the one reference and has to release it.
template <class T>
T* fresh() {
    journal.clear();
    return kaleon::make<T>();
}

TEST(RuntimeDispatch, SubclassOverridesAndInheritsThroughTheClass) {
    Shape* shape = fresh<Shape>();
    Square* square = fresh<Square>();
    shape->sides = 3;
    square->size = 2;
    // The fields differ from the overrides on purpose: Shape answers its stored 3, while Square
    // answers 4 without looking at its own field, which is still 0.
    EXPECT_EQ(send(shape, Sides_), 3);
    EXPECT_EQ(send(square, Sides_), 4);
    EXPECT_STREQ(send(shape, Name_), "shape");
    EXPECT_STREQ(send(square, Name_), "square");
    EXPECT_FLOAT_EQ(send(square, Halve_, 3.0f), 1.5f);  // inherited
    // Square's Scaled: sends to the superclass, then adds one.
    EXPECT_FLOAT_EQ(send(square, Scaled_, 3.0f), 7.0f);
    // Sent through an id, the class still decides.
    id anonymous = square;
    EXPECT_EQ(send(anonymous, Sides_), 4);
    EXPECT_TRUE(send(square, isKindOfClass_, kaleon::classOf<Shape>()));
    EXPECT_FALSE(send(shape, isKindOfClass_, kaleon::classOf<Square>()));
    EXPECT_TRUE(send(square, respondsToSelector_, Halve_.sel));
    // Asking about an unknown selector is separate from sending it; the next line does the latter.
    EXPECT_FALSE(send(square, respondsToSelector_, Unknown_.sel));
    EXPECT_EQ(send(square, Unknown_), 0);  // prints a line, answers zero
    send(shape, release_);
    send(square, release_);
}

TEST(RuntimeDispatch, ClassMessagesSeeTheReceivingClass) {
    EXPECT_EQ(send(kaleon::classOf<Square>(), Kind_), 4);
    EXPECT_EQ(send(kaleon::classOf<Shape>(), Kind_), 0);
    EXPECT_EQ(send(kaleon::classOf<Square>(), class_), kaleon::classOf<Square>());
    // The send goes to the class object, and the object made has to be of the receiving class, not
    // of the class that implements new.
    id made = send(kaleon::classOf<Square>(), new_);
    EXPECT_EQ(object_getClass(made), kaleon::classOf<Square>());
    send(made, release_);
}

// Covers integer, float, double, pointer, class and bool results, since each result type needs its
// own zero.
TEST(RuntimeDispatch, MessagesToNoObjectYieldZeroOfEveryKind) {
    Shape* none = nullptr;
    EXPECT_EQ(send(none, Sides_), 0);
    EXPECT_EQ(send(none, Scaled_, 2.0f), 0.0f);
    EXPECT_EQ(send(none, Diagonal_), 0.0);
    EXPECT_EQ(send(none, Name_), nullptr);
    EXPECT_EQ(send(none, class_), nullptr);
    EXPECT_FALSE(send(none, isKindOfClass_, kaleon::classOf<Shape>()));
    send(none, release_);  // nothing happens
    // The dynamic send names its result kind only by the field read, so the zero has to be
    // readable as a floating value.
    EXPECT_EQ(objc_msgSendv(nullptr, Halve_.sel, {Value(4.0f)}).real, 0.0);
    // A super send looks up its method from the class, not from the object, and still has to stop
    // at the null receiver.
    EXPECT_EQ(sendSuper<Square>(none, Sides_), 0);
}

TEST(RuntimeDispatch, AnExceptionNeverLeavesAMessage) {
    auto* shape = kaleon::make<Shape>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(send(shape, Throw_), 0);
    // The null list with count 0 means no arguments. Both ways of sending have to catch the
    // exception.
    Value v = objc_msgSendv(shape, sel_registerName("Throw"), nullptr, 0);  // by name too
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.word, 0);
    EXPECT_NE(out.find("-[Shape Throw]: stopped by an exception (out of range); answered 0\n"), std::string::npos) << out;
    send(shape, release_);
}

TEST(RuntimeSelectors, NamesRoundTripAndAreUnique) {
    // Registering the same text twice gives the same pointer, which is why selectors can be
    // compared with == instead of by their text.
    SEL a = sel_registerName("AddChild:Behind:");
    EXPECT_EQ(a, sel_getUid("AddChild:Behind:"));
    EXPECT_STREQ(sel_getName(a), "AddChild:Behind:");
    EXPECT_NE(a, sel_registerName("AddChild:InfrontOf:"));
    EXPECT_EQ(sel_registerName(nullptr), nullptr);
}

TEST(RuntimeDynamicSends, HandlersReceiveTheLeadingArguments) {
    Shape* shape = fresh<Shape>();
    SEL full = sel_registerName("Notify:From:Receiver:ER:");
    SEL valueOnly = sel_registerName("Value:From:Receiver:ER:");
    // Four values are sent, but Notify takes the first two, 7 and the sender, and logs "notify 7
    // from".
    objc_msgSendv(shape, full, {Value(7), Value(shape), Value(nullptr), Value(nullptr)});
    // The same four places with a handler of one argument: only -3 arrives.
    objc_msgSendv(shape, valueOnly, {Value(-3), Value(shape), Value(shape), Value(shape)});
    EXPECT_EQ(journal, (std::vector<std::string>{"notify 7 from", "value -3"}));
    // Float arguments and results by selector.
    EXPECT_DOUBLE_EQ(objc_msgSendv(shape, Halve_.sel, {Value(5.0f)}).real, 2.5);
    // performSelector:withObject: answers what the handler answers.
    EXPECT_EQ(send(shape, performSelector_withObject_, retain_.sel, nullptr), shape);
    // The retain sent by selector was a real one, so the count is 2 and two releases have to
    // follow.
    EXPECT_EQ(send(shape, retainCount_), 2u);
    send(shape, release_);
    send(shape, release_);
}

TEST(RuntimeDynamicSends, MethodForSelectorIsAPlainFunction) {
    Shape* shape = fresh<Shape>();
    IMP imp = send(shape, methodForSelector_, Halve_.sel);
    ASSERT_NE(imp, nullptr);
    // The function takes the receiver and the selector before the declared arguments. The cast has
    // to match this signature exactly, because nothing checks it at the call.
    auto curve = reinterpret_cast<float (*)(id, SEL, float)>(imp);
    EXPECT_FLOAT_EQ(curve(shape, Halve_.sel, 9.0f), 4.5f);
    send(shape, release_);
}

TEST(RuntimeLifetime, DeallocRunsAlongTheChainAtTheLastRelease) {
    Square* square = fresh<Square>();
    Class squareClass = kaleon::classOf<Square>();
    // Read while the object is alive, so the count after its end has to be one lower.
    int64_t live = squareClass->liveInstances;
    send(square, retain_);
    EXPECT_EQ(send(square, retainCount_), 2u);
    send(square, release_);
    // The first release only brings the count from 2 back to 1, so no dealloc may have run yet.
    EXPECT_TRUE(journal.empty());
    send(square, release_);
    EXPECT_EQ(journal, (std::vector<std::string>{"Square dealloc", "Shape dealloc"}));
    EXPECT_EQ(squareClass->liveInstances, live - 1);
}

// Uses alloc without init, so the zeros seen here come from the allocation itself and not from an
// initializer.
TEST(RuntimeLifetime, AllocIsZeroFilled) {
    Square* square = kaleon::alloc<Square>();
    EXPECT_EQ(square->sides, 0);
    EXPECT_EQ(square->diagonal, 0.0);
    EXPECT_EQ(square->label[0], 0);
    EXPECT_EQ(send(square, retainCount_), 1u);
    object_dispose(square);
}

TEST(RuntimePools, NestedPoolsReleaseTheirObjectsOnce) {
    auto* outer = kaleon::make<NSAutoreleasePool>();
    // The count of kept goes 1, 2 with the first retain, 3 with the second, then 2 when inner goes
    // and 1 when outer goes. An autorelease does not lower the count until its pool is released.
    Shape* kept = fresh<Shape>();
    send(kept, retain_);
    send(kept, autorelease_);  // released by outer
    auto* inner = kaleon::make<NSAutoreleasePool>();
    Square* temporary = kaleon::make<Square>();
    send(temporary, autorelease_);  // released by inner
    send(kept, retain_);
    send(kept, autorelease_);  // also released by inner
    EXPECT_EQ(NSAutoreleasePool::current(), inner);
    send(inner, release_);
    // Only temporary has died. The journal would hold a further "Shape dealloc" if inner had also
    // carried out the release that belongs to outer.
    EXPECT_EQ(journal, (std::vector<std::string>{"Square dealloc", "Shape dealloc"}));
    EXPECT_EQ(send(kept, retainCount_), 2u);
    EXPECT_EQ(NSAutoreleasePool::current(), outer);
    send(outer, release_);
    EXPECT_EQ(send(kept, retainCount_), 1u);
    // With the last pool gone there is no current one, so the reference still held here is
    // released by hand.
    EXPECT_EQ(NSAutoreleasePool::current(), nullptr);
    send(kept, release_);
}

TEST(RuntimePools, ReleasingAnOuterPoolReleasesTheInnerOnesFirst) {
    auto* outer = kaleon::make<NSAutoreleasePool>();
    Shape* shape = fresh<Shape>();
    send(shape, autorelease_);
    auto* inner = kaleon::make<NSAutoreleasePool>();
    send(kaleon::make<Square>(), autorelease_);
    (void)inner;
    // The inner pool is never released by the test; outer does it. A further release of inner
    // would reach an object that is already gone.
    send(outer, release_);
    // The first two entries are the Square from inner, and the last is the Shape from outer.
    EXPECT_EQ(journal, (std::vector<std::string>{"Square dealloc", "Shape dealloc", "Shape dealloc"}));
    EXPECT_EQ(NSAutoreleasePool::current(), nullptr);
}

TEST(RuntimeReflection, OwnListsInDeclarationOrderThenTheSuperclass) {
    Class square = kaleon::classOf<Square>();
    std::vector<std::string> names;
    // Goes from the subclass to the root, so a variable hidden by name still appears, once for
    // each class that records it.
    for (Class c = square; c; c = c->superclass)
        for (Ivar v : c->ivars) names.push_back(v->name + ":" + v->type);
    EXPECT_EQ(names, (std::vector<std::string>{"diagonal:d", "sides:i", "sides:i", "size:f", "label:[8c]", "isa:#"}));

    std::vector<std::string> methods;
    for (Method m : square->methods) methods.push_back(sel_getName(m->name));
    EXPECT_EQ(methods, (std::vector<std::string>{"Sides", "Name", "Scaled:", "dealloc"}));

    Method halve = class_getInstanceMethod(square, Halve_.sel);
    // Reads as a float result, 24 bytes of arguments, the object at 0, the selector at 8 and a
    // float at 16. The float takes a full 8-byte place, which makes 24 and not 20.
    EXPECT_STREQ(method_getTypeEncoding(halve), "f24@0:8f16");
    EXPECT_STREQ(method_getTypeEncoding(class_getInstanceMethod(square, Name_.sel)), "*16@0:8");
}

TEST(RuntimeReflection, InstanceVariablesByNameAndOffset) {
    Square* square = fresh<Square>();
    square->size = 1.25f;
    void* where = nullptr;
    Ivar size = object_getInstanceVariable(square, "size", &where);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(where, &square->size);
    // The offset counts bytes from the start of the object, with the inherited part included.
    EXPECT_EQ(size->offset, reinterpret_cast<char*>(&square->size) - reinterpret_cast<char*>(square));
    EXPECT_EQ(object_getInstanceVariable(square, "missing", &where), nullptr);
    // A failed search clears the address, so the one found before does not linger.
    EXPECT_EQ(where, nullptr);
    // The subclass's record of a name is found first.
    EXPECT_EQ(class_getInstanceVariable(kaleon::classOf<Square>(), "sides"),
              class_getOwnInstanceVariable(kaleon::classOf<Square>(), "sides"));
    send(square, release_);
}

TEST(RuntimeReflection, ReplacingAnImplementationChangesEveryLaterSend) {
    Shape* shape = fresh<Shape>();
    shape->sides = 5;
    // This first send matters: the replacement below has to reach a call site that has already
    // looked up its method.
    ASSERT_EQ(send(shape, Sides_), 5);  // now cached
    Method m = class_getInstanceMethod(kaleon::classOf<Shape>(), Sides_.sel);
    // The plus turns the lambda into a plain function pointer, which the cast to IMP needs. It
    // takes the receiver and selector like any method.
    auto fortyTwo = +[](id, SEL) { return 42; };
    IMP old = method_setImplementation(m, reinterpret_cast<IMP>(fortyTwo));
    EXPECT_EQ(send(shape, Sides_), 42);
    EXPECT_EQ(objc_msgSendv(shape, Sides_.sel, nullptr, 0).word, 42);
    // The change applies to the class, not to this object, so leaving it in would alter the
    // answers in other tests.
    method_setImplementation(m, old);
    EXPECT_EQ(send(shape, Sides_), 5);
    send(shape, release_);
}

TEST(RuntimeReflection, ReplacingTheClassPointerChangesWhichCodeAnswers) {
    Square* object = fresh<Square>();
    object->sides = 9;
    EXPECT_EQ(send(object, Sides_), 4);
    // The call answers the class the object had before. The memory stays as it was, so Shape's
    // method finds the 9 stored earlier.
    EXPECT_EQ(object_setClass(object, kaleon::classOf<Shape>()), kaleon::classOf<Square>());
    EXPECT_EQ(send(object, Sides_), 9);
    EXPECT_STREQ(send(object, Name_), "shape");
    send(object, release_);
    // Release follows the new class, so Square's dealloc is not run.
    EXPECT_EQ(journal, (std::vector<std::string>{"Shape dealloc"}));
}

}  // namespace
