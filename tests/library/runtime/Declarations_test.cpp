// One selector, one signature: two declarations with different signatures do not compile in one
// translation unit, and across separately built images the second one prints a line.
#include <kaleon/runtime/Runtime.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct CompileResult {
    int status;
    std::string output;
};

// Compiles source against the library's headers (syntax and templates only).
CompileResult compile(const std::string& source) {
    char dir[] = "/tmp/kaleon-declarations-XXXXXX";
    if (!mkdtemp(dir)) return {-1, "no temporary directory"};
    std::string file = std::string(dir) + "/probe.cpp";
    std::ofstream(file) << source;
    std::string command = std::string(KALEON_CXX) + " -std=c++20 -fsyntax-only -I" KALEON_INCLUDE_DIR " " + file + " 2>&1";
    CompileResult result{-1, ""};
    if (FILE* out = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        while (size_t n = fread(buffer.data(), 1, buffer.size(), out)) result.output.append(buffer.data(), n);
        result.status = pclose(out);
    }
    std::remove(file.c_str());
    rmdir(dir);
    return result;
}

TEST(Declarations, OneSelectorTwoSignaturesDoesNotCompile) {
    struct Case {
        const char* what;
        const char* declarations;
        bool compiles;
    };
    const Case cases[] = {
        {"the same signature under two names", R"(
KALEON_MESSAGE(Width_, float(), "Width");
KALEON_MESSAGE(extentWidth_, float(), "Width");)", true},
        {"another result", R"(
KALEON_MESSAGE(Width_, float(), "Width");
KALEON_MESSAGE(WidthInt_, int(), "Width");)", false},
        {"another argument", R"(
struct Construct;
KALEON_MESSAGE(UpgradeBG_, bool(Construct*), "UpgradeBG:");
KALEON_MESSAGE(UpgradeBGid_, bool(id), "UpgradeBG:");)", false},
        {"a header's declaration and another", R"(
#include <kaleon/Messages.h>
KALEON_MESSAGE(mySetRed_, void(double), "setred:");)", false},
    };
    for (const Case& c : cases) {
        CompileResult r = compile(std::string("#include <kaleon/runtime/Runtime.h>\n") + c.declarations + "\nint main() {}\n");
        if (c.compiles) {
            EXPECT_EQ(r.status, 0) << c.what << ":\n" << r.output;
        } else {
            EXPECT_NE(r.status, 0) << c.what;
            EXPECT_NE(r.output.find("kaleon_one_selector_declared_with_two_signatures"), std::string::npos)
                << c.what << ":\n" << r.output;
        }
    }
}

TEST(Declarations, AnotherSignatureFromAnotherImagePrintsALine) {
    // "Width" is declared as float() (kaleon/messages/Drawing.h) by the library and by this
    // program's other files; this file does not include that header, as a module built on its own
    // would not. The line names the image of each declaration.
    uint64_t before = kaleon::selectorClashCount();
    testing::internal::CaptureStdout();
    Message<float()> same("Width");
    Message<int(float)> other("Width");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(same.sel, other.sel);
    EXPECT_EQ(kaleon::selectorClashCount(), before + 1);
    EXPECT_NE(printed.find("selector Width declared with two signatures: f() in "), std::string::npos) << printed;
    EXPECT_NE(printed.find(", i(f) in "), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
}

}  // namespace
