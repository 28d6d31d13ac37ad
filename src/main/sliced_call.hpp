#pragma once
// Runs one call on a stack of its own, a slice at a time. The call runs until it ends or, once
// its slice's time is up, until it reaches an engine pause point; the next resume() goes on
// from there. Everything runs on the calling thread, one side at a time, so the engine's
// per-thread tables serve the call as they would a direct one.
#include <chrono>
#include <functional>
#include <memory>

namespace ssaver {

class SlicedCall {
  public:
    // Null when no stack could be had; the caller then makes the call directly.
    static std::unique_ptr<SlicedCall> make(std::function<void()> call);

    // An unfinished call is unwound from its next pause point, its objects destroyed.
    ~SlicedCall();
    SlicedCall(const SlicedCall&) = delete;
    SlicedCall& operator=(const SlicedCall&) = delete;

    // Runs the call for about `budget`; true once it has ended. An exception of the call
    // leaves through the resume that ends it.
    bool resume(std::chrono::nanoseconds budget);
    bool done() const;

    struct State;

  private:
    explicit SlicedCall(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ssaver
