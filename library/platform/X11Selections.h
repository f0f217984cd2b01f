// Private to the library: the X selections (CLIPBOARD and PRIMARY) of this program, on an X
// connection of their own with a small unmapped window that owns them and receives other owners'
// answers. Requests of other programs are answered from the run loop's watch on that connection;
// asking for a selection's text waits on the connection alone, so nothing else of the program
// runs meanwhile.
#pragma once

#include <kaleon/platform/Clipboard.h>

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kaleon::platform {

class X11Selections {
public:
    // maxBytes bounds what is taken and given (MaxSelectionBytes; tests use less).
    explicit X11Selections(size_t maxBytes = MaxSelectionBytes);
    ~X11Selections();
    X11Selections(const X11Selections&) = delete;
    X11Selections& operator=(const X11Selections&) = delete;

    // Connects to the display (none: DISPLAY) and watches the connection from the main run loop.
    // False, with the reason, when the server cannot be reached.
    bool open(const char* displayName, std::string& reason);

    // See SetSelectionText, SelectionText, OwnsSelection (kaleon/platform/Clipboard.h).
    bool own(Selection which, std::string_view text, std::string& reason);
    SelectionContent request(Selection which, double timeout);
    bool owns(Selection which);

    // Handles every event that has come: other programs' requests and the loss of a selection.
    void handleEvents();

private:
    // An answer too large for one property, handed over in parts as the requestor asks (INCR).
    struct Outgoing {
        ::Window requestor;
        Atom property, type;
        std::string bytes;
        size_t sent;
        double lastProgress;
    };
    // What the program's own request has had so far.
    struct Incoming {
        bool active = false, answered = false, incremental = false, finished = false, refused = false;
        bool tooLarge = false;
        Atom selection = 0, type = 0;
        int format = 0;
        std::string bytes;
    };
    struct Owned {
        bool owned = false;
        std::string text;
        Time since = 0;
    };

    Atom atomOf(Selection which) const;
    Owned* ownedFor(Atom selection);
    void dispatch(XEvent& e);
    void answer(const XSelectionRequestEvent& request);
    bool putProperty(::Window requestor, Atom property, Atom type, std::string bytes);
    void continueOutgoing(::Window requestor, Atom property);
    void receiveAnswer(const XSelectionEvent& notify);
    void receivePart();
    long readProperty(Atom& type, int& format, std::string& bytes);
    // Handles events until finished() or the deadline that deadline() gives (monotonic seconds).
    template <class Finished, class Deadline>
    bool waitFor(Finished finished, Deadline deadline);
    // Asks the selection's owner for target; false when the wait ran out.
    bool convert(Atom selection, Atom target, double timeout, double overallEnd);
    Time serverTime();
    void dropStaleTransfers();

    size_t maxBytes_;
    size_t partBytes_ = 0;  // the most bytes one property change carries
    ::Display* dpy_ = nullptr;
    ::Window window_ = 0;
    int watch_ = 0;
    Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, utf8String_ = 0, text_ = 0, plainUtf8_ = 0, incr_ = 0;
    Atom received_ = 0, timeProbe_ = 0;
    Owned primary_, clipboardOwned_;
    std::vector<Outgoing> outgoing_;
    Incoming incoming_;
    double lastProgress_ = 0;
};

}  // namespace kaleon::platform
