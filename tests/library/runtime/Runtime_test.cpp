#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

TEST(Runtime, RootClassRegisteredAtLoad) {
    Class root = objc_getClass("NSObject");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(class_getName(root), "NSObject");
    id o = send(root, new_);
    EXPECT_EQ(send(o, retainCount_), 1u);
    send(o, release_);
}
