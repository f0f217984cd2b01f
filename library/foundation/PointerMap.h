// A hash map from addresses to small values, for the library's passes over many objects (the
// objects an archive holds, a decoded tree): open addressing with linear probing in one array,
// so that adding an entry allocates nothing once the map is reserved. None is never a key (it
// marks an empty slot); a none key is found nowhere and added nowhere.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kaleon {

template <class V>
class PointerMap {
public:
    explicit PointerMap(size_t expected = 0) { reserve(expected); }

    // Room for n entries without growing.
    void reserve(size_t n) {
        size_t want = 16;
        while (!roomy(n, want)) want *= 2;
        if (want > slots_.size()) rehash(want);
    }

    V* find(const void* key) {
        if (!key || slots_.empty()) return nullptr;
        for (size_t s = slotOf(key);; s = (s + 1) & (slots_.size() - 1)) {
            if (slots_[s].key == key) return &slots_[s].value;
            if (!slots_[s].key) return nullptr;
        }
    }
    const V* find(const void* key) const { return const_cast<PointerMap*>(this)->find(key); }
    bool contains(const void* key) const { return find(key) != nullptr; }

    // The value under key, value added there when key is new; second: whether it was added.
    std::pair<V*, bool> emplace(const void* key, V value) {
        if (V* found = find(key)) return {found, false};
        if (!key) return {nullptr, false};
        if (!roomy(used_ + 1, slots_.size())) rehash(slots_.empty() ? 16 : 2 * slots_.size());
        ++used_;
        return {place(key, std::move(value)), true};
    }
    // The value under key, added as V{} when key is new. Key must not be none.
    V& operator[](const void* key) { return *emplace(key, V{}).first; }
    size_t size() const { return used_; }

private:
    // Whether n entries leave capacity slots sparse enough (at most 70% full) for short probes.
    static bool roomy(size_t n, size_t capacity) { return 10 * n <= 7 * capacity; }
    struct Slot {
        const void* key = nullptr;
        V value{};
    };
    size_t slotOf(const void* key) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    V* place(const void* key, V value) {
        size_t s = slotOf(key);
        while (slots_[s].key) s = (s + 1) & (slots_.size() - 1);
        slots_[s] = {key, std::move(value)};
        return &slots_[s].value;
    }
    void rehash(size_t capacity) {  // capacity: a power of two
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        shift_ = 64;
        for (size_t c = capacity; c > 1; c >>= 1) --shift_;
        for (Slot& s : old)
            if (s.key) place(s.key, std::move(s.value));
    }

    std::vector<Slot> slots_;
    int shift_ = 64;
    size_t used_ = 0;
};

// Numbers of objects whose addresses the caller keeps in a list by number (0, 1, 2, ...): a hash
// table that holds only the numbers, a quarter of the memory of a PointerMap of the same objects,
// so that a pass over many objects stays within the caches longer. Each call is given the
// caller's list as addressOf(number).
class AddressNumbers {
public:
    static constexpr uint32_t none = UINT32_MAX;

    // The number of key; none when it has none (and for none).
    template <class AddressOf>
    uint32_t find(const void* key, const AddressOf& addressOf) const {
        if (!key || slots_.empty()) return none;
        for (size_t s = slotOf(key);; s = (s + 1) & (slots_.size() - 1)) {
            if (!slots_[s]) return none;
            if (addressOf(slots_[s] - 1) == key) return slots_[s] - 1;
        }
    }
    // Gives key, which has no number yet, number; addressOf(number) must already answer key.
    template <class AddressOf>
    void add(const void* key, uint32_t number, const AddressOf& addressOf) {
        reserve(used_ + 1, addressOf);
        place(key, number);
        ++used_;
    }
    // Room for n numbers, the table at most half full (short probes).
    template <class AddressOf>
    void reserve(size_t n, const AddressOf& addressOf) {
        size_t capacity = 16;
        while (capacity < 2 * n) capacity *= 2;
        if (capacity <= slots_.size()) return;
        std::vector<uint32_t> old = std::move(slots_);
        slots_.assign(capacity, 0);
        shift_ = 64 - std::countr_zero(capacity);
        for (uint32_t entry : old)
            if (entry) place(addressOf(entry - 1), entry - 1);
    }
    size_t size() const { return used_; }

private:
    size_t slotOf(const void* key) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void place(const void* key, uint32_t number) {
        size_t s = slotOf(key);
        while (slots_[s]) s = (s + 1) & (slots_.size() - 1);
        slots_[s] = number + 1;
    }

    std::vector<uint32_t> slots_;  // number + 1; 0: empty
    int shift_ = 64;
    size_t used_ = 0;
};

}  // namespace kaleon
