/*
 * Keeps success and failure in one return object and stops through invariant_stop when the side
 * that is not held is read. Callers test ok() first, then take value() or error(); the void form
 * needs only a flag beside its message.
 */
#pragma once
// A value or a message: what operations that input can make fail return.
#include <string>
#include <utility>
#include <variant>

#include "utils/invariant.hpp"

namespace rilk {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
  public:
    // Both constructors are implicit, so a function can return a plain value or make_error(...)
    // directly. Index 0 marks success.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & {
        if (!ok()) invariant_stop("result holds an error");
        return std::get<0>(v_);
    }
    const T& value() const& {
        if (!ok()) invariant_stop("result holds an error");
        return std::get<0>(v_);
    }
    // Lets a move-only T be moved out of a temporary Result; the reference lasts only as long as
    // that Result.
    T&& value() && {
        if (!ok()) invariant_stop("result holds an error");
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const {
        if (ok()) invariant_stop("result holds no error");
        return std::get<1>(v_).message;
    }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    bool ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    const std::string& error() const {
        if (ok_) invariant_stop("result holds no error");
        return error_.message;
    }

  private:
    Error error_;
    // True by default, so Result<void>{} means success.
    bool ok_ = true;
};

}  // namespace rilk
