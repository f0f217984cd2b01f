// What a module leaves behind when it goes, and a module loaded, reloaded and unloaded over and
// over. Leak checking (the sanitizer build) sees what these runs would leave.
#include <support/Frame.h>

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* passthrough = "KaleonPassthrough/KaleonPassthrough.dylib";

std::string captured(auto f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

int needRecords() {
    int count = 0;
    for (AbstractionNeed* n = Needs; n; n = n->next) ++count;
    return count;
}

struct ModuleLifecycle : testing::Test {
    kaleon::VirtualInput devices;
    std::vector<kaleon::InputBackend*> previous;

    void SetUp() override {
        kaleon::test::startHeadless();
        previous = kaleon::SetInputBackends({&devices});
        SetRepository(KALEON_BUILD_REPOSITORY);
        ASSERT_EQ(ObjectIsLoaded((std::string(KALEON_BUILD_REPOSITORY) + passthrough).c_str()), nullptr);
    }
    void TearDown() override {
        while (firstHinterface) unplug(firstHinterface);
        kaleon::SetInputBackends(previous);
    }

    Hinterface* plug(int32_t type) {
        using namespace kaleon;
        InputDevice* r = devices.addDevice(GenericDesktopPage, type == MouseDevice ? MouseUsage : KeyboardUsage);
        if (type == MouseDevice) r->addElement(ButtonPage, 1, 0x90001);
        else r->addElement(KeyboardPage, 0x04, 0x70004);
        Hinterface* d = type == MouseDevice ? static_cast<Hinterface*>(alloc<Mouse>())
                                            : static_cast<Hinterface*>(alloc<Keyboard>());
        return send(d, initHinterface_, static_cast<void*>(r));
    }
    void unplug(Hinterface* d) {
        for (kaleon::InputDevice* r : devices.devices())
            if (r == d->thaDev) {
                devices.removeDevice(r);
                break;
            }
        send(d, release_);
    }
};

TEST_F(ModuleLifecycle, AnUnloadedAbstractionClassLeavesNoInstanceNeedRecordOrLostReceptor) {
    ASSERT_EQ(captured([] { EXPECT_NE(LoadObject(passthrough), nullptr); }), "init KaleonPassthrough\n");
    Class pass = objc_getClass("KaleonPassthrough");
    ASSERT_NE(pass, nullptr);
    Hinterface* keyboard = plug(kaleon::KeyboardDevice);
    send(pass, need_);  // every keyboard gets one at once
    ASSERT_NE(send(keyboard, hasAbs_, pass), nullptr);
    int records = needRecords();

    // A receptor on every instance of the class, now and later; its creator lets it go with its
    // receiver.
    Construct* receiver = kaleon::make<Construct>();
    EventReceptor* er = send(kaleon::classOf<EventReceptor>(),
                             Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_, receiver, int32_t(0),
                             kaleon::NoEvaluationType, kaleon::EveryHitResult, static_cast<id>(receiver),
                             sel_registerName("Value"), int8_t(0));
    send(pass, EventReceptorOnAll_, er);
    int64_t receptors = kaleon::classOf<EventReceptor>()->liveInstances;

    EXPECT_EQ(captured([] { UnLoadObject(passthrough); }), "fini KaleonPassthrough\n");
    EXPECT_EQ(keyboard->Abs, nullptr) << "an instance of the unloaded class stayed on its device";
    for (AbstractionNeed* n = Needs; n; n = n->next) EXPECT_NE(n->needed, pass);
    // A device plugged in now is offered to the classes in use: none of them is the one unloaded.
    Hinterface* second = plug(kaleon::KeyboardDevice);
    EXPECT_EQ(second->Abs, nullptr);
    send(receiver, release_);  // takes its receptor, still hooked to the record of the class gone
    EXPECT_EQ(kaleon::classOf<EventReceptor>()->liveInstances, receptors - 1);

    // Loaded again, the class is put to work anew, on the devices there are, with one record.
    ASSERT_EQ(captured([] { EXPECT_NE(LoadObject(passthrough), nullptr); }), "init KaleonPassthrough\n");
    Class again = objc_getClass("KaleonPassthrough");
    EXPECT_EQ(send(again, GetNeed_), nullptr);
    send(again, need_);
    EXPECT_NE(send(keyboard, hasAbs_, again), nullptr);
    EXPECT_NE(send(second, hasAbs_, again), nullptr);
    EXPECT_EQ(needRecords(), records);
    captured([] { UnLoadObject(passthrough); });
    EXPECT_EQ(needRecords(), records - 1);
}

// How many times the next test loads a module: KALEON_MODULE_CYCLES gives another number.
int cycles() {
    const char* given = std::getenv("KALEON_MODULE_CYCLES");
    return given && std::atoi(given) > 0 ? std::atoi(given) : 1000;
}

TEST_F(ModuleLifecycle, LoadReloadAndUnloadOverAndOverLeaveNothingBehind) {
    Hinterface* keyboard = plug(kaleon::KeyboardDevice);
    size_t classes = objc_getClassList().size();
    int records = needRecords();
    uint32_t selectors = 0;
    const int n = cycles();
    for (int i = 0; i < n; ++i) {
        std::string out = captured([&] {
            SharedObject* so = LoadObject(passthrough);
            ASSERT_NE(so, nullptr);
            send(objc_getClass("KaleonPassthrough"), need_);
            send(so, ForcedReload_);
            send(objc_getClass("KaleonPassthrough"), need_);
            UnLoadObject(passthrough);
        });
        ASSERT_EQ(out, "init KaleonPassthrough\nfini KaleonPassthrough\ninit KaleonPassthrough\nfini KaleonPassthrough\n")
            << "cycle " << i;
        if (i == 0) selectors = sel_count();  // a module's selectors are interned once, by its first load
    }
    EXPECT_EQ(SObjects, nullptr);
    EXPECT_EQ(objc_getClass("KaleonPassthrough"), nullptr);
    EXPECT_EQ(objc_getClassList().size(), classes);
    EXPECT_EQ(needRecords(), records);
    EXPECT_EQ(sel_count(), selectors);
    EXPECT_EQ(keyboard->Abs, nullptr);
}

}  // namespace
