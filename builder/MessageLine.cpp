#include "MessageLine.h"

#include "Builder.h"

#include <ctime>
#include <deque>
#include <mutex>

Construct* TheMessageLine = nullptr;

namespace {

struct Shown {
    bool failed;
    std::string text;  // printable, after its time
};

std::deque<Shown>& shown() {
    static std::deque<Shown> messages;
    return messages;
}

Construct* lines[builder::kMessageLines];  // the line's labels, top to bottom

// The library's problem lines not shown yet; filled from any thread.
std::mutex pendingLock;
std::vector<std::string>& pending() {
    static std::vector<std::string> texts;
    return texts;
}

void watchLine(bool problem, const char* text) {
    if (!problem || !text) return;
    std::lock_guard<std::mutex> hold(pendingLock);
    pending().emplace_back(text);
}

std::string now() {
    std::time_t t = std::time(nullptr);
    std::tm local;
    ::localtime_r(&t, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
    return stamp;
}

// The newest message on the bottom label, the older ones above it.
void redraw() {
    const std::deque<Shown>& messages = shown();
    int empty = builder::kMessageLines - static_cast<int>(messages.size());
    for (int i = 0; i < builder::kMessageLines; ++i) {
        const Shown* message = i >= empty ? &messages[static_cast<size_t>(i - empty)] : nullptr;
        send(lines[i], setasciistring_, message ? message->text.c_str() : "");
        if (message && message->failed) send(lines[i], r_g_b_, 0.6f, 0.0f, 0.0f);
        else send(lines[i], r_g_b_, 0.0f, 0.25f, 0.0f);
    }
}

void add(bool failed, const std::string& text) {
    std::string line = builder::Printable(text, builder::kMessageLength);
    builder::Trace("message %s", line.c_str());
    shown().push_back({failed, now() + line});
    while (shown().size() > builder::kMessageLines) shown().pop_front();
}

// Moves the library's waiting lines into the messages, a message per line of text.
bool takePending() {
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        texts.swap(pending());
    }
    for (const std::string& text : texts) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) add(true, text.substr(start, end - start));
            start = end + 1;
        }
    }
    return !texts.empty();
}

}  // namespace

namespace builder {

std::string Printable(const std::string& text, size_t limit) {
    std::string out;
    bool inCharacter = false;  // after the first byte of a character outside ASCII
    for (unsigned char byte : text) {
        if (byte >= 0x80 && (byte & 0xC0) == 0x80 && inCharacter) continue;  // the rest of that character
        inCharacter = byte >= 0xC0;
        if (byte >= 0x80) out += '?';
        else if (byte < 0x20 || byte == 0x7F) out += ' ';
        else out += static_cast<char>(byte);
        if (out.size() > limit) break;
    }
    if (out.size() > limit) out = out.substr(0, limit >= 3 ? limit - 3 : 0) + std::string(limit >= 3 ? 3 : limit, '.');
    return out;
}

void Message(bool failed, const std::string& text) {
    takePending();
    add(failed, text);
    redraw();
}

void ShowLibraryProblems() {
    if (takePending()) redraw();
}

std::vector<std::string> MessageTexts() {
    std::vector<std::string> texts;
    for (Construct* line : lines)
        if (const char* text = send(line, asciistring_); text && *text) texts.emplace_back(text);
    return texts;
}

void WatchLibraryLines() { kaleon::SetLineWatcher(watchLine); }

void StopWatchingLibraryLines() {
    kaleon::SetLineWatcher(nullptr);
    for (Construct*& line : lines) line = nullptr;  // released with the world
    TheMessageLine = nullptr;
}

}  // namespace builder

void initMessageLine() {
    Construct* panel = builder::Make("Panel");
    if (!panel) return;
    TheMessageLine = panel;
    // 1 unit is 1 pixel at this depth: the panel spans the window's width along its bottom edge.
    send(panel, w_h_, 980.0f, 40.0f);
    send(panel, posx_posy_posz_, -490.0f, -348.0f, -350.0f);
    builder::SetCorners(panel, {1, 1, 1, 0.7f}, {1, 1, 1, 0.7f}, {1, 1, 1, 0.7f}, {1, 1, 1, 0.7f});
    for (int i = 0; i < builder::kMessageLines; ++i) {
        lines[i] = builder::Make("Label");
        send(lines[i], posx_posy_posz_, 5.0f, 4.0f + 12.0f * static_cast<float>(builder::kMessageLines - 1 - i), 1.0f);
        send(lines[i], scalex_scaley_scalez_, 0.75f, 0.75f, 0.75f);
        send(panel, AddChild_, lines[i]);
    }
    send(world, AddChild_, panel);
    builder::ShowLibraryProblems();
    redraw();
}
