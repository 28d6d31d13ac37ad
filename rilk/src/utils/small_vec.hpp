#pragma once
// A vector that keeps its first N elements inside itself. Effects give thousands of characters
// paths of one waypoint and registrations of one action: held in place, those cost no heap
// block to make and none to free when the run is dropped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "utils/invariant.hpp"

namespace rilk {

template <class T, std::size_t N>
class SmallVec {
    static_assert(N >= 1);
    // Growing and moving the vector move elements one by one and must not fail half-way.
    static_assert(std::is_nothrow_move_constructible_v<T>);

  public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    SmallVec() noexcept : data_(local()) {}
    ~SmallVec() {
        std::destroy_n(data_, size_);
        release();
    }

    SmallVec(const SmallVec& other) : SmallVec() {
        reserve(other.size_);
        std::uninitialized_copy_n(other.data_, other.size_, data_);
        size_ = other.size_;
    }
    SmallVec(SmallVec&& other) noexcept : SmallVec() { take(other); }

    SmallVec& operator=(const SmallVec& other) {
        if (this != &other) {
            SmallVec copy(other);
            clear();
            release();
            take(copy);
        }
        return *this;
    }
    SmallVec& operator=(SmallVec&& other) noexcept {
        if (this != &other) {
            clear();
            release();
            take(other);
        }
        return *this;
    }

    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return cap_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }

    T& operator[](size_type i) noexcept { return data_[i]; }
    const T& operator[](size_type i) const noexcept { return data_[i]; }
    T& at(size_type i) {
        check_index(i, size_);
        return data_[i];
    }
    const T& at(size_type i) const {
        check_index(i, size_);
        return data_[i];
    }
    T& front() noexcept { return data_[0]; }
    const T& front() const noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    void reserve(size_type n) {
        if (n > cap_) regrow(n);
    }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == cap_) {
            // Built first: an argument may refer to an element that the regrowth moves.
            T made(std::forward<Args>(args)...);
            regrow(next_capacity());
            return *::new (static_cast<void*>(data_ + size_++)) T(std::move(made));
        }
        return *::new (static_cast<void*>(data_ + size_++)) T(std::forward<Args>(args)...);
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }

    // Puts value before pos; the elements from pos on move up one place.
    iterator insert(const_iterator pos, T value) {
        const auto at = static_cast<size_type>(pos - data_);
        if (at > size_) invariant_stop("SmallVec::insert out of range");
        if (size_ == cap_) regrow(next_capacity());
        if (at == size_) {
            ::new (static_cast<void*>(data_ + size_)) T(std::move(value));
        } else {
            ::new (static_cast<void*>(data_ + size_)) T(std::move(data_[size_ - 1]));
            std::move_backward(data_ + at, data_ + size_ - 1, data_ + size_);
            data_[at] = std::move(value);
        }
        ++size_;
        return data_ + at;
    }

    // Removes the element at pos; the ones after it move down one place.
    iterator erase(const_iterator pos) {
        const auto at = static_cast<size_type>(pos - data_);
        if (at >= size_) invariant_stop("SmallVec::erase out of range");
        std::move(data_ + at + 1, data_ + size_, data_ + at);
        std::destroy_at(data_ + size_ - 1);
        --size_;
        return data_ + at;
    }

    void clear() noexcept {
        std::destroy_n(data_, size_);
        size_ = 0;
    }

  private:
    T* local() noexcept { return std::launder(reinterpret_cast<T*>(local_)); }
    bool on_heap() const noexcept { return cap_ > N; }

    // A spilled vector starts at four places, as a path of a few waypoints needs.
    size_type next_capacity() const noexcept { return std::max<size_type>(2 * size_type{cap_}, 4); }

    void regrow(size_type n) {
        if (n > kMaxCount) invariant_stop("SmallVec: too many elements");
        T* fresh = std::allocator<T>{}.allocate(n);
        std::uninitialized_move_n(data_, size_, fresh);
        std::destroy_n(data_, size_);
        release();
        data_ = fresh;
        cap_ = static_cast<Count>(n);
    }

    // Frees a heap block (the elements are gone) and points back at the local places.
    void release() noexcept {
        if (on_heap()) std::allocator<T>{}.deallocate(data_, cap_);
        data_ = local();
        cap_ = static_cast<Count>(N);
    }

    // Takes over other's elements; this one is empty and local, other is left so.
    void take(SmallVec& other) noexcept {
        if (other.on_heap()) {
            data_ = other.data_;
            cap_ = other.cap_;
            size_ = other.size_;
            other.data_ = other.local();
            other.cap_ = static_cast<Count>(N);
            other.size_ = 0;
            return;
        }
        std::uninitialized_move_n(other.data_, other.size_, data_);
        size_ = other.size_;
        other.clear();
    }

    // Counts of 32 bits: the vector sits in hot records (a path holds two), and 16 bytes of
    // counts instead of 8 would push a path's last read field onto another cache line.
    using Count = std::uint32_t;
    static constexpr size_type kMaxCount = std::numeric_limits<Count>::max();
    static_assert(N <= kMaxCount);

    T* data_;
    Count size_ = 0;
    Count cap_ = static_cast<Count>(N);
    alignas(T) unsigned char local_[N * sizeof(T)];
};

}  // namespace rilk
