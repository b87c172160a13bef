// The texts of a long list held once each: each added text gets an index, its UTF-16 units kept one after
// the other in one buffer. The first kShared distinct texts are looked up and shared by every line that
// repeats them (a list's descriptions and remarks are mostly a few standard ones); later distinct texts are
// kept once per line. Index 0 is the empty text. Not for several threads.
#pragma once

#include <QString>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TextPool {
public:
    TextPool() = default;
    // Adds `length` UTF-16 units read from `units` (at any address, copied with memcpy); the text's index.
    uint32_t add(const void* units, uint32_t length);
    uint32_t add(const QString& text) { return add(text.utf16(), uint32_t(text.size())); }
    QString text(uint32_t index) const {
        const uint32_t start = starts_[index], end = starts_[index + 1];
        return QString::fromUtf16(units_.data() + start, qsizetype(end - start));
    }
    // Lets the lookup table go once every text is added, and the buffers' spare room.
    void seal();
    size_t bytes() const { return units_.capacity() * 2 + starts_.capacity() * 4; }

    static constexpr size_t kShared = 1u << 16;

private:
    struct ViewHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view v) const { return std::hash<std::u16string_view>{}(v); }
    };
    std::u16string units_;
    std::vector<uint32_t> starts_{0, 0};  // where each text begins, and one past the last
    std::u16string scratch_;
    std::unordered_map<std::u16string, uint32_t, ViewHash, std::equal_to<>> known_;
};
