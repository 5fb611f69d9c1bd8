// Keeps an evenly spaced selection of a stream whose length is not known in
// advance, within a count and a byte budget: items whose index is a multiple
// of the stride are kept; when the budget is exceeded, every other kept item
// is dropped and the stride doubles. The selection ends with between half the
// budget and the budget, spaced by the stride.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <typename T>
class EvenThinning {
public:
    struct Kept {
        std::size_t index;
        std::size_t bytes;
        T value;
    };
    EvenThinning(std::size_t maxItems, std::size_t maxBytes)
        : maxItems_(std::max<std::size_t>(1, maxItems)), maxBytes_(maxBytes) {}

    // Whether the item of this index would be kept (so worth preparing).
    bool wants(std::size_t index) const { return index % stride_ == 0; }
    // Keeps a wanted item of this many bytes.
    void add(std::size_t index, std::size_t bytes, T value) {
        kept_.push_back({index, bytes, std::move(value)});
        bytes_ += bytes;
        while (kept_.size() > maxItems_ || (bytes_ > maxBytes_ && kept_.size() > 1)) halve();
    }

    const std::vector<Kept>& kept() const { return kept_; }
    std::size_t stride() const { return stride_; }
    std::size_t bytes() const { return bytes_; }

private:
    void halve() {
        stride_ *= 2;
        std::erase_if(kept_, [&](const Kept& item) { return item.index % stride_ != 0; });
        bytes_ = 0;
        for (const Kept& item : kept_) bytes_ += item.bytes;
    }

    std::size_t maxItems_;
    std::size_t maxBytes_;
    std::size_t stride_ = 1;
    std::size_t bytes_ = 0;
    std::vector<Kept> kept_;
};
