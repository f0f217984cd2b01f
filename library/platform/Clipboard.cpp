// The selections: the X server's on the x11 display (X11Selections, connected at the first use),
// kept in this process otherwise.
#include <kaleon/platform/Clipboard.h>

#include <kaleon/platform/GLinterface.h>  // before Xlib, whose None is a macro

#include "platform/X11Selections.h"

#include <cstdio>
#include <memory>

namespace kaleon {
namespace {

struct KeptHere {
    std::string text[2];
    bool set[2] = {false, false};
};
KeptHere& keptHere() {
    static KeptHere kept;
    return kept;
}
int indexOf(Selection which) { return which == Selection::Primary ? 1 : 0; }

// The X selections while the display is the x11 one; none otherwise, or when their connection
// could not be made (said once).
platform::X11Selections* x11Selections() {
    static std::unique_ptr<platform::X11Selections> selections;
    static bool tried;
    if (CurrentDisplayKind() != DisplayKind::X11) return nullptr;
    if (!tried) {
        tried = true;
        auto* window = static_cast<::Display*>(NativeDisplay());
        auto made = std::make_unique<platform::X11Selections>();
        std::string reason;
        if (made->open(window ? DisplayString(window) : nullptr, reason)) selections = std::move(made);
        else std::printf("Clipboard: %s; the selections are kept inside this program\n", reason.c_str());
    }
    return selections.get();
}

}  // namespace

const char* SelectionName(Selection which) { return which == Selection::Primary ? "PRIMARY" : "CLIPBOARD"; }

bool SetSelectionText(Selection which, std::string_view text) {
    std::string reason;
    if (platform::X11Selections* x11 = x11Selections()) {
        if (x11->own(which, text, reason)) return true;
    } else if (text.size() <= MaxSelectionBytes) {
        keptHere().text[indexOf(which)].assign(text);
        keptHere().set[indexOf(which)] = true;
        return true;
    } else {
        reason = "the text has " + std::to_string(text.size()) + " bytes, more than the " +
                 std::to_string(MaxSelectionBytes) + " a selection takes";
    }
    std::printf("SetSelectionText: %s; the %s is as it was\n", reason.c_str(), SelectionName(which));
    return false;
}

SelectionContent SelectionText(Selection which, double timeout) {
    if (platform::X11Selections* x11 = x11Selections()) return x11->request(which, timeout);
    SelectionContent content;
    content.found = keptHere().set[indexOf(which)];
    if (content.found) content.text = keptHere().text[indexOf(which)];
    else content.reason = std::string("the ") + SelectionName(which) + " is empty";
    return content;
}

bool OwnsSelection(Selection which) {
    if (platform::X11Selections* x11 = x11Selections()) return x11->owns(which);
    return keptHere().set[indexOf(which)];
}

}  // namespace kaleon
