/*
 * Appends each new text's units to one buffer and hands out indexes that stay valid, since no text
 * is ever removed.
 */
#include "text_pool.h"

uint32_t TextPool::add(const void* units, uint32_t length) {
    if (length == 0) return 0;
    scratch_.resize(length);
    std::memcpy(scratch_.data(), units, size_t(length) * 2);
    if (const auto found = known_.find(std::u16string_view(scratch_)); found != known_.end()) return found->second;
    // starts_ begins as {0, 0}, so the first text added gets index 1 and lies between starts_[1]
    // and starts_[2].
    const uint32_t index = uint32_t(starts_.size() - 1);
    units_ += scratch_;
    starts_.push_back(uint32_t(units_.size()));
    if (known_.size() < kShared) known_.emplace(scratch_, index);
    return index;
}

void TextPool::seal() {
    known_ = {};
    scratch_ = {};
    units_.shrink_to_fit();
    starts_.shrink_to_fit();
}
