// The desktop's two shared texts: the CLIPBOARD (what Copy and Cut put there, what Paste takes)
// and the PRIMARY selection (the text last selected, pasted with the middle button). Text is
// UTF-8 as far as this program is concerned; what another program hands over is any bytes.
//
// On the x11 display they are the X server's selections, shared with every program there: this
// program answers other programs' requests from its run loop (as UTF8_STRING, STRING or TEXT; large
// texts incrementally) and asks the owner of a selection for its text. Headless, before initKaleon,
// or when the X server cannot be reached, both are kept inside this process.
#pragma once

#include <string>
#include <string_view>

namespace kaleon {

enum class Selection { Clipboard, Primary };

// The most bytes a selection takes or gives: 16 MB.
inline constexpr size_t MaxSelectionBytes = size_t(16) << 20;
// The longest wait for another program's text, however it goes on sending.
inline constexpr double MaxSelectionSeconds = 30.0;

// Puts text on the selection: this program owns it until another program (or another call)
// takes it. Answers false, after a line, for text over MaxSelectionBytes or when the X server
// refused the ownership; the selection is then as it was.
bool SetSelectionText(Selection which, std::string_view text);

// What asking for a selection's text gave: `found` with the bytes as the owner gave them (not
// necessarily UTF-8; they may hold zero bytes), or not found with the reason in a line the
// caller can print ("the CLIPBOARD has no owner", "... did not answer within 2 s", ...).
struct SelectionContent {
    bool found = false;
    std::string text;
    std::string reason;
};

// The selection's text. Text this program put there comes back at once. Another owner is asked
// and waited for at most `timeout` seconds for its answer and for each further part of a large
// one, and at most MaxSelectionSeconds in all: an owner that does not answer, answers with no
// text or with more than MaxSelectionBytes gives a reason. Other programs' requests to this one
// are answered while it waits.
SelectionContent SelectionText(Selection which, double timeout = 2.0);

// Whether the text of the selection is this program's now.
bool OwnsSelection(Selection which);

// "CLIPBOARD" or "PRIMARY", for lines.
const char* SelectionName(Selection which);

}  // namespace kaleon
