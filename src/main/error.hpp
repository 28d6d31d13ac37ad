#pragma once
// The host's error value: a message and the chain of causes below it, outermost first.
// Only main prints it, as one line joined by ": ".
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "utils/invariant.hpp"

namespace ssaver {

class Error {
  public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }
    Error(std::string message, std::string cause) {
        chain_.push_back(std::move(message));
        chain_.push_back(std::move(cause));
    }

    // Wraps the error: `message` becomes the top, the old chain its causes.
    Error& context(std::string message) {
        chain_.insert(chain_.begin(), std::move(message));
        return *this;
    }
    Error&& with_context(std::string message) && {
        context(std::move(message));
        return std::move(*this);
    }

    const std::string& message() const { return chain_.front(); }
    const std::vector<std::string>& chain() const { return chain_; }

    // The whole chain joined by ": ", outermost first.
    std::string full() const {
        std::string out;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (i > 0) out += ": ";
            out += chain_[i];
        }
        return out;
    }

  private:
    std::vector<std::string> chain_;
};

// A value or an Error.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }

    Error& error() & { return std::get<1>(v_); }
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, Error> v_;
};

// Success or an Error.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : err_(std::move(error)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only of a failure.
    Error& error() & {
        expect_failure();
        return *err_;
    }
    const Error& error() const& {
        expect_failure();
        return *err_;
    }
    Error&& error() && {
        expect_failure();
        return std::move(*err_);
    }

  private:
    void expect_failure() const {
        if (!err_) rilk::invariant_stop("the error of a success was asked for");
    }

    // A success holds no error: most calls succeed, and each would allocate its chain.
    std::optional<Error> err_;
};

using Status = Result<void>;

}  // namespace ssaver
