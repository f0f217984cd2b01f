// The X selections as the ICCCM has them: ownership taken with a server time stamp, requests
// answered in the types a requestor asks for (TARGETS lists them), answers larger than one
// request handed over incrementally (INCR) in both directions, and every wait bounded.
#include "platform/X11Selections.h"

#include <kaleon/foundation/Utf8.h>
#include <kaleon/platform/RunLoop.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <poll.h>

namespace kaleon::platform {
namespace {

// Counted from the last part handed over, not from the start: a slow transfer of many parts goes
// on as long as each is fetched in time.
constexpr double kStaleTransferSeconds = 10.0;  // a requestor that stops asking for parts is dropped
constexpr size_t kMostTransfers = 32;

// Requests about windows of other programs fail when those windows have gone meanwhile: such an
// error is expected, and recorded instead of going to the process's handler.
bool errorSeen;
// Xlib ignores the return value; what counts is that the function returns, where the default
// handler would end the process.
int recordError(::Display*, XErrorEvent*) {
    errorSeen = true;
    return 0;
}
// A scope in which X errors are recorded. Errors arrive asynchronously, so both ends synchronise:
// the XSync at the start lets errors of earlier requests reach the handler of before, the one in
// failed() brings in those of the requests between. The flag is shared by all instances and
// cleared by each new one, so a result has to be read before another scope opens.
class ErrorsExpected {
public:
    explicit ErrorsExpected(::Display* dpy) : dpy_(dpy) {
        XSync(dpy_, False);
        errorSeen = false;
        previous_ = XSetErrorHandler(&recordError);
    }
    // Whether a request since the start failed; the handler of before is back.
    bool failed() {
        // previous_ doubles as the mark that the scope is still open, so the destructor after an
        // explicit call neither synchronises nor restores twice.
        if (previous_) {
            XSync(dpy_, False);
            XSetErrorHandler(previous_);
            previous_ = nullptr;
        }
        return errorSeen;
    }
    ~ErrorsExpected() { failed(); }

private:
    ::Display* dpy_;
    XErrorHandler previous_;
};

std::string atomName(::Display* dpy, Atom atom) {
    // Atom 0 is no atom, and asking the server for its name would raise a BadAtom error.
    if (!atom) return "None";
    char* name = XGetAtomName(dpy, atom);
    std::string s = name ? name : "?";
    if (name) XFree(name);
    return s;
}

}  // namespace

X11Selections::X11Selections(size_t maxBytes) : maxBytes_(maxBytes) {}

X11Selections::~X11Selections() {
    // The watch goes first, since its callbacks use the connection closed below. After an open()
    // that failed there is no connection and nothing more to release.
    if (watch_) RunLoop::main().removeWatch(watch_);
    if (!dpy_) return;
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
}

bool X11Selections::open(const char* displayName, std::string& reason) {
    dpy_ = XOpenDisplay(displayName);
    if (!dpy_) {
        const char* name = XDisplayName(displayName);
        reason = std::string("cannot open display \"") + (name ? name : "") + "\"";
        return false;
    }
    // A window that is not mapped: it owns the selections, receives the answers in its property,
    // and gets the property changes that serverTime() and incremental transfers wait for.
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    timestamp_ = XInternAtom(dpy_, "TIMESTAMP", False);
    utf8String_ = XInternAtom(dpy_, "UTF8_STRING", False);
    text_ = XInternAtom(dpy_, "TEXT", False);
    plainUtf8_ = XInternAtom(dpy_, "text/plain;charset=utf-8", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    received_ = XInternAtom(dpy_, "KALEON_SELECTION", False);
    timeProbe_ = XInternAtom(dpy_, "KALEON_TIME", False);
    // A part of an answer leaves room in the request for its header.
    long most = XExtendedMaxRequestSize(dpy_) ? XExtendedMaxRequestSize(dpy_) : XMaxRequestSize(dpy_);
    // The maximum is in units of four bytes. 65535 units give 262140 - 1024 = 261116 bytes; a
    // server with larger requests is held to 262144, so that one part does not occupy the
    // connection for long.
    partBytes_ = size_t(std::clamp(most * 4 - 1024, 4096L, 256L * 1024));
    // The second function is needed because Xlib may already have read events into its own queue,
    // during a wait or a round trip; the socket is then no longer readable although events are
    // pending.
    watch_ = RunLoop::main().addWatch(
        ConnectionNumber(dpy_), [this] { handleEvents(); }, [this] { return XPending(dpy_) > 0; });
    return true;
}

Atom X11Selections::atomOf(Selection which) const { return which == Selection::Primary ? XA_PRIMARY : clipboard_; }

// Null for a selection other than the two kept here. Events can name any selection, so their
// handlers check; callers that come through atomOf() get one of the two and dereference directly.
X11Selections::Owned* X11Selections::ownedFor(Atom selection) {
    if (selection == XA_PRIMARY) return &primary_;
    if (selection == clipboard_) return &clipboardOwned_;
    return nullptr;
}

bool X11Selections::owns(Selection which) {
    handleEvents();  // a loss that has come
    return ownedFor(atomOf(which))->owned;
}

// [Ownership] ----------------------------------------------------------------------------------

// The server's time now: a property change on our window reports it. CurrentTime when the
// server does not say within a second.
Time X11Selections::serverTime() {
    // Appending nothing leaves the property's content as it is, yet the server still sends a
    // PropertyNotify, which carries its time.
    XChangeProperty(dpy_, window_, timeProbe_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    Time now = CurrentTime;
    waitFor(
        [&] {
            XEvent e;
            if (XCheckTypedWindowEvent(dpy_, window_, PropertyNotify, &e)) {
                if (e.xproperty.atom == timeProbe_) now = e.xproperty.time;
                else dispatch(e);
            }
            return now != CurrentTime;
        },
        [end = monotonicSeconds() + 1.0] { return end; });
    return now;
}

// A refusal for length comes before anything is touched: text owned until then stays on offer.
bool X11Selections::own(Selection which, std::string_view text, std::string& reason) {
    if (text.size() > maxBytes_) {
        reason = "the text has " + std::to_string(text.size()) + " bytes, more than the " + std::to_string(maxBytes_) +
                 " a selection takes";
        return false;
    }
    Owned& owned = *ownedFor(atomOf(which));
    handleEvents();
    if (!owned.owned) {  // taken anew; text replaced while ours needs nothing from the server
        Time since = serverTime();
        XSetSelectionOwner(dpy_, atomOf(which), window_, since);
        // The server ignores a request with an outdated time without reporting an error, so only
        // asking back shows whether ownership was obtained.
        if (XGetSelectionOwner(dpy_, atomOf(which)) != window_) {
            reason = "the X server did not give this program the " + std::string(SelectionName(which));
            return false;
        }
        owned.since = since;
        owned.owned = true;
    }
    // Incremental transfers under way are not disturbed: each carries its own copy of the bytes it
    // started with.
    owned.text.assign(text);
    return true;
}

// [Answering other programs] -------------------------------------------------------------------

void X11Selections::handleEvents() {
    while (dpy_ && XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        dispatch(e);
    }
    dropStaleTransfers();
}

// The one place where events are interpreted, reached from the run loop and from inside waits
// alike. Other programs therefore still get their answers while this one waits for its own.
void X11Selections::dispatch(XEvent& e) {
    switch (e.type) {
    case SelectionRequest: answer(e.xselectionrequest); break;
    case SelectionClear:
        if (Owned* owned = ownedFor(e.xselectionclear.selection); owned && e.xselectionclear.window == window_) {
            owned->owned = false;
            owned->text = std::string();  // its memory too
        }
        break;
    case SelectionNotify:
        if (e.xselection.requestor == window_) receiveAnswer(e.xselection);
        break;
    case PropertyNotify:
        if (e.xproperty.window == window_) {
            if (e.xproperty.atom == received_ && e.xproperty.state == PropertyNewValue) receivePart();
        } else if (e.xproperty.state == PropertyDelete) {
            continueOutgoing(e.xproperty.window, e.xproperty.atom);
        }
        break;
    default: break;
    }
}

// The data is written to the requestor's property first and the notification sent after it, since
// the notification tells the requestor to read. A reply whose property is still None is a refusal;
// that is what an unknown target or a selection not owned gets.
void X11Selections::answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    Owned* owned = ownedFor(request.selection);
    // An obsolete requestor names no property: the target is the property then.
    Atom property = request.property ? request.property : request.target;
    // A request dated before the ownership is meant for an earlier owner: with since 5000, one of
    // time 4000 is refused and one of 5000 answered. If since is CurrentTime, which is 0, no time
    // is too early.
    bool current = owned && owned->owned && (request.time == CurrentTime || request.time >= owned->since);
    if (current) {
        ErrorsExpected errors(dpy_);  // the requestor may be gone already
        if (request.target == targets_) {
            Atom offered[] = {targets_, timestamp_, utf8String_, plainUtf8_, text_, XA_STRING};
            XChangeProperty(dpy_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), int(std::size(offered)));
            reply.property = property;
        } else if (request.target == timestamp_) {
            long since = long(owned->since);  // format 32 goes as longs
            XChangeProperty(dpy_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&since), 1);
            reply.property = property;
        } else if (request.target == utf8String_ || request.target == text_ || request.target == plainUtf8_) {
            // TEXT leaves the choice of encoding to the owner, so the property's type has to name
            // the one chosen, UTF8_STRING.
            Atom type = request.target == plainUtf8_ ? plainUtf8_ : utf8String_;
            if (putProperty(request.requestor, property, type, owned->text)) reply.property = property;
        } else if (request.target == XA_STRING) {
            if (putProperty(request.requestor, property, XA_STRING, latin1FromUtf8(owned->text))) reply.property = property;
        }
        if (errors.failed()) return;  // nobody to tell
    }
    // A scope of its own, as the requestor can also vanish between the writing and the
    // notification.
    ErrorsExpected errors(dpy_);
    XSendEvent(dpy_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    errors.failed();
}

// Text in one property when it fits one request, else the INCR announcement and a transfer that
// the requestor's deletions of the property drive.
bool X11Selections::putProperty(::Window requestor, Atom property, Atom type, std::string bytes) {
    if (bytes.size() <= partBytes_) {
        XChangeProperty(dpy_, requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
        return true;
    }
    if (outgoing_.size() >= kMostTransfers) outgoing_.erase(outgoing_.begin());  // the oldest goes
    // Selected before the announcement is written, so that the deletion which asks for the first
    // part cannot be missed. The mask belongs to this connection; the requestor's own selection of
    // events is unaffected.
    XSelectInput(dpy_, requestor, PropertyChangeMask);
    long size = long(bytes.size());
    XChangeProperty(dpy_, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    outgoing_.push_back({requestor, property, type, std::move(bytes), 0, monotonicSeconds()});
    return true;
}

void X11Selections::continueOutgoing(::Window requestor, Atom property) {
    auto at = std::find_if(outgoing_.begin(), outgoing_.end(),
                           [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
    if (at == outgoing_.end()) return;
    // With parts of 262144 bytes, a text of 600000 goes out as 262144, 262144, 75712 and then 0
    // bytes.
    size_t n = std::min(partBytes_, at->bytes.size() - at->sent);  // the last part is empty: the end
    ErrorsExpected errors(dpy_);
    XChangeProperty(dpy_, requestor, property, at->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(at->bytes.data() + at->sent), int(n));
    at->sent += n;
    at->lastProgress = monotonicSeconds();
    bool done = n == 0 || errors.failed();
    if (done) {
        // When n is 0 the outer scope is still open. The inner one then puts back the recording
        // handler, and the outer one, ending later, the process's own.
        ErrorsExpected quiet(dpy_);
        XSelectInput(dpy_, requestor, NoEventMask);
        outgoing_.erase(at);
    }
}

// Also clears transfers whose requestor disappeared without deleting the property, for which no
// further event would come.
void X11Selections::dropStaleTransfers() {
    double now = monotonicSeconds();
    std::erase_if(outgoing_, [&](const Outgoing& o) { return now - o.lastProgress > kStaleTransferSeconds; });
}

// [Asking the owner] ---------------------------------------------------------------------------

template <class Finished, class Deadline>
bool X11Selections::waitFor(Finished finished, Deadline deadline) {
    // The deadline is computed anew on each pass because dispatched events may move it: parts that
    // arrive extend the wait. With a deadline already past, pending events are still handled once.
    for (;;) {
        if (finished()) return true;
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            dispatch(e);
            if (finished()) return true;
        }
        double left = deadline() - monotonicSeconds();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        // At most 51 ms at a time. The added millisecond keeps a remainder such as 0.0004 s from
        // becoming a poll of 0, which would spin. The result is not needed, as the loop checks
        // everything again.
        poll(&p, 1, int(std::min(left, 0.05) * 1000) + 1);
    }
}

// The length in bytes of the property on our window, and its bytes when they fit in what is left
// to take (else tooLarge, unread); -1 when it cannot be read. Deleted either way, which lets an
// incremental owner send its next part.
long X11Selections::readProperty(Atom& type, int& format, std::string& bytes) {
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Asking for a length of 0 transfers no content but reports the type, the format and, in
    // after, the full size in bytes.
    if (XGetWindowProperty(dpy_, window_, received_, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success)
        return -1;
    if (data) XFree(data);
    // What is left shrinks as parts gather: with a limit of 1000 and 900 bytes held, a part of 100
    // is read and one of 101 is not. The inner minimum keeps the unsigned subtraction from
    // wrapping.
    size_t room = maxBytes_ - std::min(maxBytes_, incoming_.bytes.size());
    if (after > room) {
        incoming_.tooLarge = true;
        XDeleteProperty(dpy_, window_, received_);
        return long(after);
    }
    long length = long(after);
    data = nullptr;
    // The length is in units of four bytes, rounded up: 5 bytes ask for 2. The server honours the
    // deletion only when nothing of the property remains unread, so the whole must be asked for.
    if (XGetWindowProperty(dpy_, window_, received_, 0, long((after + 3) / 4), True, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success)
        return -1;
    // Xlib hands out format 32 items as longs, so on a 64-bit system the bytes in memory are twice
    // those counted by the server.
    size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data) bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    if (data) XFree(data);
    return length;
}

void X11Selections::receiveAnswer(const XSelectionEvent& notify) {
    // Drops notifications that come after the wait was given up, a second one for the same
    // request, and those about the other selection.
    if (!incoming_.active || incoming_.answered || notify.selection != incoming_.selection) return;
    incoming_.answered = true;
    lastProgress_ = monotonicSeconds();
    if (notify.property == None) {
        incoming_.refused = true;
        incoming_.finished = true;
        return;
    }
    std::string bytes;
    if (readProperty(incoming_.type, incoming_.format, bytes) < 0) {
        incoming_.refused = true;
        incoming_.finished = true;
        return;
    }
    if (incoming_.type == incr_) {  // parts follow, each announced by a new value of the property
        incoming_.incremental = true;
        // INCR was the type of the announcement; the text's own type comes with the parts.
        incoming_.type = 0;
        return;
    }
    incoming_.bytes = std::move(bytes);
    incoming_.finished = true;
}

void X11Selections::receivePart() {
    // The owner's first write of the property also lands here, ahead of its SelectionNotify. As
    // incremental is not set yet, it is left for receiveAnswer() to read.
    if (!incoming_.active || !incoming_.incremental || incoming_.finished) return;
    lastProgress_ = monotonicSeconds();
    Atom type = 0;
    int format = 0;
    std::string part;
    long length = readProperty(type, format, part);
    if (length < 0) return;
    if (length == 0) {  // the empty part ends the transfer
        incoming_.finished = true;
        return;
    }
    if (incoming_.tooLarge) return;  // drained to its end, nothing kept
    incoming_.type = type;
    incoming_.format = format;
    incoming_.bytes += part;
}

bool X11Selections::convert(Atom selection, Atom target, double timeout, double overallEnd) {
    incoming_ = Incoming{};
    incoming_.active = true;
    incoming_.selection = selection;
    // Removes what an abandoned transfer may have left, so that it is not taken for the new
    // answer.
    XDeleteProperty(dpy_, window_, received_);
    XConvertSelection(dpy_, selection, target, received_, window_, CurrentTime);
    XFlush(dpy_);
    lastProgress_ = monotonicSeconds();
    // Each sign of life from the owner restarts the timeout, but overallEnd bounds the sum, so an
    // owner sending tiny parts cannot hold the caller for ever.
    bool done = waitFor([&] { return incoming_.finished; },
                        [&] { return std::min(lastProgress_ + timeout, overallEnd); });
    incoming_.active = false;
    return done;
}

SelectionContent X11Selections::request(Selection which, double timeout) {
    SelectionContent result;
    std::string name = SelectionName(which);
    handleEvents();
    Owned& owned = *ownedFor(atomOf(which));
    // Our own text needs no round trip. The events handled just above make sure that a loss
    // already announced is known here.
    if (owned.owned) {
        result.found = true;
        result.text = owned.text;
        return result;
    }
    if (XGetSelectionOwner(dpy_, atomOf(which)) == None) {
        result.reason = "the " + name + " is empty (no program owns it)";
        return result;
    }
    timeout = std::max(timeout, 0.0);
    double overallEnd = monotonicSeconds() + MaxSelectionSeconds;
    // UTF-8 first, as Latin-1 cannot hold every character; the second is for owners that refuse
    // it. Both attempts share one overall end.
    for (Atom target : {utf8String_, Atom(XA_STRING)}) {
        if (!convert(atomOf(which), target, timeout, overallEnd)) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g s", timeout);
            result.reason = "the owner of the " + name + " did not answer within " + seconds;
            return result;
        }
        if (incoming_.refused) continue;  // not in this type: the next one
        if (incoming_.tooLarge) {
            result.reason = "the " + name + " holds more than the " + std::to_string(maxBytes_) + " bytes taken from it";
            return result;
        }
        // An owner may answer in another type than the one asked for, so what came is checked, not
        // what was requested.
        if (incoming_.format != 8 || (incoming_.type != utf8String_ && incoming_.type != XA_STRING &&
                                      incoming_.type != plainUtf8_ && incoming_.type != text_)) {
            result.reason = "the owner of the " + name + " gave " + atomName(dpy_, incoming_.type) + ", not text";
            return result;
        }
        result.found = true;
        // Only STRING is Latin-1 and needs converting; bytes of the other accepted types are
        // passed on as they came.
        result.text = incoming_.type == XA_STRING ? utf8FromLatin1(incoming_.bytes) : std::move(incoming_.bytes);
        incoming_.bytes = std::string();
        return result;
    }
    result.reason = "the owner of the " + name + " gives it in no text form";
    return result;
}

}  // namespace kaleon::platform
