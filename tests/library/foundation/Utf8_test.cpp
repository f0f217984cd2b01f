// UTF-8 checked and made, and Latin-1 both ways.
#include <gtest/gtest.h>

#include <kaleon/foundation/Utf8.h>

namespace {

TEST(Utf8, BytesCheckedWithTheirZerosAndConvertedToAndFromLatin1) {
    struct Case {
        std::string bytes;
        bool utf8;
        std::string latin1;
    };
    const Case cases[] = {
        {"", true, ""},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},  // a zero byte is a character
        {"caf\xC3\xA9", true, "caf\xE9"},
        {"\xE2\x82\xAC", true, "?"},        // beyond Latin-1
        {"\xC3", false, "?"},               // cut short
        {"\xC0\xAF", false, "??"},          // overlong
        {"\xED\xA0\x80", false, "???"},     // a surrogate
        {"x\xFFy", false, "x?y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kaleon::isUtf8(std::string_view(c.bytes)), c.utf8) << c.bytes;
        // Each byte of a malformed sequence becomes its own question mark, so C0 AF gives two,
        // while the well-formed three-byte E2 82 AC gives just one.
        EXPECT_EQ(kaleon::latin1FromUtf8(c.bytes), c.latin1) << c.bytes;
    }
    // E9 splits into its top two bits (C0 | 3 = C3) and low six (80 | 29 = A9).
    EXPECT_EQ(kaleon::utf8FromLatin1("caf\xE9\xFF"), "caf\xC3\xA9\xC3\xBF");
    // One character for each encoded length, from one byte to four.
    for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) {
        std::string s;
        kaleon::appendUtf8(s, c);
        char32_t back = 0;
        EXPECT_EQ(kaleon::decodeUtf8(reinterpret_cast<const unsigned char*>(s.c_str()), &back), int(s.size()));
        EXPECT_EQ(back, c);
    }
    std::string replaced;
    // A lone surrogate has no UTF-8 form, so U+FFFD is appended in its place.
    kaleon::appendUtf8(replaced, 0xD800);
    EXPECT_EQ(replaced, "\xEF\xBF\xBD");
}

}  // namespace
